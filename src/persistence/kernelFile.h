// The 54-byte kernel file: reading and writing a 5 x 5 convolution kernel.
#pragma once

#include "core/processingOptions.h"

#include <filesystem>
#include <string>

namespace plenvora {

// Reads the first 54 bytes of file (more are ignored) into kernel, value by value, and when
// shownFields is given writes each value into it as it is read (the offset as offset x 255,
// nearest, ties to even). The file is opened read only. False, with a reason naming the file,
// when it is missing, unreadable or shorter than 54 bytes; kernel and fields then keep what was
// read before the failure. A file longer than 54 bytes is read all the same, with a line saying so
// in warning.
bool ReadKernelFile(const std::filesystem::path& file, ConvolutionKernel& kernel, TKernelFields* shownFields = nullptr,
                    std::string* reason = nullptr, std::string* warning = nullptr);

// Writes kernel as 54 bytes, replacing the file by rename so that a failed write leaves the old
// file as it was. Numbers are written without range checks, each as 16-bit two's complement.
// False with a reason when the file cannot be written.
bool WriteKernelFile(const std::filesystem::path& file, const ConvolutionKernel& kernel, std::string* reason = nullptr);

}  // namespace plenvora
