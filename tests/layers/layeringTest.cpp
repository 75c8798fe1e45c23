// The floors of src/: every quoted include names its own folder or one below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace plenvora {
namespace {

namespace fs = std::filesystem;

// From the ground up. The front ends share the top floor but never include each other.
struct TFloor {
    const char* folder;
    int level;
};
constexpr TFloor Floors[] = {{"core", 0},      {"imaging", 1},   {"persistence", 2}, {"sources", 3},
                             {"analysis", 4},  {"alignment", 5}, {"stacking", 6},    {"batch", 7},
                             {"ui", 8},        {"cli", 8}};

std::optional<int> LevelOf(const std::string& folder)
{
    for (const TFloor& floor : Floors) {
        if (folder == floor.folder) return floor.level;
    }
    return std::nullopt;
}

bool MayInclude(const std::string& from, const std::string& to)
{
    const auto fromLevel = LevelOf(from);
    const auto toLevel = LevelOf(to);
    return fromLevel && toLevel && (from == to || *toLevel < *fromLevel);
}

TEST(Layering, FloorRule)
{
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Case cases[] = {
        {"core", "core", true},         {"imaging", "core", true},     {"core", "imaging", false},
        {"alignment", "stacking", false}, {"stacking", "alignment", true}, {"analysis", "batch", false},
        {"batch", "stacking", true},    {"ui", "batch", true},         {"cli", "ui", false},
        {"ui", "cli", false},           {"core", "tools", false},      {"gadgets", "core", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(MayInclude(c.from, c.to), c.allowed);
    }
}

TEST(Layering, EveryIncludeUnderSrc_StaysOnItsFloorOrGoesDown)
{
    const fs::path source = PLENVORA_SOURCE_DIR;
    const std::regex quoted(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> wrong;
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        const fs::path relative = fs::relative(entry.path(), source);
        const std::string from = relative.begin()->string();
        if (!LevelOf(from)) {
            wrong.push_back(relative.string() + ": folder " + from + " is on no floor");
            continue;
        }
        std::ifstream file(entry.path());
        std::string line;
        for (int number = 1; std::getline(file, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, quoted)) continue;
            ++checked;
            const std::string included = match[1];
            const std::size_t slash = included.find('/');
            const std::string where = relative.string() + ":" + std::to_string(number) + " includes " + included;
            if (slash == std::string::npos) {
                // Without a folder: a file beside the includer.
                if (!fs::exists(entry.path().parent_path() / included)) wrong.push_back(where + ", not in its folder");
            } else if (!MayInclude(from, included.substr(0, slash))) {
                wrong.push_back(where);
            }
        }
    }
    EXPECT_GT(checked, 100);  // the sources were found
    for (const std::string& line : wrong) ADD_FAILURE() << line;
}

}  // namespace
}  // namespace plenvora
