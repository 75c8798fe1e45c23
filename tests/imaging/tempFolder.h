// A fresh folder under the system's temporary folder for one test, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace plenvora {

// Gives a test an empty folder named after its suite, its name and the process id, so that test
// processes running side by side do not share one. The destructor removes it, and copying is
// disabled because two owners would delete the same folder.
class TTempFolder {
public:
    TTempFolder()
    {
        // Null outside a running test, so create the object inside one.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = std::string("plenvora-") + test->test_suite_name() + "-" + test->name() + "-" +
                                 std::to_string(::getpid());
        path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    ~TTempFolder()
    {
        // The overload with an error code does not throw, which would end the program here.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

}  // namespace plenvora
