// Pixel scale, raw image, sharpening with the output kernel, blend and the image files.
#include "stackImages.h"

#include "core/atomicFile.h"
#include "imaging/convolution.h"
#include "imaging/imageFiles.h"
#include "imaging/resize.h"
#include "stacking/channelAlignment.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace plenvora {

// Turns one stack point's accumulated sums and weights into 16-bit images for the files and the
// window. A scale is chosen first, then each cell becomes a raw sample, and with colour stacks red
// and blue are made at that same scale and may be shifted onto green. Halving after drizzle comes
// next, and sharpening works on the halved image. StartStackImages reads the stacks and keeps the
// raw images at stack size; the output functions then need only those images. ShowStackResult
// takes the same path for the observer without writing anything.
double PixelScale(const TImageStack& stack, bool normalize, TSampleScale samples)
{
    static_assert(std::numeric_limits<long double>::digits == 64, "extended precision is required");
    if (normalize) {
        const double maximum = StackMaximum(stack);
        // The brightest level lands at 0.7 of full scale: a maximum of 1400 gives 0.0005. A
        // maximum of 0 gives scale 0, so an empty stack becomes a black image instead of a
        // division by zero.
        return maximum > 0.0 ? static_cast<double>(0.7L / maximum) : 0.0;
    }
    return 1.0 / samples.FullScale();
}

double PixelScale(const TImageStack& green, const TColourStacks& colour, bool normalize, TSampleScale samples)
{
    // Green's own stack, when there is one, replaces the grey stack here, because the grey cells
    // are then not part of the colour image.
    const TImageStack& own = colour.green ? *colour.green : green;
    // Only red is tested, yet blue is dereferenced below, so a caller that sets red must set blue
    // too.
    if (!colour.red || !normalize) return PixelScale(own, normalize, samples);
    // One maximum over all three channels gives them one common scale, which keeps their
    // brightness ratios; scaling each by its own maximum would change the colour balance.
    const double maximum = std::max({StackMaximum(own), StackMaximum(*colour.red), StackMaximum(*colour.blue)});
    return maximum > 0.0 ? static_cast<double>(0.7L / maximum) : 0.0;
}

TImage16 RawStackImage(const TImageStack& stack, double scale)
{
    TImage16 image(stack.width, stack.height);
    const long double s = scale;
    for (int y = 0; y < stack.height; ++y) {
        const StackCell* row = stack.Row(y);
        for (int x = 0; x < stack.width; ++x) {
            // The product and quotient are worked out in extended precision and rounded to float
            // once. With scale 0.0005, sum 2800 and weight 2 the sample is 0.7. A cell that no
            // frame reached has weight 0 and must not be divided by it.
            const float v = row[x].weight > 0.0 ? static_cast<float>(s * row[x].sum / row[x].weight) : 0.0f;
            image.Set(x, y, v);
        }
    }
    return image;
}

void BlendRawIn(const TImage16& raw, TImage16& convolved, int percent)
{
    const long double b = percent;
    for (int y = 0; y < raw.Height(); ++y) {
        for (int x = 0; x < raw.Width(); ++x) {
            // With 25 percent, raw 0.8 and convolved 0.4 this gives (20 + 30) / 100 = 0.5. Each
            // result overwrites the convolved pixel it was made from, and both images must have
            // the same size.
            const long double mixed = (b * raw.Get(x, y) + (100.0L - b) * convolved.Get(x, y)) / 100.0L;
            convolved.Set(x, y, static_cast<float>(mixed));
        }
    }
}

namespace {

// The red and blue raw images beside green (the grey raw image, or green's own), moved onto it
// when the options say so; the shifts are logged when a label is given.
std::shared_ptr<const TStackImage> ColourRaw(TBatchContext& ctx, const TColourStacks& colour, const TImage16& grey,
                                             double scale, const std::string* label)
{
    auto channels = std::make_shared<TStackImage>();
    channels->red = RawStackImage(*colour.red, scale);
    channels->blue = RawStackImage(*colour.blue, scale);
    // Without a green stack this image stays empty, and OutputRawImages takes that emptiness as
    // the sign to use the grey raw image as green.
    if (colour.green) channels->green = RawStackImage(*colour.green, scale);
    const TImage16& green = colour.green ? channels->green : grey;
    if (!ctx.options.alignChannels) return channels;
    // Red and blue are measured and moved apart, side by side.
    std::array<TChannelShift, 2> shifts;
    const std::array<TImage16*, 2> moved{&channels->red, &channels->blue};
    // The two tasks share only green, which they read; each writes its own shift and its own
    // image.
    ctx.Pool().ParallelFor(2, [&](int i, int) {
        const auto c = static_cast<std::size_t>(i);
        // A channel moves only by a shift it measures well, never by a recording's noise.
        shifts[c] = MeasureChannelShift(*moved[c], green);
        // A rejected shift is reset to zero as well, so the log line reports the movement really
        // applied.
        if (Significant(shifts[c])) *moved[c] = ShiftImage(*moved[c], shifts[c]);
        else shifts[c] = {};
    });
    const TChannelShift& r = shifts[0];
    const TChannelShift& b = shifts[1];
    if (label) {
        char line[160];
        std::snprintf(line, sizeof line, "Channel shifts R (%.2f, %.2f) B (%.2f, %.2f)", r.dx, r.dy, b.dx, b.dy);
        ctx.observer.AddLogLine(ctx.recordingName + "   " + *label + "   " + line);
    }
    return channels;
}

}  // namespace

TStackPointImages StartStackImages(TBatchContext& ctx, const TImageStack& stack, const std::string& stem,
                                   const std::string& label, std::shared_ptr<const TImage16> made,
                                   const TColourStacks& colour, std::shared_ptr<const TStackImage> madeColour)
{
    const ProcessingOptions& options = ctx.options;
    TStackPointImages images;
    images.names = StackImageNames(options, OutputFolder(options, ctx.recordingName), label, stem);
    if (options.folders) MakeOutputFolder(images.names.folder);
    images.saveConvolved = options.saveConvolved;
    images.saveRaw = options.saveRaw;
    images.saveSharpened = options.sharpen;
    // Leaving here keeps raw null, which OutputRawImage answers with an empty image, and spares
    // the pass over the stacks. The names are already filled in and the folder made.
    if (!images.saveConvolved && !images.saveRaw && !images.saveSharpened) return images;
    const bool colourToMake = colour.red && !madeColour;
    // The scale is needed only when an image is still to be made. If the grey image was handed in
    // but colour was not, it is worked out again from the same stacks, so the new channels match
    // the finished one.
    const double scale = !made || colourToMake ? PixelScale(stack, colour, options.normalizeStackBrightness, ctx.traits.scale) : 0.0;
    if (!made) made = std::make_shared<const TImage16>(RawStackImage(stack, scale));
    images.raw = std::move(made);
    // Alignment needs the grey raw image as its green reference, so images.raw must be set before
    // this call.
    if (colourToMake) images.rawColour = ColourRaw(ctx, colour, *images.raw, scale, &label);
    else images.rawColour = std::move(madeColour);
    return images;
}

namespace {

// An image as written: halved when drizzled.
TImage16 AsWritten(const ProcessingOptions& options, const TImage16& image)
{
    return options.drizzle ? ShrinkByTwoCatmullRom(image) : image;
}

}  // namespace

TImage16 OutputRawImage(const ProcessingOptions& options, const TStackPointImages& images)
{
    if (!images.raw) return {};
    return AsWritten(options, *images.raw);
}

namespace {

TImage16 Sharpened(const ProcessingOptions& options, const TImage16& raw)
{
    // The convolution overwrites its argument, so it gets a copy; the untouched raw image is still
    // needed for the blend afterwards.
    TImage16 convolved = raw;
    Convolve(convolved, options.outputKernel);
    BlendRawIn(raw, convolved, options.blendRawInConvolved);
    return convolved;
}

}  // namespace

void WriteConvolvedImage(const ProcessingOptions& options, const TImage16& raw, const std::filesystem::path& path)
{
    // The raw image is expected as OutputRawImage returns it, already halved when drizzled, since
    // no resizing happens from here on.
    SaveImage(Sharpened(options, raw), path);
}

TStackImage OutputRawImages(const ProcessingOptions& options, const TStackPointImages& images)
{
    TStackImage out;
    // Three cases meet here: no raw image at all, grey raw used as green, and a colour set with
    // its own green. Only the last bypasses images.raw for the green channel.
    const bool ownGreen = images.raw && images.rawColour && !images.rawColour->green.Empty();
    if (!ownGreen) out.green = OutputRawImage(options, images);
    else out.green = AsWritten(options, images.rawColour->green);
    if (images.raw && images.rawColour) {
        out.red = AsWritten(options, images.rawColour->red);
        out.blue = AsWritten(options, images.rawColour->blue);
    }
    return out;
}

void WriteConvolvedImages(const ProcessingOptions& options, const TStackImage& raw, const std::filesystem::path& path)
{
    if (!raw.Colour()) {
        WriteConvolvedImage(options, raw.green, path);
        return;
    }
    // Each channel is convolved and blended separately, with the same kernel and blend percentage.
    SaveImage(Sharpened(options, raw.red), Sharpened(options, raw.green), Sharpened(options, raw.blue), path);
}

void SaveStackImage(const TStackImage& image, const std::filesystem::path& path)
{
    if (image.Colour()) SaveImage(image.red, image.green, image.blue, path);
    else SaveImage(image.green, path);
}

namespace {

// Blue, green, red bytes; a grey image in all three.
TBitmap24 ToBitmap(const TImage16& red, const TImage16& green, const TImage16& blue)
{
    TBitmap24 bitmap;
    // Green sets the size, and red and blue are read over the same width and height, so they must
    // not be smaller.
    bitmap.Resize(green.Width(), green.Height());
    for (int y = 0; y < green.Height(); ++y) {
        std::uint8_t* out = bitmap.Row(y);
        const std::uint16_t* r = red.Row(y);
        const std::uint16_t* g = green.Row(y);
        const std::uint16_t* b = blue.Row(y);
        for (int x = 0; x < green.Width(); ++x) {
            // The shift keeps the high byte, so 65535 becomes 255 and anything below 256 becomes
            // 0.
            out[3 * x] = static_cast<std::uint8_t>(b[x] >> 8);
            out[3 * x + 1] = static_cast<std::uint8_t>(g[x] >> 8);
            out[3 * x + 2] = static_cast<std::uint8_t>(r[x] >> 8);
        }
    }
    return bitmap;
}

TBitmap24 ToBitmap(const TStackImage& image)
{
    return image.Colour() ? ToBitmap(image.red, image.green, image.blue) : ToBitmap(image.green, image.green, image.green);
}

}  // namespace

void ShowStackResult(TBatchContext& ctx, const TImageStack& stack, const TColourStacks& colour)
{
    const ProcessingOptions& options = ctx.options;
    TStackPointImages images;
    const double scale = PixelScale(stack, colour, options.normalizeStackBrightness, ctx.traits.scale);
    images.raw = std::make_shared<const TImage16>(RawStackImage(stack, scale));
    // The null label keeps the channel shifts out of the log for this display.
    if (colour.red) images.rawColour = ColourRaw(ctx, colour, *images.raw, scale, nullptr);
    const TStackImage raw = OutputRawImages(options, images);
    TStackImage sharpened;
    sharpened.green = Sharpened(options, raw.green);
    // For a grey stack red stays empty, and that makes ToBitmap repeat green in all three bytes.
    if (raw.Colour()) {
        sharpened.red = Sharpened(options, raw.red);
        sharpened.blue = Sharpened(options, raw.blue);
    }
    ctx.observer.ShowStackResult(ToBitmap(raw), ToBitmap(sharpened));
}

}  // namespace plenvora
