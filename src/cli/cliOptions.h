// The command line of the headless batch: parsing, option names and their ranges.
#pragma once

#include "core/frameTable.h"
#include "core/processingOptions.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace plenvora {

// A command line that cannot be run; its message names the option and what it accepts.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TCliRequest {
    std::vector<std::string> recordings;                      // movie files, or FITS folders with fits
    bool fits = false;
    std::optional<std::filesystem::path> fitsSubdirs;         // every direct subfolder holding FITS frames
    std::optional<std::filesystem::path> settingsFile;
    bool noSettings = false;
    std::vector<std::pair<std::string, std::string>> sets;    // --set NAME=VALUE, in order
    std::optional<std::filesystem::path> kernel;
    std::optional<std::filesystem::path> referenceKernel;
    std::optional<TRect> referenceRect;
    std::optional<std::filesystem::path> outputDir;
    std::optional<std::filesystem::path> referenceImage;
    int threads = 0;                                          // 0: all cores
    bool quiet = false;
    bool timings = false;                                     // print the wall time per stage
    bool printSettings = false;                               // print the settings in force as INI
    bool help = false;
    bool version = false;
};

// Throws TUsageError.
TCliRequest ParseCommandLine(const std::vector<std::string>& arguments);

// Sets one option by its name; throws TUsageError naming the option and its range. Returns
// whether the option was imageWidth or imageHeight.
bool SetOption(ProcessingOptions& options, const std::string& name, const std::string& value);

// Every option name --set accepts.
std::vector<std::string> SettableOptionNames();

// The --set names with their values, defaults and meanings, wrapped to width columns.
std::string OptionHelpTable(int width);

std::string HelpText();

}  // namespace plenvora
