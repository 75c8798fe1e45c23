// The quality plot, painted.
#include "qualityPlot.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace plenvora {
namespace {

// Plots the frame qualities twice: by frame number on the left, and best first on the right with
// dashed lines at the cut-offs. AddFrame collects points in arrival order and widens the quality
// range that both panels share, so a new extreme moves earlier points at the next repaint. The
// sorted copy is rebuilt only when it is asked for after a change. Painting and hit-testing use
// the same panel rectangles and the same Scale, so a click leads back to what was drawn.
constexpr int Margin = 6;
constexpr int CaptionHeight = 14;

// value of 0..range as a place of 0..length, to the nearest.
int Scale(int value, int range, int length)
{
    // Adding range before dividing by twice the range rounds halves up: value 1 of range 4 over
    // length 10 is (20 + 4) / 8 = 3. A range of 0, as when all qualities are equal, gives 0
    // instead of a division by zero.
    if (range <= 0) return 0;
    return static_cast<int>((2LL * value * length + range) / (2LL * range));
}

}  // namespace

TQualityPlot::TQualityPlot(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(300, 110);
    setCursor(Qt::PointingHandCursor);
}

void TQualityPlot::Clear(int frames)
{
    points.clear();
    cutOffs.clear();
    sortedValid = false;
    frameCount = std::max(frames, 0);
    lowest = highest = 0;
    update();
}

void TQualityPlot::AddFrame(int frame, int quality)
{
    // The first point sets both ends, so the zeros left by Clear do not stretch the range.
    if (points.empty()) lowest = highest = quality;
    lowest = std::min(lowest, quality);
    highest = std::max(highest, quality);
    // A frame past the announced count widens the axis: after Clear(100), frame 120 makes it 121.
    frameCount = std::max(frameCount, frame + 1);
    points.push_back({frame, quality});
    sortedValid = false;
    update();
}

void TQualityPlot::SetCutOffs(std::vector<int> ranks)
{
    cutOffs = std::move(ranks);
    update();
}

const std::vector<TQualityPlot::TPoint>& TQualityPlot::Sorted() const
{
    if (!sortedValid) {
        sorted = points;
        // The stable sort keeps frames of equal quality in arrival order.
        std::stable_sort(sorted.begin(), sorted.end(), [](const TPoint& a, const TPoint& b) { return a.quality > b.quality; });
        sortedValid = true;
    }
    return sorted;
}

QRect TQualityPlot::FramePanel() const
{
    const int half = width() / 2;
    // In a widget 560 wide, half is 280 and this panel covers x = 6 to 273; the sorted one starts
    // at 286.
    return QRect(Margin, Margin + CaptionHeight, half - 2 * Margin, height() - 2 * Margin - CaptionHeight);
}

QRect TQualityPlot::SortedPanel() const
{
    const int half = width() / 2;
    return QRect(half + Margin, Margin + CaptionHeight, width() - half - 2 * Margin, height() - 2 * Margin - CaptionHeight);
}

int TQualityPlot::Y(const QRect& panel, int quality) const
{
    // Screen y grows downwards, so the lowest quality lies on the panel's bottom row and the
    // highest on its top row.
    return panel.bottom() - Scale(quality - lowest, highest - lowest, panel.height() - 1);
}

QPoint TQualityPlot::FramePoint(int frame) const
{
    const QRect panel = FramePanel();
    for (const TPoint& point : points) {
        if (point.frame == frame) return {panel.left() + Scale(frame, std::max(frameCount - 1, 1), panel.width() - 1), Y(panel, point.quality)};
    }
    return {};
}

std::optional<int> TQualityPlot::FrameAt(QPoint at) const
{
    if (points.empty()) return std::nullopt;
    const QRect left = FramePanel();
    const QRect right = SortedPanel();
    // The margin around a panel counts as part of it, so points on the edge are easy to hit; the
    // clamp below brings such a place back inside.
    if (left.adjusted(-Margin, -Margin, Margin, Margin).contains(at)) {
        // Scale runs backwards here, from pixels to frame numbers. That frame may not have been
        // added, so the nearest one is taken, and the first to arrive wins a tie. The height of
        // the click does not matter.
        const int wanted = Scale(std::clamp(at.x() - left.left(), 0, left.width() - 1), left.width() - 1, std::max(frameCount - 1, 1));
        const auto nearest = std::min_element(points.begin(), points.end(), [wanted](const TPoint& a, const TPoint& b) {
            return std::abs(a.frame - wanted) < std::abs(b.frame - wanted);
        });
        return nearest->frame;
    }
    if (right.adjusted(-Margin, -Margin, Margin, Margin).contains(at)) {
        const std::vector<TPoint>& order = Sorted();
        const int rank = Scale(std::clamp(at.x() - right.left(), 0, right.width() - 1), right.width() - 1,
                               static_cast<int>(order.size()) - 1);
        return order[static_cast<std::size_t>(rank)].frame;
    }
    return std::nullopt;
}

void TQualityPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QRect left = FramePanel();
    const QRect right = SortedPanel();
    painter.setPen(Qt::black);
    painter.drawText(QRect(left.left(), Margin, left.width(), CaptionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Quality by frame"));
    painter.drawText(QRect(right.left(), Margin, right.width(), CaptionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Sorted, stack points marked"));
    painter.setPen(Qt::gray);
    painter.drawRect(left);
    painter.drawRect(right);
    if (points.empty()) return;

    painter.setPen(QColor(0, 90, 200));
    for (const TPoint& point : points) {
        const int x = left.left() + Scale(point.frame, std::max(frameCount - 1, 1), left.width() - 1);
        painter.drawPoint(x, Y(left, point.quality));
        painter.drawPoint(x + 1, Y(left, point.quality));
    }
    const std::vector<TPoint>& order = Sorted();
    // At least 1, so that a single point is still scaled, to the left edge.
    const int last = std::max(static_cast<int>(order.size()) - 1, 1);
    QPoint previous;
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        const QPoint here(right.left() + Scale(static_cast<int>(rank), last, right.width() - 1), Y(right, order[rank].quality));
        if (rank > 0) painter.drawLine(previous, here);
        previous = here;
    }
    painter.setPen(QPen(QColor(200, 40, 40), 1, Qt::DashLine));
    for (int rank : cutOffs) {
        // A rank may lie beyond the points received so far; its line is left out until the curve
        // is long enough.
        if (rank < 0 || rank >= static_cast<int>(order.size())) continue;
        const int x = right.left() + Scale(rank, last, right.width() - 1);
        painter.drawLine(x, right.top(), x, right.bottom());
    }
}

void TQualityPlot::mousePressEvent(QMouseEvent* event)
{
    if (const auto frame = FrameAt(event->position().toPoint())) emit FrameClicked(*frame);
}

}  // namespace plenvora
