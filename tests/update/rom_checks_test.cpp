// The ROM ID check before programming: the comparison under /X and /X:n when the BIOS offers
// no verification of its own, and what the BIOS's answer means when it does.
#include "update/rom_checks.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "options/slots.h"
#include "platform/rom_verification.h"
#include "tests/support/run_fixture.h"

namespace {

TEST(CheckRomId, FallbackComparisons) {
    struct Case {
        const char* name;
        std::string system, file;
        std::optional<std::string> lengthOption;
        bool skip;
        int code;
    } cases[] = {
        {"first five match", "BRDX1000", "BRDX1999", std::nullopt, false, 0},
        {"first five differ", "BRDY1000", "BRDX1000", std::nullopt, false, err::kFileRomIdIncorrect},
        {"only the fifth differs", "BRDX1000", "BRDX2000", std::nullopt, false, err::kFileRomIdIncorrect},
        {"/X:8 compares all eight", "BRDX1000", "BRDX1999", "8", false, err::kRomIdMismatch},
        {"/X:5", "BRDX1000", "BRDX2000", "5", false, err::kRomIdMismatch},
        {"/X:4", "BRDX1000", "BRDX2000", "4", false, 0},
        {"/X skips the check", "AAAA0000", "BRDX2000", std::nullopt, true, 0},
        {"an empty system ID fails", "", "BRDX2000", std::nullopt, false, err::kFileRomIdIncorrect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RunFixture f;
        rom::RomId system{}, file{};
        std::copy(c.system.begin(), c.system.end(), system.begin());
        std::copy(c.file.begin(), c.file.end(), file.begin());
        f.session.flash.systemRomId = system;
        f.session.rom.fileRomId = file;
        auto& table = f.session.options.table;
        if (c.skip) table.markGiven(options::slot::kNoRomIdCheck);
        if (c.lengthOption) {
            table.markGiven(options::slot::kRomIdLength);
            table.addValue(options::slot::kRomIdLength, *c.lengthOption);
        }
        EXPECT_EQ(update::checkRomId(f.session), c.code);
    }
}

// Among these statuses bit 0x08 decides the refusal: 0x08, 0x18 and 0x0A give 44, the others pass.
// Bit 0x10 reports a printed message only beside 0x08, so 0x18 sets the flag and 0x10 does not.
TEST(CheckRomId, TheBiosVerdict) {
    struct Case {
        std::uint16_t status;
        int code;
        bool printed;
    } cases[] = {{0, 0, false}, {1, 0, false}, {2, 0, false}, {0x08, 44, false}, {0x18, 44, true}, {0x10, 0, false}, {0x0A, 44, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto verdict = platform::biosVerdict(c.status);
        EXPECT_EQ(verdict.code, c.code);
        EXPECT_EQ(verdict.biosPrintedMessage, c.printed);
    }
}

}  // namespace
