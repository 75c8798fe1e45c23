// Writing stacked frames again as bitmaps, in rank order.
#include "orderedBitmaps.h"

#include "core/outputNames.h"
#include "imaging/bmpFile.h"
#include "sources/tinyAvi.h"

namespace plenvora {

void SaveFrameBitmap(TBatchContext& ctx, int n, const std::filesystem::path& path)
{
    TBitmap24 bitmap;
    bool read = false;
    if (ctx.folderMode) {
        TImgWord image;
        read = ctx.source.GetFitFrame(ctx.folderIndex, n, image);
        if (read) {
            bitmap.Resize(image.width, image.height);
            for (int y = 0; y < image.height; ++y) {
                const std::uint16_t* in = image.Row(y);
                std::uint8_t* out = bitmap.Row(y);
                for (int x = 0; x < image.width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = static_cast<std::uint8_t>(in[x] >> 8);
            }
        }
    } else {
        read = ctx.source.GetFrame(n, bitmap);
    }
    if (!read) throw TBatchFailure("Frame " + std::to_string(n) + " of " + ctx.recordingName + " could not be read again for its bitmap.");
    SaveBmp(bitmap, path);
}

void SaveOrderedBitmaps(TBatchContext& ctx, const std::filesystem::path& folder, int first, int last)
{
    for (int p = first; p <= last; ++p) {
        const int n = ctx.table.RankedFrame(p);
        SaveFrameBitmap(ctx, n, OrderedBitmapPath(folder, p, n));
    }
}

}  // namespace plenvora
