// The table of named options: every entry reads back what it prints, and refuses what it does not take.
#include "core/optionTable.h"

#include <gtest/gtest.h>

#include <set>

namespace plenvora {
namespace {

// Checks the option table in two ways: one loop holds the same rules against each entry, and a
// list of cases pins exact values and refusal messages. Both work through an entry's get and set
// on a ProcessingOptions; set answers nullopt when it accepts a text and a problem text when it
// refuses. FindOption must return the address of the entry inside the table, not a copy.
TEST(OptionTable, EveryEntry_TakesBackItsOwnTextAndIsDocumented)
{
    std::set<std::string> names;
    const ProcessingOptions defaults;
    for (const TOptionEntry& entry : OptionTable()) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(names.insert(entry.name).second) << "listed twice";
        EXPECT_EQ(FindOption(entry.name), &entry);
        EXPECT_FALSE(entry.meaning.empty());
        EXPECT_FALSE(entry.values.empty());
        ProcessingOptions options;
        const std::string text = entry.get(defaults);
        EXPECT_EQ(entry.set(options, text), std::nullopt);
        EXPECT_EQ(entry.get(options), text);
        // A lone slash must be refused by each entry, so an entry that takes free text has to
        // exclude it, as outputPrefix does.
        EXPECT_NE(entry.set(options, "/"), std::nullopt) << "takes anything";
        EXPECT_EQ(entry.get(options), text) << "a refused value changed the option";
    }
    EXPECT_EQ(FindOption("noSuchOption"), nullptr);
}

TEST(OptionTable, Values_SetTheOptionOrNameTheRange)
{
    // The printed form may differ from the input: "tiff" reads back as "tif" and "true" as "1".
    // For imageWidth, 88 = 11 * 8 passes, while 90 lies inside 80..4096 but leaves 2 when divided
    // by 8.
    struct Case {
        const char* name;
        const char* value;
        const char* printed;  // nullptr: refused
        const char* problem;
    } cases[] = {
        {"cogThreshold", "255", "255", ""},
        {"cogThreshold", "256", nullptr, "expected 0..255, got \"256\""},
        {"imageWidth", "88", "88", ""},
        {"imageWidth", "90", nullptr, "expected a multiple of 8 in 80..4096"},
        {"estimator", "edge", "edge", ""},
        {"outputFormat", "tiff", "tif", ""},
        {"outputFormat", "jpg", nullptr, "expected tif, png or fits"},
        {"drizzle", "true", "1", ""},
        {"xDriftPer1800", "-1.25", "-1.25", ""},
        {"xDriftPer1800", "1,25", nullptr, "pixels per 1800 frames"},
        {"atFrame4", "", "", ""},
        {"atPercentage2", "x", nullptr, "whole number"},
        {"outputPrefix", "a/b", nullptr, "cannot hold \"/\""},
        {"serByteOrder", "big", "big", ""},
        {"serByteOrder", "network", nullptr, "expected auto, little or big"},
        {"sampleDepth", "12", "12", ""},
        {"sampleDepth", "17", nullptr, "expected 0..16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const TOptionEntry* entry = FindOption(c.name);
        ASSERT_NE(entry, nullptr);
        ProcessingOptions options;
        const auto problem = entry->set(options, c.value);
        if (c.printed) {
            EXPECT_EQ(problem, std::nullopt);
            EXPECT_EQ(entry->get(options), c.printed);
        } else {
            ASSERT_NE(problem, std::nullopt);
            // Only a part of the message is searched for, so the wording around it may change.
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
}

}  // namespace
}  // namespace plenvora
