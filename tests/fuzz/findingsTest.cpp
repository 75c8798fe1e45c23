// Every input that fuzzing once broke a reader with, and the fuzzers' seeds, through the same checks.
#include "fuzz/fuzzChecks.h"
#include "support/tempFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace plenvora {
namespace {

namespace fs = std::filesystem;

using TCheck = std::function<std::string(const fs::path& file, const fs::path& scratch)>;

struct TTarget {
    const char* name;  // the folder of its inputs
    TCheck check;
};

const TTarget Targets[] = {
    {"avi", [](const fs::path& file, const fs::path&) { return fuzz::CheckAviFile(file); }},
    {"fits", [](const fs::path& file, const fs::path&) { return fuzz::CheckFitsFile(file); }},
    {"fitsImage", [](const fs::path& file, const fs::path&) { return fuzz::CheckImageFile(file, "fitsImage"); }},
    {"png", [](const fs::path& file, const fs::path&) { return fuzz::CheckImageFile(file, "png"); }},
    {"tiff", [](const fs::path& file, const fs::path&) { return fuzz::CheckImageFile(file, "tiff"); }},
    {"kernel", fuzz::CheckKernelFile},
    {"odml", [](const fs::path& file, const fs::path&) { return fuzz::CheckOpenDmlFile(file); }},
    {"settings", fuzz::CheckSettingsFile},
    {"ser", [](const fs::path& file, const fs::path&) { return fuzz::CheckSerFile(file); }},
};

int CheckEveryInput(const fs::path& root)
{
    int inputs = 0;
    for (const TTarget& target : Targets) {
        const fs::path folder = root / target.name;
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            SCOPED_TRACE(entry.path().string());
            TTempFolder scratch;
            EXPECT_EQ(target.check(entry.path(), scratch.Path()), "");
            ++inputs;
        }
    }
    return inputs;
}

// Under the sanitizers these are the crashes fuzzing found; in any build, the promises still hold.
TEST(FuzzFindings, PastFindings_KeepEveryPromise)
{
    EXPECT_GT(CheckEveryInput(fs::path(PLENVORA_FIXTURES) / "fuzz"), 0);
}

TEST(FuzzFindings, Seeds_KeepEveryPromise)
{
    EXPECT_GT(CheckEveryInput(PLENVORA_FUZZ_CORPUS), 0);
}

}  // namespace
}  // namespace plenvora
