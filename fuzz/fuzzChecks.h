// What each reader of outside bytes promises for any input, checked on one file. The fuzz targets
// run these on every generated input; the unit tests run them on the inputs fuzzing once broke.
#pragma once

#include <filesystem>
#include <string>

namespace plenvora::fuzz {

// Each returns an empty text when every promise held, else the one that broke. scratch is a
// writable folder of the caller's for the checks that write files back.

// TTinyAvi::Open, then every frame by GetFrame and GetGreyFrame: the two agree pixel for pixel,
// the format message comes at most once, nothing past either end is read. Then the analysis stage
// over the movie: every readable frame scored; of the others the first logged by its number and,
// when there are more, their count on one line.
std::string CheckAviFile(const std::filesystem::path& file);

// The AVI walk of an OpenDML movie (or any file): the frames it names lie whole inside the file, in
// rising order without overlap, no more than the limits and, from a super index, than "dmlh"
// states; a recovery scan keeps the same promises. Then every promise of CheckAviFile.
std::string CheckOpenDmlFile(const std::filesystem::path& file);

// OpenSerFile, then every frame read by it and by its twin: a refusal gives its reason, an opened
// file holds every frame it states, both readers deliver the same planes of the stated size, and
// nothing past the last frame is read.
std::string CheckSerFile(const std::filesystem::path& file);

// ReadFitFile: a refused file leaves an empty image; a read one has the stated size within the
// limits, and the file holds its data.
std::string CheckFitsFile(const std::filesystem::path& file);

// ReadTiffImage, ReadPngImage or ReadFitsImage (which = "tiff", "png", "fitsImage") within small
// limits: a refusal gives a reason and leaves no image; a read image has one or three planes of
// one size within the limits, its samples finite, whole-number ones within 0..1.
std::string CheckImageFile(const std::filesystem::path& file, const std::string& which);

// ReadKernelFile: reads exactly when the file has 54 bytes, else names the file in its reason;
// what was read writes back and reads again unchanged.
std::string CheckKernelFile(const std::filesystem::path& file, const std::filesystem::path& scratch);

// TIniFile::Parse and LoadSettings: the text as kept reads as the text given; saving what was
// loaded over the same text and loading again gives the same settings.
std::string CheckSettingsFile(const std::filesystem::path& file, const std::filesystem::path& scratch);

}  // namespace plenvora::fuzz
