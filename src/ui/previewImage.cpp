// Converting the analysis bitmap for the preview and drawing the reference rectangle over it.
#include "previewImage.h"

#include <QPainter>
#include <QPolygon>

namespace plenvora {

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

}  // namespace plenvora
