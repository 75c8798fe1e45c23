// Pixel scale, raw image, sharpening with the output kernel, blend and the image files.
#include "stackImages.h"

#include "core/atomicFile.h"
#include "imaging/convolution.h"
#include "imaging/imageFiles.h"
#include "imaging/resize.h"

namespace plenvora {

double PixelScale(const TImageStack& stack, bool normalize, bool sixteenBit)
{
    static_assert(std::numeric_limits<long double>::digits == 64, "extended precision is required");
    if (normalize) {
        const double maximum = StackMaximum(stack);
        return maximum > 0.0 ? static_cast<double>(0.7L / maximum) : 0.0;
    }
    return sixteenBit ? 1.0 / 65535.0 : 1.0 / 255.0;
}

TImage16 RawStackImage(const TImageStack& stack, double scale)
{
    TImage16 image(stack.width, stack.height);
    const long double s = scale;
    for (int y = 0; y < stack.height; ++y) {
        const StackCell* row = stack.Row(y);
        for (int x = 0; x < stack.width; ++x) {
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
            const long double mixed = (b * raw.Get(x, y) + (100.0L - b) * convolved.Get(x, y)) / 100.0L;
            convolved.Set(x, y, static_cast<float>(mixed));
        }
    }
}

TStackPointImages StartStackImages(TBatchContext& ctx, const TImageStack& stack, const std::string& stem,
                                   const std::string& label, std::shared_ptr<const TImage16> made)
{
    const ProcessingOptions& options = ctx.options;
    TStackPointImages images;
    images.names = StackImageNames(options, OutputFolder(options, ctx.recordingName), label, stem);
    if (options.folders) MakeOutputFolder(images.names.folder);
    images.saveConvolved = options.saveConvolved;
    images.saveRaw = options.saveRaw;
    if (!images.saveConvolved && !images.saveRaw) return images;
    if (!made) made = std::make_shared<const TImage16>(RawStackImage(stack, PixelScale(stack, options.normalizeStackBrightness, ctx.sixteenBit)));
    images.raw = std::move(made);
    return images;
}

TImage16 OutputRawImage(const ProcessingOptions& options, const TStackPointImages& images)
{
    if (!images.raw) return {};
    return options.drizzle ? ShrinkByTwoCatmullRom(*images.raw) : *images.raw;
}

void WriteConvolvedImage(const ProcessingOptions& options, const TImage16& raw, const std::filesystem::path& path)
{
    TImage16 convolved = raw;
    Convolve(convolved, options.outputKernel);
    BlendRawIn(raw, convolved, options.blendRawInConvolved);
    SaveImage(convolved, path);
}

namespace {

TBitmap24 ToBitmap(const TImage16& image)
{
    TBitmap24 bitmap;
    bitmap.Resize(image.Width(), image.Height());
    for (int y = 0; y < image.Height(); ++y) {
        const std::uint16_t* in = image.Row(y);
        std::uint8_t* out = bitmap.Row(y);
        for (int x = 0; x < image.Width(); ++x) {
            const auto grey = static_cast<std::uint8_t>(in[x] >> 8);
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = grey;
        }
    }
    return bitmap;
}

}  // namespace

void ShowStackResult(TBatchContext& ctx, const TImageStack& stack)
{
    const ProcessingOptions& options = ctx.options;
    TImage16 raw = RawStackImage(stack, PixelScale(stack, options.normalizeStackBrightness, ctx.sixteenBit));
    if (options.drizzle) raw = ShrinkByTwoCatmullRom(raw);
    TImage16 sharpened = raw;
    Convolve(sharpened, options.outputKernel);
    BlendRawIn(raw, sharpened, options.blendRawInConvolved);
    ctx.observer.ShowStackResult(ToBitmap(raw), ToBitmap(sharpened));
}

}  // namespace plenvora
