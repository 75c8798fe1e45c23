// Converting the analysis bitmap for the preview and drawing the reference rectangle over it.
#include "previewImage.h"

#include <QPainter>
#include <QPolygon>

namespace plenvora {

// Turns the analysis bitmap into a QImage that owns its pixels, and paints overlays in the
// bitmap's own pixel coordinates. WithReferenceRect starts from a new conversion each time, so an
// earlier outline does not stay behind, while DrawAlignmentBoxes paints onto the picture it is
// given and adds to what is there.
QImage ToQImage(const TBitmap24& bitmap)
{
    if (bitmap.Empty()) return {};
    // The bitmap's rows are B, G, R bytes without padding; copy() detaches from its buffer.
    return QImage(bitmap.bytes.data(), bitmap.width, bitmap.height, bitmap.width * 3, QImage::Format_BGR888).copy();
}

QImage WithReferenceRect(const TBitmap24& preview, const TRect& rect, int width, int height)
{
    QImage picture = ToQImage(preview);
    if (picture.isNull()) {
        picture = QImage(width, height, QImage::Format_RGB888);
        picture.fill(Qt::black);
    }
    QPainter painter(&picture);
    painter.setPen(QPen(Qt::white, 0));
    const QPolygon outline({QPoint(rect.left, rect.top), QPoint(rect.right, rect.top), QPoint(rect.right, rect.bottom),
                            QPoint(rect.left, rect.bottom), QPoint(rect.left, rect.top)});
    painter.drawPolyline(outline);
    return picture;
}

void DrawAlignmentBoxes(QImage& picture, const TBitmap24& preview, const TPointSettings& settings)
{
    if (preview.Empty() || picture.isNull()) return;
    TCropImage grey;
    grey.Reset(preview.width, preview.height, false);
    for (int y = 0; y < preview.height; ++y) {
        const std::uint8_t* row = preview.Row(y);
        // The middle byte of each B, G, R triple is the green sample: for x = 2 that is byte 7 of
        // the row.
        for (int x = 0; x < preview.width; ++x) grey.Set(y, x, row[3 * x + 1]);
    }
    const TAlignmentPoints points = PlaceAlignmentPoints(grey, settings);
    QPainter painter(&picture);
    painter.setPen(QPen(Qt::yellow, 0));
    const int size = settings.boxSize;
    // drawRect with a thin pen covers one pixel more than the size passed, so a box of 32 spans
    // left to left + 31.
    for (const TAlignmentBox& box : points.boxes) painter.drawRect(box.left, box.top, size - 1, size - 1);
}

}  // namespace plenvora
