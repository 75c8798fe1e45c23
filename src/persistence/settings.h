// The user's choices kept between runs, and their mapping to and from the processing options.
#pragma once

#include "core/processingOptions.h"
#include "fileBytes.h"

#include <array>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace plenvora {

// Every persisted value, as the window's controls hold it. Defaults are those in force when the
// settings file holds no value.
struct TPersistedSettings {
    // Section "Quality". Kept as read: both off shows neither estimator button on.
    bool gradient = true;
    bool edge = false;
    // Section "Edge".
    bool topleft = true, top = true, topright = true, left = true;
    bool right = true, bottomleft = true, bottom = true, bottomright = true;
    // Section "Settings".
    bool normalizeQualityBrightness = false;
    bool normalizeStackBrightness = true;
    bool saveOrderedBmp = false;
    bool writeQuality = true;
    bool framesCsv = false;
    bool folders = true;
    bool drizzle = false;
    bool multiPoint = false;
    int mpBoxSize = 48;
    int mpSpacing = 32;
    bool mpLocalSelect = true;
    int memoryLimit = 0;  // megabytes; 0 (or less, as read): half of the physical memory
    // Section "Reference": 20..1000 once loaded.
    int refCount = 100;
    // Section "Output". The two format buttons exclude each other: with tif on, png is off.
    bool tif = true;
    bool png = false;
    bool fits = false;  // 32-bit float FITS, with tif and png off
    std::array<std::string, 4> atFrame{"200", "500", "1000", "0"};  // field texts
    std::array<std::string, 4> atPercentage{"10", "20", "40", "80"};
    bool saveConvolved = true;
    bool saveRaw = true;
    int blendRawInConvolved = 50;  // percent
    bool colour = false;
    std::string bayerPattern = "auto";  // as the option table names it
    std::string debayer = "ea";
    bool alignChannels = true;
    std::string defaultKernel;            // output kernel file
    std::string defaultKernelReference;   // reference kernel file
    // Section "Directories": where file choices start (key "avi") and the kernel folder (key
    // "kernel"); once loaded, each names an existing folder or the program's folder with a
    // trailing separator.
    std::string lastRecordingDir;
    std::string kernelDir;
    // The window's remaining controls. Section "Quality": the centre-of-gravity threshold (0..255)
    // and the noise-robust size (2..5); "Settings": the window size and the drift texts as typed;
    // "Output": the prefix, the kernel fields as shown (27 texts joined by ";", empty: the kernel
    // file's) and the output folder (empty: the first recording's folder). The drift texts, kernel
    // fields and output folder are the window's alone; a batch front end keeps its own.
    int cogThreshold = 20;
    int gradientSize = 3;
    int imageWidth = 392;
    int imageHeight = 392;
    bool fullFrame = false;
    std::string xDriftPer1800 = "0.5";
    std::string yDriftPer1800 = "0";
    std::string outputPrefix;
    std::string kernelFields;
    std::string outputDirectory;
    // Section "Recordings": how 16-bit samples are taken ("auto", "little", "big"; 0..16 bits, 0 the file's).
    std::string serByteOrder = "auto";
    int sampleDepth = 0;
    // Section "Sharpen": each option of SharpenKeys as the option table writes it; a text the table
    // does not accept keeps the option's default.
    static constexpr std::array<const char*, 10> SharpenKeys = {
        "sharpen",       "sharpenMethod",     "psfSigma",      "rlIterations", "rlRegularisation",
        "waveletGains",  "waveletThresholds", "unsharpAmount", "unsharpRadius", "unsharpThreshold"};
    std::array<std::string, 10> sharpen = {"0", "deconvolution", "0", "30", "0.0005", "1", "0", "0", "1", "0"};

    bool operator==(const TPersistedSettings&) const = default;
};

// How a settings file is read. In a folder that others may write (writable by everyone, or owned
// by another user than user), a settings file that is a symbolic link or belongs to another user
// is refused: anyone could have put it there, pointing at a private file. Elsewhere (a user's own
// folder, where dotfile managers place links) any regular file is read.
TFileReadRules SettingsFileRules(const std::filesystem::path& file, uid_t user = ::geteuid());

// Reads file leniently: a missing or unreadable file, section, key or value gives the default;
// nothing is reported but a refused file (SettingsFileRules), whose reason goes to refusal.
// programFolder replaces a recording or kernel folder that does not exist.
TPersistedSettings LoadSettings(const std::filesystem::path& file, const std::filesystem::path& programFolder,
                                std::string* refusal = nullptr);

// Sets the persisted options: the edge estimator when edge is on, else gradient; TIFF unless only
// png is on; the stack texts, switches, refCount (held within 20..1000), blend and memory limit.
void ApplySettings(const TPersistedSettings& settings, ProcessingOptions& options);

// The settings that options give, with the folders and kernel paths taken from previous.
TPersistedSettings CaptureSettings(const ProcessingOptions& options, const TPersistedSettings& previous);

// The settings file that SaveSettings writes for these settings when no file exists yet.
std::string SettingsText(const TPersistedSettings& settings);

// Writes every setting into the file's current content (other keys and lines are kept) and
// replaces the file by rename, so a failed save leaves the old file as it was. The new file keeps
// the old one's permission bits (a new one gets 0666 less the umask). A stack text that
// is not a whole decimal number leaves that key's stored value alone. An old file so large that
// the result would exceed TIniFile::MaxFileBytes is replaced by the settings alone. False with a
// reason when
// the old file exists but cannot be read or is refused (SettingsFileRules), or the new one cannot
// be written.
bool SaveSettings(const std::filesystem::path& file, const TPersistedSettings& settings, std::string* reason = nullptr);

}  // namespace plenvora
