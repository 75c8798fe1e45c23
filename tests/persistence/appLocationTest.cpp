// Where the settings file is looked for: beside the program for a portable install, else the
// user's configuration folder.
#include "persistence/appLocation.h"
#include "support/tempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace plenvora {
namespace {

// Checks the choice of the settings path from given values, then the same choice from the real
// environment, which the second test changes and puts back.
TEST(ChooseSettingsFile, PortableFileFirst_ThenTheUserConfigFolder)
{
    struct Case {
        bool portable;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // The last two rows show that an empty or relative XDG folder counts as unset, so the home
    // folder is used.
    const Case cases[] = {
        {true, "/xdg", "/home/u", "/opt/plenvora/Plenvora.ini"},
        {false, "/xdg", "/home/u", "/xdg/plenvora/Plenvora.ini"},
        {false, "", "/home/u", "/home/u/.config/plenvora/Plenvora.ini"},
        {false, "relative/cfg", "/home/u", "/home/u/.config/plenvora/Plenvora.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(ChooseSettingsFile("/opt/plenvora/", c.portable, c.xdg, c.home), std::filesystem::path(c.expected));
    }
}

TEST(SettingsFilePath, NoPortableFile_UsesXdgConfigHomeAndMakesItsFolderOnlyWhenAsked)
{
    // A portable file beside the test program would win over the environment and spoil the checks
    // below.
    ASSERT_FALSE(std::filesystem::exists(ProgramFolder() / "Plenvora.ini"));  // the test program's folder
    TTempFolder folder;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the text that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", folder.path.c_str(), 1);
    const std::filesystem::path expected = folder / "plenvora" / "Plenvora.ini";
    // This call has to come before the one without an argument, which creates the folder.
    EXPECT_EQ(SettingsFilePath(false), expected);
    EXPECT_FALSE(std::filesystem::exists(folder / "plenvora"));
    EXPECT_EQ(SettingsFilePath(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "plenvora"));
    // An unset variable is removed again rather than set to empty, so later tests see the
    // environment as it was.
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace plenvora
