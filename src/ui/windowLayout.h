// The window's controls and where they sit; building them connects nothing.
#pragma once

#include <QColor>

#include <array>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStatusBar;
class QTimer;
class QWidget;

namespace plenvora {
class TQualityPlot;
}

namespace plenvora {

// Every control by its design name; Qt parents own them.
struct TWindowControls {
    QPushButton* Button2 = nullptr;
    QPushButton* Button10 = nullptr;
    QPushButton* Button7 = nullptr;
    QCheckBox* checkWriteQuality = nullptr;
    QCheckBox* checkFramesCsv = nullptr;
    QCheckBox* checkResample = nullptr;
    QCheckBox* checkMultiPoint = nullptr;
    QSpinBox* spinMpBoxSize = nullptr;
    QSpinBox* spinMpSpacing = nullptr;
    QCheckBox* checkMpLocalSelect = nullptr;
    QGroupBox* groupCog = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* lblCog = nullptr;
    QGroupBox* groupImageSize = nullptr;
    QSlider* trackWidth = nullptr;
    QSlider* trackHeight = nullptr;
    QCheckBox* checkFullFrame = nullptr;   // the sliders follow the recording's whole frame
    QLabel* lblW = nullptr;
    QLabel* lblH = nullptr;
    QPushButton* Button8 = nullptr;
    QLabel* Label17 = nullptr;
    QGroupBox* groupEstimator = nullptr;
    QRadioButton* radEdge = nullptr;
    QRadioButton* radGrad = nullptr;
    QFrame* panelEdge = nullptr;
    std::array<QCheckBox*, 8> directionBoxes{};  // qLB, qB, qRB, qL, qR, qLO, qO, qRO
    QFrame* panelGradient = nullptr;
    QSpinBox* udGradient = nullptr;
    QLabel* lblGradientSize = nullptr;
    QLabel* Label23 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    std::array<QLabel*, 4> stageLights{};  // lblP1 .. lblP4
    QLabel* Label1 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* lblBrightness = nullptr;
    QLineEdit* eXRotCorr = nullptr;
    QLineEdit* eYRotCorr = nullptr;
    QWidget* panelRight = nullptr;
    QGroupBox* groupOutput = nullptr;
    QRadioButton* radioTIF = nullptr;
    QRadioButton* radioPNG = nullptr;
    QRadioButton* radioFITS = nullptr;
    std::array<QLineEdit*, 4> tSaveF{};
    std::array<QLineEdit*, 4> tSaveP{};
    QCheckBox* checkNormBrightnessStack = nullptr;
    QCheckBox* checkOutputConvolved = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* lblBlend = nullptr;
    QSpinBox* udBlend = nullptr;
    QCheckBox* checkOutputRaw = nullptr;
    QCheckBox* checkColour = nullptr;
    QComboBox* comboBayer = nullptr;   // items in the order of TBayerChoice
    QCheckBox* checkFolders = nullptr;
    QCheckBox* checkSaveOrdered = nullptr;
    QLineEdit* editOutputPrefix = nullptr;
    QGroupBox* groupKernel = nullptr;
    std::array<QLineEdit*, 25> kernelFields{};  // t00 .. t44 row by row
    QLineEdit* tScale = nullptr;
    QLineEdit* tOffset = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button5 = nullptr;
    QGroupBox* groupReference = nullptr;
    QSlider* trackRefCount = nullptr;
    QLabel* Label18 = nullptr;
    QPushButton* Button9 = nullptr;
    QCheckBox* checkRefBlur = nullptr;
    QCheckBox* checkRefFindDivisor = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QProgressBar* Gauge2 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    std::array<QLabel*, 3> statusPanels{};  // the design's two, then time and output folder
    QListWidget* ListBox1 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* btnFindSize = nullptr;
    QCheckBox* checkNormBright = nullptr;
    QGroupBox* groupAlignment = nullptr;
    QCheckBox* checkFastAlign = nullptr;
    QCheckBox* checkDifferenceSort = nullptr;
    QCheckBox* checkSafeBright = nullptr;
    QCheckBox* checkSquaredQuality = nullptr;
    QTimer* timerTest = nullptr;

    // Around the design's controls: the output folder, the result and the quality plot.
    QWidget* panelResults = nullptr;
    QLineEdit* editOutputDirectory = nullptr;  // beside Button4; empty: the first recording's folder
    QPushButton* btnOpenOutput = nullptr;
    QCheckBox* checkShowSharpened = nullptr;
    QSpinBox* spinMemoryLimit = nullptr;    // megabytes; 0: half of the physical memory
    TQualityPlot* plotQuality = nullptr;
    QPushButton* btnSavePlot = nullptr;
    QPushButton* btnSharpening = nullptr;  // shows the Sharpening panel

    QMenuBar* menuBar = nullptr;
    QAction* actionOpenRecordings = nullptr;  // Ctrl+O
    QAction* actionOpenFitsFolder = nullptr;
    QAction* actionOutputFolder = nullptr;
    QAction* actionQuit = nullptr;            // Ctrl+Q
    QAction* actionProcess = nullptr;         // Ctrl+R
    QAction* actionStop = nullptr;            // Esc
    QAction* actionUsage = nullptr;
    QAction* actionAbout = nullptr;
};

inline const QColor LightLime(0, 255, 0);
inline const QColor LightYellow(255, 255, 0);
inline const QColor LightRed(255, 0, 0);

void SetBackground(QWidget* widget, const QColor& colour);

// Builds every control on form at its design place, with its design defaults; the drift field
// shows 0.5 with the user's decimal separator. Connects nothing.
TWindowControls BuildWindowControls(QWidget* form, char decimalSeparator);

// The panel below the design's controls: Button4 (taken over from form) with the output folder
// field, the result and plot controls. Connects nothing.
void BuildResultsPanel(QWidget* parent, TWindowControls& c);

// File, Batch and Help menus with their shortcuts. Connects nothing.
void BuildMenuBar(QWidget* parent, TWindowControls& c);

}  // namespace plenvora
