// Read-only file access for the readers: a positioned-read file and a buffered byte cursor over it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace plenvora {

// A file that cannot be parsed: an I/O error, a required read that came back short, a seek
// outside 0..Limits::MaxFilePosition. Parsers throw it; the Boolean edge turns it into false.
class TFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline std::uint16_t U16LE(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint16_t U16BE(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t U32LE(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t I32LE(const std::uint8_t* p) { return static_cast<std::int32_t>(U32LE(p)); }
inline std::uint64_t U64LE(const std::uint8_t* p) { return U32LE(p) | (static_cast<std::uint64_t>(U32LE(p + 4)) << 32); }

// A four-character code as it reads little-endian from a file: FourCc("RIFF").
constexpr std::uint32_t FourCc(const char (&text)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24);
}

// Owns one read-only file descriptor; reads by position, so it has no shared file offset.
class TByteFile {
public:
    TByteFile() = default;
    // Opens a regular file for reading, never waiting (a FIFO or a device is refused at once);
    // throws TFormatError with the reason ("not a regular file", the system's) when it cannot.
    explicit TByteFile(const std::filesystem::path& path);
    ~TByteFile();
    TByteFile(TByteFile&& other) noexcept;
    TByteFile& operator=(TByteFile&& other) noexcept;
    TByteFile(const TByteFile&) = delete;
    TByteFile& operator=(const TByteFile&) = delete;

    std::int64_t Size() const { return size; }  // bytes, as found when opened
    // Reads up to count bytes at position; returns the bytes read (fewer only at the end of the
    // file). Throws TFormatError on an I/O error or a negative position.
    std::size_t ReadAt(std::int64_t position, void* destination, std::size_t count) const;
    // False when closing reported an error; the descriptor is released either way.
    bool Close();

private:
    int fd = -1;
    std::int64_t size = 0;
};

// A position in a TByteFile with little-endian reads. Small reads go through a read-ahead window,
// so walking chunk headers and index entries costs one system call per window, not per field.
class TByteCursor {
public:
    explicit TByteCursor(const TByteFile& file) : file(file) {}

    std::int64_t Position() const { return position; }
    std::int64_t FileSize() const { return file.Size(); }
    // Throws TFormatError for a position outside 0..Limits::MaxFilePosition.
    void Seek(std::int64_t target);
    // As Seek, but false instead of an error for a position outside the range.
    bool TrySeek(std::int64_t target);
    // Reads up to count bytes, advancing by the bytes read; returns that count.
    std::size_t Read(void* destination, std::size_t count);
    // Reads exactly count bytes or throws TFormatError.
    void ReadExact(void* destination, std::size_t count);

private:
    static constexpr std::size_t WindowBytes = 4096;  // a chunk header walk reads little beyond each header
    const TByteFile& file;
    std::int64_t position = 0;
    std::vector<std::uint8_t> window;   // bytes of the file from windowStart on
    std::int64_t windowStart = 0;
    std::size_t windowLength = 0;
};

}  // namespace plenvora
