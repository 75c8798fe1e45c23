// The main window's preview: the window size, random frames, the optimal size and the reference pick.
#include "mainWindow.h"

#include "alignment/localAlignment.h"
#include "core/limits.h"
#include "ui/optionControls.h"
#include "ui/previewImage.h"
#include "ui/qtText.h"
#include "ui/windowLogic.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace plenvora {

int TForm1::WindowWidth() const { return trackWidth->value() * Limits::ImageSizeStep; }
int TForm1::WindowHeight() const { return trackHeight->value() * Limits::ImageSizeStep; }

void TForm1::WindowSizeChanged()
{
    LayOutPreview();
    ForgetReferencePick();
    ScheduleRefresh();
    lblW->setText(QString::number(WindowWidth()));
    lblH->setText(QString::number(WindowHeight()));
}

// A window past the room is shown scaled down into it. A window larger than the design's gives the
// room its growth, and the preview grows with it as far as the picture allows.
void TForm1::LayOutPreview()
{
    const int width = WindowWidth();
    const int height = WindowHeight();
    const QSize usual(Limits::MaxImageWidth, Limits::MaxImageHeight);
    const QSize room = previewRoom.expandedTo(usual);
    const double grow = std::min(double(room.width()) / usual.width(), double(room.height()) / usual.height());
    const double scale = std::min({grow, double(room.width()) / width, double(room.height()) / height});
    const int shownWidth = static_cast<int>(std::lround(width * scale));
    const int shownHeight = static_cast<int>(std::lround(height * scale));
    Panel1->resize(shownWidth + 2, shownHeight + 2);
    Image1->resize(shownWidth, shownHeight);
    Image1->setScaledContents(shownWidth != width || shownHeight != height);
    const int below = std::max(0, shownHeight - usual.height());
    for (const auto& [control, top] : underPreview) control->move(control->x(), top + below);
    canvas->setFixedSize(WindowWidthForPanel(Panel1->width()), ClientHeight + below);
    content->layout()->activate();  // the scroll range follows at once, not at the next event
    PlaceEdgePieces();
}

// The sliders reach the open recording's frame; the window takes as much of it as the usual range
// allows, or all of it with "Full frame". A position that changes resizes the window.
void TForm1::SizeWindowToFrame()
{
    if (frameWidth <= 0 || frameHeight <= 0) return;
    FitSizeSliders(*this, frameWidth, frameHeight);
    const bool whole = checkFullFrame->isChecked();
    const int width = Limits::ImageSideForFrame(frameWidth, Limits::MinImageWidth, whole ? Limits::MaxFullFrameSide : Limits::MaxImageWidth);
    const int height = Limits::ImageSideForFrame(frameHeight, Limits::MinImageHeight, whole ? Limits::MaxFullFrameSide : Limits::MaxImageHeight);
    trackWidth->setValue(width / Limits::ImageSizeStep);
    trackHeight->setValue(height / Limits::ImageSizeStep);
}

// The rectangle goes back to its default, and with it the prompt that spoke of the old one.
void TForm1::ForgetReferencePick()
{
    engine.state.referenceRect = DefaultReferenceRect(WindowWidth(), WindowHeight());
    engine.state.rectClickState = -2;
    Label17->clear();
}

void TForm1::PlaceEdgePieces()
{
    const int width = canvas->width();
    const int below = canvas->height() - ClientHeight;
    panelRight->move(width - RightPanelWidth, 0);
    Gauge1->setGeometry(0, 628 + below, width, 18);
    Gauge2->setGeometry(0, 646 + below, width, 18);
    StatusBar1->setGeometry(0, 664 + below, width, 20);
}

void TForm1::ScheduleRefresh()
{
    timerTest->start();  // restarting: a run of changes within the delay gives one refresh
}

void TForm1::RefreshTimerFired()
{
    if (BatchRunning()) return;  // it would reset the table the batch walks
    ViewRandomFrame();
}

bool TForm1::PreviewCanStart()
{
    return !BatchRunning() && preview.CanStart();  // a batch owns the frame table
}

void TForm1::ViewRandomFrame()
{
    if (!PreviewCanStart()) return;
    Gauge1->setValue(Gauge1->minimum());
    Gauge2->setValue(Gauge2->minimum());
    const ProcessingOptions options = CaptureOptions();
    const auto shown = preview.ViewRandomFrame(options);
    if (!shown) return;
    SetStatus(0, QStringLiteral("%1 Frames").arg(shown->frames));
    if (shown->analysed && !options.fastAlign) DrawReferenceRect();
}

void TForm1::FindOptimalSize()
{
    if (!PreviewCanStart()) return;
    const auto size = preview.OpenForSizing(CaptureOptions());
    if (!size) return;
    SetStatus(0, QStringLiteral("%1 Frames").arg(size->frames));
    frameWidth = size->width;
    frameHeight = size->height;
    SizeWindowToFrame();
    const ProcessingOptions options = CaptureOptions();
    ApplyImageSize(engine.state, options);
    preview.AnalyseFrame(options, 0);
}

void TForm1::StartReferencePicking()
{
    if (BatchRunning()) return;
    engine.state.rectClickState = -1;
    Label17->setText(Text(PickPrompt(-1)));
}

void TForm1::PreviewPressed(int x, int y)
{
    if (BatchRunning()) return;
    const TPickStep step = PickReferenceCorner(engine.state.rectClickState, engine.state.referenceRect, x, y,
                                               WindowWidth(), WindowHeight());
    if (!step.changed) return;
    engine.state.rectClickState = step.clickState;
    engine.state.referenceRect = step.rect;
    if (step.draw) DrawReferenceRect();
    Label17->setText(Text(PickPrompt(step.clickState)));
}

void TForm1::DrawReferenceRect()
{
    QImage picture = WithReferenceRect(engine.state.previewBitmap, engine.state.referenceRect, WindowWidth(), WindowHeight());
    if (checkMultiPoint->isChecked()) {
        // The preview is 8-bit whatever the recording: its level is that of an AVI frame.
        DrawAlignmentBoxes(picture, engine.state.previewBitmap, PointSettings(CaptureOptions(), TSampleScale(false)));
    }
    ShowPicture(picture);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == scrollArea) {
        // The room is what the scroll area holds beyond the design's fixed parts; never less than usual.
        const int frame = 2 * scrollArea->frameWidth();
        const int results = panelResults->isHidden() ? 0 : panelResults->sizeHint().height();
        const QSize room = QSize(scrollArea->width() - frame - WidePanelMargin - 2,
                                 scrollArea->height() - frame - results - (ClientHeight - Limits::MaxImageHeight))
                               .expandedTo({Limits::MaxImageWidth, Limits::MaxImageHeight});
        if (room != previewRoom) {
            previewRoom = room;
            LayOutPreview();
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == Image1 && Image1->isEnabled()) {
            // Back from the shown picture to window pixels, for a window shown scaled down.
            const QPointF at = static_cast<QMouseEvent*>(event)->position();
            PreviewPressed(static_cast<int>(at.x() * WindowWidth() / Image1->width()),
                           static_cast<int>(at.y() * WindowHeight() / Image1->height()));
            return true;
        }
        if (watched == Label17 && Label17->isEnabled()) {
            StartReferencePicking();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace plenvora
