// Writing stacked frames again as bitmaps, in rank order.
#include "orderedBitmaps.h"

#include "core/outputNames.h"
#include "imaging/bmpFile.h"
#include "sources/frameSource.h"

namespace plenvora {

// Turns each rank into its source frame number through the table, reads that picture from the
// recording again and writes it out, so one bitmap is held at a time.
void SaveFrameBitmap(TBatchContext& ctx, int n, const std::filesystem::path& path)
{
    TBitmap24 bitmap;
    const bool read = ctx.Recording().ReadPicture(n, bitmap);
    if (!read) throw TBatchFailure("Frame " + std::to_string(n) + " of " + ctx.recordingName + " could not be read again for its bitmap.");
    SaveBmp(bitmap, path);
}

void SaveOrderedBitmaps(TBatchContext& ctx, const std::filesystem::path& folder, int first, int last)
{
    // Both ends are included; a failing frame ends the loop, leaving earlier files in place.
    for (int p = first; p <= last; ++p) {
        const int n = ctx.table.RankedFrame(p);
        SaveFrameBitmap(ctx, n, OrderedBitmapPath(folder, p, n));
    }
}

}  // namespace plenvora
