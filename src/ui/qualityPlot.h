// The quality plot: each analysed frame's quality against its number (left), and the qualities
// sorted best first with the stack points marked (right). A click picks the frame under it.
#pragma once

#include <QWidget>

#include <optional>
#include <vector>

namespace plenvora {

class TQualityPlot : public QWidget {
    Q_OBJECT
public:
    explicit TQualityPlot(QWidget* parent = nullptr);

    void Clear(int frameCount);             // frame numbers run 0 .. frameCount - 1
    void AddFrame(int frame, int quality);
    void SetCutOffs(std::vector<int> ranks);  // stack points as 0-based places in the sorted curve

    int PointCount() const { return static_cast<int>(points.size()); }
    const std::vector<int>& CutOffs() const { return cutOffs; }
    // The frame drawn nearest to a place in the widget, when the place lies in a panel.
    std::optional<int> FrameAt(QPoint at) const;
    // The centre of a frame's point in the left panel.
    QPoint FramePoint(int frame) const;

    QSize sizeHint() const override { return {560, 150}; }

signals:
    void FrameClicked(int frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct TPoint {
        int frame = 0;
        int quality = 0;
    };
    QRect FramePanel() const;
    QRect SortedPanel() const;
    int Y(const QRect& panel, int quality) const;
    const std::vector<TPoint>& Sorted() const;

    std::vector<TPoint> points;  // in arrival order
    mutable std::vector<TPoint> sorted;
    mutable bool sortedValid = false;
    std::vector<int> cutOffs;
    int frameCount = 0;
    int lowest = 0;
    int highest = 0;
};

}  // namespace plenvora
