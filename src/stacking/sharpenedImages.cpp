// Sharpening the raw image of a stack point and writing it beside the raw one.
#include "sharpenedImages.h"

#include "imaging/imageFiles.h"
#include "imaging/sharpening.h"

namespace plenvora {

// Turns a raw stack image into float planes, chooses one sigma from them and sharpens each plane
// with it before saving. The number of planes tells colour from grey: three stand for red, green
// and blue in that order, one for green alone. The sigma must be chosen before WriteSharpenedImage
// is called, which applies it to all channels alike.
std::vector<TFloatPlane> ImageChannels(const TStackImage& image)
{
    std::vector<TFloatPlane> channels;
    if (image.Colour()) {
        channels.push_back(ToFloatPlane(image.red));
        channels.push_back(ToFloatPlane(image.green));
        channels.push_back(ToFloatPlane(image.blue));
    } else {
        channels.push_back(ToFloatPlane(image.green));
    }
    return channels;
}

double SharpeningSigma(TBatchContext& ctx, const std::vector<TFloatPlane>& channels, const std::string& label)
{
    std::string line;
    // Green is at index 1 of three planes but at 0 when alone; the list must not be empty.
    const double sigma = ChooseSigma(channels[channels.size() == 3 ? 1 : 0], SharpenSettingsOf(ctx.options), line);
    ctx.observer.AddLogLine(ctx.recordingName + "   " + label + "   " + line);
    return sigma;
}

void SaveChannels(const std::vector<TFloatPlane>& channels, const std::filesystem::path& path)
{
    const std::string extension = path.extension().string();
    if (extension == ".fits" || extension == ".fit" || extension == ".fts") {
        std::vector<const TFloatPlane*> planes;
        // Only pointers are gathered, so the planes must stay alive until the save returns.
        for (const TFloatPlane& channel : channels) planes.push_back(&channel);
        SaveFitsFloat(planes, path);
        return;
    }
    if (channels.size() == 3) SaveImage(ToImage16(channels[0]), ToImage16(channels[1]), ToImage16(channels[2]), path);
    else SaveImage(ToImage16(channels[0]), path);
}

void WriteSharpenedImage(const ProcessingOptions& options, const std::vector<TFloatPlane>& channels, double sigma,
                         TThreadPool& pool, const std::filesystem::path& path)
{
    const TSharpenSettings settings = SharpenSettingsOf(options);
    std::vector<TFloatPlane> sharpened;
    // The channel order is kept, as SaveChannels tells the colours apart by position.
    for (const TFloatPlane& channel : channels) sharpened.push_back(SharpenPlane(channel, settings, sigma, pool));
    SaveChannels(sharpened, path);
}

}  // namespace plenvora
