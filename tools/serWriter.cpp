// SER writer: the 178-byte header, frames as given, an optional timestamp trailer.
#include "serWriter.h"

#include <stdexcept>
#include <string>

namespace plenvora::tools {
namespace {

// Builds a SER recording on disk from frames the caller supplies. The constructor writes the
// header with the frame count still zero, AddFrame appends samples and counts its calls, and
// Finish appends the trailer, then goes back to fill in the count. Frames must therefore be added
// before Finish, which the destructor runs if the caller has not.
void Put(std::vector<char>& bytes, std::size_t at, std::uint64_t value, int count)
{
    // Lowest byte first on any host: a width of 640 (0x0280) is stored as 80 02 00 00.
    for (int i = 0; i < count; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

constexpr std::int64_t TicksPerFrame = 333333;  // 30 frames a second

}  // namespace

TSerWriter::TSerWriter(const std::filesystem::path& path, const TSerFormat& format)
    : file(path, std::ios::binary | std::ios::trunc), format(format)
{
    if (!file) throw std::runtime_error("cannot write " + path.string());
    std::vector<char> header(178, 0);
    const std::string id = "LUCAM-RECORDER";
    for (std::size_t i = 0; i < id.size(); ++i) header[i] = id[i];
    Put(header, 18, static_cast<std::uint32_t>(format.colorId), 4);
    Put(header, 22, static_cast<std::uint32_t>(format.littleEndianField), 4);
    Put(header, 26, static_cast<std::uint32_t>(format.width), 4);
    Put(header, 30, static_cast<std::uint32_t>(format.height), 4);
    Put(header, 34, static_cast<std::uint32_t>(format.depth), 4);
    const std::string observer = "Plenvora test";
    for (std::size_t i = 0; i < observer.size(); ++i) header[42 + i] = observer[i];
    Put(header, 162, static_cast<std::uint64_t>(format.firstTimestamp), 8);
    Put(header, 170, static_cast<std::uint64_t>(format.firstTimestamp), 8);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
}

TSerWriter::~TSerWriter()
{
    // Errors are swallowed because an exception leaving a destructor would end the program; call
    // Finish directly to learn of a failed write.
    if (!finished) {
        try {
            Finish();
        } catch (...) {
        }
    }
}

void TSerWriter::AddFrame(const std::vector<std::uint16_t>& samples)
{
    const bool wide = format.depth > 8;
    std::vector<char> bytes(samples.size() * (wide ? 2 : 1));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!wide) {
            bytes[i] = static_cast<char>(samples[i] & 0xFF);
            continue;
        }
        const auto low = static_cast<char>(samples[i] & 0xFF);
        const auto high = static_cast<char>(samples[i] >> 8);
        // Sample 0x0ABC becomes BC 0A, or 0A BC with bigEndianSamples.
        bytes[2 * i] = format.bigEndianSamples ? high : low;
        bytes[2 * i + 1] = format.bigEndianSamples ? low : high;
    }
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ++frames;
}

void TSerWriter::Finish()
{
    // Set before any writing, so that the destructor does not repeat a Finish that threw.
    finished = true;
    if (format.timestamps) {
        std::vector<char> stamp(8);
        // Follows the frames really added, even when format.frameCount declares another number.
        for (int f = 0; f < frames; ++f) {
            Put(stamp, 0, static_cast<std::uint64_t>(format.firstTimestamp + f * TicksPerFrame), 8);
            file.write(stamp.data(), 8);
        }
    }
    std::vector<char> count(4);
    Put(count, 0, static_cast<std::uint32_t>(format.frameCount.value_or(frames)), 4);
    file.seekp(38);
    file.write(count.data(), 4);
    file.close();
    // Stream errors stick, so this check after close also reports writes that failed in AddFrame.
    if (!file) throw std::runtime_error("cannot write the SER file");
}

}  // namespace plenvora::tools
