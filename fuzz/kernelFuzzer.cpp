// Fuzz target: the 54-byte kernel file, read and written back.
#include "fuzzChecks.h"
#include "fuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace plenvora::fuzz;
    return RunCheck(data, size, [](const std::filesystem::path& file, [[maybe_unused]] const std::filesystem::path& scratch) {
        return CheckKernelFile(file, scratch);
    });
}
