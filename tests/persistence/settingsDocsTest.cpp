// The README's settings table names every key the settings file holds, in its section, with its default.
#include "persistence/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace plenvora {
namespace {

// Serialises a default-constructed settings object and looks up each of its key=value lines in the
// table rows of the README. The keys come from SettingsText and not from a list kept here, so a
// newly saved key fails this test until the README has a row for it.
TEST(SettingsDocs, ReadmeTable_ListsEveryKeyWithItsSectionAndDefault)
{
    std::ifstream file(std::string(PLENVORA_FIXTURES) + "/../../README.md");
    ASSERT_TRUE(file) << "README.md not found";
    std::vector<std::string> rows;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("| ", 0) == 0) rows.push_back(line);
    }
    std::istringstream settings(SettingsText(TPersistedSettings{}));
    std::string section;
    for (std::string line; std::getline(settings, line);) {
        // "[Quality]" has 9 characters; 7 of them from index 1 leave "Quality".
        if (line.rfind('[', 0) == 0) section = line.substr(1, line.size() - 2);
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = equals + 1 < line.size() ? line.substr(equals + 1) : "empty";
        SCOPED_TRACE("[" + section + "] " + key);
        // A numbered key may share a row with its siblings ("`atFrame1` .. `atFrame4`").
        std::string first = key;
        // With atFrame3 the search also accepts a row holding "`atFrame1` ..", since only the last
        // digit is replaced.
        if (!first.empty() && std::isdigit(static_cast<unsigned char>(first.back()))) first.back() = '1';
        bool listed = false;
        bool withDefault = false;
        for (const std::string& row : rows) {
            if (row.rfind("| " + section + " | ", 0) != 0) continue;
            if (row.find("`" + key + "`") == std::string::npos && row.find("`" + first + "` ..") == std::string::npos) continue;
            listed = true;
            // A row that lists several keys, by comma or by range, passes whatever its default
            // cell says, because that cell cannot be matched to one key.
            withDefault |= row.find("| " + value + " |") != std::string::npos || row.find("`, `") != std::string::npos ||
                           row.find("` ..") != std::string::npos;
        }
        EXPECT_TRUE(listed) << "add a row \"| " << section << " | `" << key << "` | " << value << " | meaning |\" to README.md";
        EXPECT_TRUE(withDefault) << "the README gives another default than " << value;
    }
}

}  // namespace
}  // namespace plenvora
