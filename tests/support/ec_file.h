// EC firmware files for tests: filler bytes with a "$QOREC" header whose checksum matches.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_reader.h"
#include "support/pseudo_random.h"

namespace testing_support {

struct EcFilePlan {
    std::uint32_t size = 0x8000;
    std::uint32_t seed = 7;
    std::uint32_t headerAt = 0x100;  // no header when it does not fit
    std::uint8_t flag = 0;           // nonzero: the checksum starts at offset 256
    std::uint16_t value = 0x1234;    // sent with the enter request
    std::uint8_t coreVersion = 0x45; // 1.05
    std::uint8_t oemVersion = 0x82;  // 2.02
    std::uint8_t oemSubVersion = 3;
    bool wrongChecksum = false;
};

/// The 16-bit sum of the file from 0 (or 256) to its end, the two bytes at skip left out.
inline std::uint16_t ecSum(const std::vector<std::uint8_t>& file, std::size_t from, std::size_t skip) {
    std::uint16_t sum = 0;
    for (std::size_t i = from; i < file.size(); ++i)
        if (i != skip && i != skip + 1) sum = static_cast<std::uint16_t>(sum + file[i]);
    return sum;
}

inline std::vector<std::uint8_t> ecFirmwareFile(const EcFilePlan& plan = {}) {
    std::vector<std::uint8_t> file = pseudoRandom(plan.size, plan.seed);
    // filler that happens to spell the signature would confuse the header search
    if (plan.headerAt + 15 > file.size()) return file;
    base::ByteWriter header;
    header.text("$QOREC").u8(0).u8(plan.flag).u16le(plan.value).u16le(0).u8(plan.coreVersion).u8(plan.oemVersion);
    header.u8(plan.oemSubVersion);
    std::copy(header.data().begin(), header.data().end(), file.begin() + plan.headerAt);
    std::uint16_t sum = ecSum(file, plan.flag ? 256 : 0, plan.headerAt + 10);
    if (plan.wrongChecksum) sum = static_cast<std::uint16_t>(sum + 1);
    (void)base::store16le(file, plan.headerAt + 10, sum);
    return file;
}

}  // namespace testing_support
