// Fixed limits of the readers, tables and buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace plenvora::Limits {

constexpr int MaxFolders = 100;
constexpr int MaxFilesPerFolder = 100000;
constexpr std::size_t MaxFolderNameLength = 255;
constexpr std::size_t HeaderBufferBytes = 4096;      // one AVI stream header
constexpr int MaxFitsWidth = 4096;
constexpr int MaxFrameSide = 16384;                  // SER and decoded video frames
constexpr std::int64_t MaxFrameBytes = std::int64_t{4096} * 4096 * 2 * 3;  // 16-bit 4096 x 4096, RGB
constexpr std::size_t FrameBufferBytes = MaxFrameBytes;  // one AVI frame chunk's data
constexpr int MaxRecordingFrames = 2000000;          // frames of one recording a reader delivers
constexpr int MaxScannedFrames = MaxRecordingFrames; // AVI recovery scan
constexpr std::int64_t MaxFitsFilePosition = 0x7FFFFFFF;        // FITS files under 2 GiB
constexpr std::int64_t MaxFilePosition = (std::int64_t{1} << 40) - 1;  // movies and recordings up to 1 TiB
constexpr int MaxStackWidth = 8000;
constexpr int MaxStackHeight = 6144;                 // a 4096 full-frame window, drizzled
constexpr std::size_t MaxSettingsText = 2047;
constexpr int MaxImageFileSide = 16384;              // TIFF, PNG and FITS images read as input
constexpr std::int64_t MaxImageFilePixels = std::int64_t{8192} * 8192;

constexpr int MinImageWidth = 80;
constexpr int MaxImageWidth = 640;
constexpr int MinImageHeight = 80;
constexpr int MaxImageHeight = 560;
constexpr int ImageSizeStep = 8;
constexpr int MaxFullFrameSide = 4096;               // windows past the sliders' usual range: whole frames

// A window side sized from a frame: whole steps, as the sliders count them, within the limits.
constexpr int ImageSideForFrame(int frameSide, int minSide, int maxSide)
{
    return std::clamp(frameSide / ImageSizeStep, minSide / ImageSizeStep, maxSide / ImageSizeStep) * ImageSizeStep;
}

constexpr int MinMpBoxSize = 16;
constexpr int MaxMpBoxSize = 128;
constexpr int MinMpSpacing = 8;
constexpr int MaxMpSpacing = 128;
constexpr int MaxMemoryLimitMb = 1 << 24;           // 16 TiB

constexpr int MinRefCount = 20;
constexpr int MaxRefCount = 1000;

}  // namespace plenvora::Limits
