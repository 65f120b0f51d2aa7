// The default configuration: the parser's vector without negations and "/dedftcfg", the
// negations in lower case, append mode, and the masks of the request and the answer's options.
#include "options/default_config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options/option_table.h"
#include "options/slots.h"

namespace options {
namespace {

using Args = std::vector<std::string>;

// Each row goes through one non-append prepare, with the program name as the first argument.
// Negations match in either letter case ("/-REBOOT" sets kReboot), but the cancel word counts only
// when written all in lower or all in upper case: "/DedFtCfg" stays in the vector and cancels
// nothing.
TEST(DefaultConfig, PrepareTakesOutNegationsAndCancel) {
    struct Case {
        Args w;
        Args parserSees;
        std::vector<int> negated;
        // These slots guard against loose matching: "/-rebootx" must not negate kReboot merely
        // because it begins with that option's name.
        std::vector<int> notNegated;
        bool cancel;
    };
    const Case cases[] = {
        {{"ORBWIN", "BIOS.ROM", "/P", "/-reboot", "/dedftcfg"}, {"ORBWIN", "BIOS.ROM", "/P"}, {slot::kReboot}, {slot::kMainBios}, true},
        {{"ORBWIN", "/-Q", "/DEDFTCFG"}, {"ORBWIN"}, {slot::kQuiet}, {}, true},
        {{"ORBWIN", "/-q", "/DedFtCfg"}, {"ORBWIN", "/DedFtCfg"}, {slot::kQuiet}, {}, false},
        {{"ORBWIN", "/-REBOOT", "/-P", "/-clnevnlog"}, {"ORBWIN"}, {slot::kReboot, slot::kMainBios, slot::kClearEventLog}, {slot::kBootBlock}, false},
        // every "/-" argument goes, whether it names an option or not
        {{"ORBWIN", "/-rebootx", "/-fuma", "/-", "/P"}, {"ORBWIN", "/P"}, {}, {slot::kReboot, slot::kForceMaBackup}, false},
        // "~" is no negation prefix: the parser sees it (and refuses it)
        {{"ORBWIN", "~q", "~reboot"}, {"ORBWIN", "~q", "~reboot"}, {}, {slot::kQuiet, slot::kReboot}, false},
        // an argument with a blank stays one argument
        {{"ORBWIN", "My BIOS.ROM", "/P"}, {"ORBWIN", "My BIOS.ROM", "/P"}, {}, {}, false},
        // "-p" is an option, not a negation
        {{"ORBWIN", "-p", "/-n"}, {"ORBWIN", "-p"}, {slot::kNvram}, {slot::kMainBios}, false},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.w) name += a + " ";
        SCOPED_TRACE(name);
        // A fresh object per row is needed, because a second prepare without append is ignored.
        DefaultConfig config;
        config.prepare(c.w, false);
        EXPECT_EQ(config.arguments(), c.parserSees);
        for (int s : c.negated) EXPECT_TRUE(config.isNegated(s)) << s;
        for (int s : c.notNegated) EXPECT_FALSE(config.isNegated(s)) << s;
        EXPECT_EQ(config.cancelDefaults(), c.cancel);
    }
}

// The three calls share one object, so each check depends on what the earlier calls left behind.
TEST(DefaultConfig, SecondPrepareAndAppend) {
    DefaultConfig config;
    config.prepare({"ORBWIN", "BIOS.ROM", "/-n"}, false);
    config.prepare({"ORBWIN", "OTHER.ROM", "/-b"}, false);  // changes nothing
    EXPECT_EQ(config.arguments(), (Args{"ORBWIN", "BIOS.ROM"}));
    // "/-b" came only with the ignored call, so a set kBootBlock would mean its negations had
    // leaked in.
    EXPECT_FALSE(config.isNegated(slot::kBootBlock));
    // the re-parse: the embedded vector replaces the arguments, the negations add up
    config.prepare({"C:\\ORBWIN.exe", "/P", "/-x", "/dedftcfg"}, true);
    EXPECT_EQ(config.arguments(), (Args{"C:\\ORBWIN.exe", "/P"}));
    EXPECT_TRUE(config.isNegated(slot::kNvram));
    EXPECT_TRUE(config.isNegated(slot::kNoRomIdCheck));
    EXPECT_TRUE(config.cancelDefaults());
    // The list keeps call order, "/-n" from the first call before "/-x" from the append, and
    // "/dedftcfg" is not kept as a negation.
    EXPECT_EQ(config.negations(), (Args{"/-n", "/-x"}));
    config.destroy();
    EXPECT_TRUE(config.arguments().empty());
    EXPECT_FALSE(config.isNegated(slot::kNvram));
}

// Request and answer share one bit numbering. In the second row the given options take bits 0, 2,
// 11, 12 and 13, which makes 0x3805. The answer 0xFFF sets bits 0 to 11, and taking out the given
// bits 0, 2 and 11 leaves the nine added slots.
TEST(DefaultConfig, RequestMasksAndAnswer) {
    struct Case {
        const char* name;
        std::vector<int> given;
        Args w;
        // -1 stands for no behaviour value, and 1 locks every bit.
        int behaviour;
        std::optional<DefaultsRequest> request;
        std::uint32_t answer;
        // The expected slots stand in ascending bit order, and the comparison is sensitive to that
        // order.
        std::vector<int> added;
    };
    const Case cases[] = {
        {"bits 0 and 6 with /P given and /REBOOT negated", {slot::kMainBios}, {"X", "/-reboot"}, -1,
         DefaultsRequest{0x40, 0x1}, 0x41, {}},
        {"every given option in its bit", {slot::kMainBios, slot::kNvram, slot::kClearEventLog, slot::kHoleIn, slot::kNcbIn},
         {"X"}, -1, DefaultsRequest{0, 0x3805}, 0xFFF, {slot::kBootBlock, slot::kDestroyCmos, slot::kEcBlock, slot::kQuiet,
                                                    slot::kReboot, slot::kNoRomIdCheck, slot::kShowSystemRomId,
                                                    slot::kEcUpdateNewer, slot::kShutdown}},
        {"/cfgbhv: locks all 14 bits and the answer is ignored", {slot::kMainBios}, {"X"}, 1, DefaultsRequest{0x3FFF, 0x1},
         0x4, {}},
        {"/O: no request", {slot::kSave}, {"X"}, -1, std::nullopt, 0, {}},
        {"/DEDFTCFG given: request sent, answer ignored", {slot::kCancelDefaultConfig}, {"X"}, -1, DefaultsRequest{0, 0}, 0x4,
         {}},
        {"/dedftcfg argument", {}, {"X", "/dedftcfg"}, -1, DefaultsRequest{0, 0}, 0x4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptionTable table;
        table.buildMainTable();
        for (int s : c.given) table.markGiven(s);
        DefaultConfig config;
        config.prepare(c.w, false);
        const std::optional<DefaultsRequest> request = defaultsRequest(table, config, c.behaviour);
        // This must be fatal, since the lines below dereference both optionals.
        ASSERT_EQ(request.has_value(), c.request.has_value());
        // Without a request there is no answer to apply, so the last two columns of such a row are
        // not compared.
        if (!request) continue;
        EXPECT_EQ(request->lockMask, c.request->lockMask);
        EXPECT_EQ(request->givenMask, c.request->givenMask);
        EXPECT_EQ(applyDefaultsAnswer(table, config, c.behaviour, c.answer, nullptr), c.added);
    }
}

TEST(DefaultConfig, AnswerNeverGivesBackWhatARuleWithdrewOrThisVersionRefuses) {
    OptionTable table;
    table.buildMainTable();
    // Withdrawn slots are no longer given, so the given state alone could not keep the answer from
    // adding them again.
    for (int s : {slot::kMainBios, slot::kBootBlock, slot::kNvram}) table.withdraw(s);  // as /D does
    DefaultConfig config;
    config.prepare({"X"}, false);
    // 0x4F sets bits 0, 1, 2, 3 and 6. The first three are the withdrawn slots and the predicate
    // refuses bit 3, kDestroyCmos, which leaves only bit 6, kReboot.
    const std::vector<int> added = applyDefaultsAnswer(table, config, -1, 0x4F, [](int s) { return s == slot::kDestroyCmos; });
    EXPECT_EQ(added, (std::vector<int>{slot::kReboot}));
    // The table is checked as well as the returned list, because a slot could be marked there
    // without being reported.
    for (int s : {slot::kMainBios, slot::kBootBlock, slot::kNvram, slot::kDestroyCmos}) EXPECT_FALSE(table.isGiven(s)) << s;
}

}  // namespace
}  // namespace options
