// Fuzz target: one file through the image reader "fitsImage".
#include "fuzzChecks.h"
#include "fuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace plenvora::fuzz;
    return RunCheck(data, size, [](const std::filesystem::path& file, [[maybe_unused]] const std::filesystem::path& scratch) {
        return CheckImageFile(file, "fitsImage");
    });
}
