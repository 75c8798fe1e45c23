// The floors of src/: every include that names a folder, quoted or in angle brackets, names its own
// folder or one below it, and no file declares ahead a type of a floor above its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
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

// The floor each type of ours (a T name) is defined on, from the headers' class and struct
// definitions; a name defined on several floors counts on the lowest.
using TDefinitions = std::map<std::string, std::string>;

void AddDefinitions(const std::string& folder, const std::string& text, TDefinitions& definitions)
{
    static const std::regex definition(R"(^\s*(?:class|struct)\s+(T\w+)\b[^;]*$)");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (!std::regex_search(line, match, definition)) continue;
        auto [at, added] = definitions.try_emplace(match[1], folder);
        if (!added && *LevelOf(folder) < *LevelOf(at->second)) at->second = folder;
    }
}

// What breaks the floor rule in one file of `folder`: includes that name a higher floor (or, quoted
// without a folder, a file not beside it: `besideExists`), and forward declarations of types
// defined on a higher floor. One line each, "line N: ...".
std::vector<std::string> Violations(const std::string& folder, const std::string& text, const TDefinitions& definitions,
                                    const std::function<bool(const std::string&)>& besideExists)
{
    static const std::regex quoted(R"(^\s*#\s*include\s*"([^"]+)\")");
    static const std::regex angled(R"(^\s*#\s*include\s*<([^>]+)>)");
    static const std::regex ahead(R"(^\s*(?:class|struct)\s+(T\w+)\s*;)");
    std::vector<std::string> wrong;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where = "line " + std::to_string(number) + ": ";
        std::smatch match;
        if (std::regex_search(line, match, quoted)) {
            const std::string included = match[1];
            const std::size_t slash = included.find('/');
            if (slash == std::string::npos) {
                if (!besideExists(included)) wrong.push_back(where + "includes " + included + ", not in its folder");
            } else if (!MayInclude(folder, included.substr(0, slash))) {
                wrong.push_back(where + "includes " + included);
            }
        } else if (std::regex_search(line, match, angled)) {
            // A system or library header, unless it names one of our floors.
            const std::string included = match[1];
            const std::size_t slash = included.find('/');
            if (slash != std::string::npos && LevelOf(included.substr(0, slash)) &&
                !MayInclude(folder, included.substr(0, slash))) {
                wrong.push_back(where + "includes <" + included + ">");
            }
        } else if (std::regex_search(line, match, ahead)) {
            const auto defined = definitions.find(match[1]);
            if (defined != definitions.end() && !MayInclude(folder, defined->second)) {
                wrong.push_back(where + "declares " + std::string(match[1]) + " of " + defined->second);
            }
        }
    }
    return wrong;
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

// The reader of one file finds each kind of violation, and passes what the rule allows.
TEST(Layering, ViolationsOfOneFile_AreFoundByKind)
{
    TDefinitions definitions;
    AddDefinitions("stacking", "class TFrameAdder {\npublic:\n", definitions);
    AddDefinitions("sources", "class TTinyAvi {\n", definitions);
    AddDefinitions("core", "struct TBatchContext {\n", definitions);
    AddDefinitions("batch", "struct TBatchContext {\n", definitions);  // the lowest floor counts
    const auto beside = [](const std::string& name) { return name == "frameWindow.h"; };
    struct Case {
        const char* folder;
        const char* line;
        bool wrong;
    };
    const Case cases[] = {
        {"analysis", "#include \"stacking/stackImages.h\"", true},
        {"analysis", "#include <stacking/stackImages.h>", true},
        {"analysis", "  #  include <stacking/stackImages.h>", true},
        {"analysis", "#include <core/view.h>", false},
        {"analysis", "#include \"core/view.h\"", false},
        {"analysis", "#include <gtest/gtest.h>", false},
        {"analysis", "#include <QWidget>", false},
        {"analysis", "#include \"frameWindow.h\"", false},
        {"analysis", "#include \"elsewhere.h\"", true},
        {"analysis", "class TFrameAdder;", true},
        {"analysis", "    struct TFrameAdder;  // ahead", true},
        {"batch", "class TFrameAdder;", false},
        {"batch", "class TTinyAvi;", false},
        {"core", "class TTinyAvi;", true},
        {"core", "struct TBatchContext;", false},
        {"core", "class TUnknown;", false},
        {"core", "class TTinyAvi {", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + ": " + c.line);
        EXPECT_EQ(Violations(c.folder, c.line, definitions, beside).size(), c.wrong ? 1u : 0u);
    }
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Layering, EveryFileUnderSrc_StaysOnItsFloorOrGoesDown)
{
    const fs::path source = PLENVORA_SOURCE_DIR;
    std::vector<std::pair<fs::path, std::string>> files;  // relative path, floor folder
    std::vector<std::string> wrong;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        const fs::path relative = fs::relative(entry.path(), source);
        const std::string from = relative.begin()->string();
        if (!LevelOf(from)) wrong.push_back(relative.string() + ": folder " + from + " is on no floor");
        else files.emplace_back(relative, from);
    }
    TDefinitions definitions;
    for (const auto& [relative, folder] : files) {
        if (relative.extension() == ".h") AddDefinitions(folder, ReadText(source / relative), definitions);
    }
    for (const auto& [relative, folder] : files) {
        const fs::path beside = (source / relative).parent_path();
        const auto exists = [&beside](const std::string& name) { return fs::exists(beside / name); };
        for (const std::string& line : Violations(folder, ReadText(source / relative), definitions, exists)) {
            wrong.push_back(relative.string() + " " + line);
        }
    }
    EXPECT_GT(files.size(), 100u);         // the sources were found
    EXPECT_GT(definitions.size(), 100u);   // and their types
    for (const std::string& line : wrong) ADD_FAILURE() << line;
}

}  // namespace
}  // namespace plenvora
