// The frame readers: FITS folders, our AVI reader, mosaics, and what they share.
#pragma once

#include "core/frameSource.h"
#include "core/processingOptions.h"
#include "fitsReader.h"
#include "imaging/demosaic.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace plenvora {

using TMessageSink = std::function<void(const std::string&)>;

// "1280 x 960, 3,304 frames", for a source's Description.
std::string FrameSizeText(int width, int height, int frames);

// The readers' ReadPicture: the frame read as a plane and made a picture as TFrameSource says
// (a mosaic demosaiced bilinearly).
bool PictureOfFrame(TFrameSource& source, int frame, TBitmap24& bitmap);

struct TImgFolder;

// A folder of FITS frames as listed (16-bit grey).
std::unique_ptr<TFrameSource> OpenFitsFolder(const TImgFolder& folder);

// The movie through our AVI reader alone (no other reader tried); null when it does not open, with
// the reason in *failure. sampleDepth as TReadOptions has it.
std::unique_ptr<TFrameSource> OpenAviFile(const std::filesystem::path& path, const TMessageSink& sink, int sampleDepth = 0,
                                          std::string* failure = nullptr);

// How the readers take samples whose layout the file leaves open.
struct TReadOptions {
    TByteOrder byteOrder = TByteOrder::Auto;  // of 16-bit samples
    int sampleDepth = 0;                      // bits used of 16-bit samples; 0: the file's own
    TBayerChoice bayer = TBayerChoice::Auto;  // a grey recording's mosaic
    TDebayer debayer = TDebayer::EdgeAware;
    bool colour = false;  // decoded videos deliver their colour (our own readers always do)
};

// The grey source's samples as a mosaic of the pattern: its grey plane becomes the demosaiced green.
std::unique_ptr<TFrameSource> MosaicSource(std::unique_ptr<TFrameSource> grey, TBayerPattern pattern, TDebayer method);

TReadOptions ReadOptionsOf(const ProcessingOptions& options);

}  // namespace plenvora
