// Turning the stack into the raw and the sharpened, blended 16-bit images of one stack point.
#pragma once

#include "core/batchContext.h"
#include "core/outputNames.h"
#include "imaging/image16.h"
#include "imaging/imageStack.h"

#include <memory>
#include <string>

namespace plenvora {

// 0.7 / StackMaximum under brightness normalisation (0 for an empty stack), else 1 / full scale.
double PixelScale(const TImageStack& stack, bool normalize, TSampleScale samples);

// The raw image: scale x sum / weight per cell (0 where weight is 0), as 16-bit samples.
TImage16 RawStackImage(const TImageStack& stack, double scale);

// convolved = (B x raw + (100 - B) x convolved) / 100 per pixel.
void BlendRawIn(const TImage16& raw, TImage16& convolved, int percent);

// The red and blue stacks beside the grey one, whose cells are then the green channel's unless
// green has a stack of its own; null for a grey stack.
struct TColourStacks {
    const TImageStack* red = nullptr;
    const TImageStack* blue = nullptr;
    const TImageStack* green = nullptr;
};

// One image of a stack point: grey (green alone), or red, green and blue.
struct TStackImage {
    TImage16 green;
    TImage16 red;   // empty for a grey image
    TImage16 blue;
    bool Colour() const { return !red.Empty(); }
};

// One stack point's images up to the raw image: all of the output that reads the stack.
struct TStackPointImages {
    TStackImageNames names;
    bool saveConvolved = false;
    bool saveRaw = false;
    bool saveSharpened = false;
    std::shared_ptr<const TImage16> raw;  // at stack size; null when no image is saved
    // Red and blue beside raw (as green, unless it holds a green of its own); null for grey.
    std::shared_ptr<const TStackImage> rawColour;
};

// The scale of the three channels: the grey path's for the brightest of them.
double PixelScale(const TImageStack& green, const TColourStacks& colour, bool normalize, TSampleScale samples);

// Creates the folder (with folders on), chooses the scale and makes the raw image, or takes
// `made`, the raw image already made of the same stack for another label. With colour stacks,
// also the red and blue raw images, moved onto green when the options align the channels (the
// measured shifts are logged).
TStackPointImages StartStackImages(TBatchContext& ctx, const TImageStack& stack, const std::string& stem,
                                   const std::string& label, std::shared_ptr<const TImage16> made = nullptr,
                                   const TColourStacks& colour = {},
                                   std::shared_ptr<const TStackImage> madeColour = nullptr);

// The rest, from the raw image alone, in two parts that may run side by side: the raw image as
// written (halved when drizzled), and the convolved image sharpened and blended from it and written.
// Throws TBatchFailure when an image cannot be written.
TImage16 OutputRawImage(const ProcessingOptions& options, const TStackPointImages& images);
void WriteConvolvedImage(const ProcessingOptions& options, const TImage16& raw, const std::filesystem::path& path);
// The same for every channel of a grey or colour stack point.
TStackImage OutputRawImages(const ProcessingOptions& options, const TStackPointImages& images);
void WriteConvolvedImages(const ProcessingOptions& options, const TStackImage& raw, const std::filesystem::path& path);
void SaveStackImage(const TStackImage& image, const std::filesystem::path& path);

// Shows the observer the stack's raw and sharpened images as the files hold them, at 8 bits.
void ShowStackResult(TBatchContext& ctx, const TImageStack& stack, const TColourStacks& colour = {});

}  // namespace plenvora
