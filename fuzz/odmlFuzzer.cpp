// Fuzz target: the AVI walk of OpenDML movies (super and standard indexes, RIFF lists), then the movie's frames.
#include "fuzzChecks.h"
#include "fuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace plenvora::fuzz;
    return RunCheck(data, size, [](const std::filesystem::path& file, [[maybe_unused]] const std::filesystem::path& scratch) {
        return CheckOpenDmlFile(file);
    });
}
