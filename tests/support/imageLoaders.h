// Reading back the 16-bit RGB TIFF and PNG files the image writers make, for tests.
#pragma once

#include "imaging/image16.h"

#include <array>
#include <filesystem>

namespace plenvora::testing {

// The grey image of a file of three equal 16-bit channels. Throws std::runtime_error when the file
// cannot be read, is of another form, or its channels differ.
TImage16 LoadTiff(const std::filesystem::path& path);
TImage16 LoadPng(const std::filesystem::path& path);

// The red, green and blue channels of such a file (TIFF or PNG by extension), whatever they hold.
std::array<TImage16, 3> LoadChannels(const std::filesystem::path& path);

}  // namespace plenvora::testing
