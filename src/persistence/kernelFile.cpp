// Kernel file reading and writing.
//
// Layout, 27 words of 2 bytes, most significant byte first:
//   words 1..25  values, row 0 columns 0..4, then rows 1..4
//   word 26      scale
//   word 27      offset x 255 as a whole number
// A word above 10000 stands for word - 65536.
#include "kernelFile.h"

#include "core/atomicFile.h"
#include "fileBytes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace plenvora {
namespace {

// ReadKernelFile asks for one byte more than this, which is enough to tell a longer file from an
// exact one.
constexpr std::size_t KernelFileBytes = 54;
constexpr int LargestPositiveWord = 10000;

// Each byte passes through unsigned char because plain char may be signed, and a byte such as 0xFF
// would then spread its sign over the whole number. The caller must have checked that at + 1 lies
// inside bytes.
int U16BE(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]);
}

// 10000 stays 10000, 10001 becomes -55535 and 65535 becomes -1.
int DecodeWord(int word) { return word <= LargestPositiveWord ? word : word - 65536; }

// offset x 255, nearest, ties to even; kept within 32 bits so that even a wild float converts.
long long OffsetNumber(float offset)
{
    // In the default rounding mode an offset of 0.5 gives 127.5 and so 128, the even neighbour.
    const double number = std::nearbyint(static_cast<double>(offset) * 255.0);
    // Without this test fmin would drop the NaN and return its other argument, so a NaN offset
    // would come out as 2147483647.
    if (std::isnan(number)) return 0;
    // The limits must come before the cast, because converting a floating value that the integer
    // type cannot hold is undefined.
    return static_cast<long long>(std::fmax(-2147483648.0, std::fmin(number, 2147483647.0)));
}

void PutU16BE(std::string& bytes, long long number)
{
    const auto word = static_cast<std::uint16_t>(number);  // 16-bit two's complement
    bytes += static_cast<char>(word >> 8);
    bytes += static_cast<char>(word & 0xFF);
}

}  // namespace

bool ReadKernelFile(const std::filesystem::path& file, ConvolutionKernel& kernel, TKernelFields* shownFields,
                    std::string* reason, std::string* warning)
{
    std::string bytes;
    if (ReadFileHead(file, KernelFileBytes + 1, bytes, reason) != TFileRead::Read) return false;
    if (bytes.size() > KernelFileBytes) {
        bytes.resize(KernelFileBytes);
        if (warning) *warning = file.string() + " is longer than a kernel file's 54 bytes; the rest is ignored.";
    }

    // Fetches word index, counted from 0 where the layout above counts from 1. The length is
    // tested word by word, so a short file still delivers the values before its end.
    const auto word = [&](int index, int& number) {
        const std::size_t at = static_cast<std::size_t>(index) * 2;
        if (at + 2 > bytes.size()) {
            if (reason) {
                *reason = file.string() + " is " + std::to_string(bytes.size()) + " bytes; a kernel file holds " +
                          std::to_string(KernelFileBytes);
            }
            return false;
        }
        number = DecodeWord(U16BE(bytes, at));
        return true;
    };

    int number = 0;
    for (int i = 0; i < 25; ++i) {
        if (!word(i, number)) return false;
        kernel.values[i / 5][i % 5] = number;
        if (shownFields) shownFields->values[i] = std::to_string(number);
    }
    if (!word(25, number)) return false;
    kernel.scale = number;
    if (shownFields) shownFields->scale = std::to_string(number);

    if (!word(26, number)) return false;
    // The division is done in long double and rounded to float once, at the end.
    kernel.offset = static_cast<float>(static_cast<long double>(number) / 255.0L);
    // The text is derived from the stored float by the same function WriteKernelFile uses, so the
    // field shows the number that a save would write.
    if (shownFields) shownFields->offset = std::to_string(OffsetNumber(kernel.offset));
    return true;
}

bool WriteKernelFile(const std::filesystem::path& file, const ConvolutionKernel& kernel, std::string* reason)
{
    std::string bytes;
    bytes.reserve(KernelFileBytes);
    for (const auto& row : kernel.values) {
        for (int value : row) PutU16BE(bytes, value);
    }
    PutU16BE(bytes, kernel.scale);
    PutU16BE(bytes, OffsetNumber(kernel.offset));
    return ReplaceFileContents(file, bytes, reason);
}

}  // namespace plenvora
