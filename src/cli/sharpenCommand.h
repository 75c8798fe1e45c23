// plenvora-cli sharpen: the sharpening of the options applied to finished stacks.
#pragma once

#include "cli/cliOptions.h"
#include "core/processingOptions.h"

#include <string>

namespace plenvora {

std::string SharpenHelpText();

// Sharpens every input (TIFF, PNG or FITS, read by content) into --output-dir as "sharp_" + its
// file name, in its own format (16-bit TIFF or PNG, float FITS), each written atomically and never
// over an input. Throws TUsageError for a command line that cannot run; returns 0 when every
// input was sharpened, else 1 (each failure named on stderr).
int RunSharpenCommand(const TCliRequest& request, const ProcessingOptions& options);

}  // namespace plenvora
