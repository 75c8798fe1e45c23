// What the window tests share: a temporary folder, scripted dialogs, the window, and small
// readers of its controls.
#pragma once

#include "support/tempFolder.h"
#include "tools/syntheticPlanet.h"
#include "ui/mainWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QObject>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace plenvora {

// Each test file adds its test object here; the one main runs them all.
using TWindowTestFactory = std::function<std::unique_ptr<QObject>()>;
// Meant to be called while a namespace-scope constant is initialised, as the test files do; the
// int return value gives that constant something to hold. The order of such calls across files is
// not fixed, so a test must not rely on another having run before it.
int RegisterWindowTest(TWindowTestFactory factory);

// Two minutes is a limit, not a delay: the QTRY macros return as soon as their condition holds.
inline constexpr int BatchTimeoutMs = 120000;
inline const QColor Lime(0, 255, 0);
inline const QColor Red(255, 0, 0);

// What the scripted dialogs answer, and what they were asked.
struct TAnswers {
    QStringList movies;
    QString folder;
    QString openKernel;
    QString saveKernel;
    // The answer to every confirm question, whatever it asks, not just the one on closing.
    bool stopOnClose = true;
    std::function<void()> beforeAnswer;  // runs while the question is open
    QString savePicture;
    QStringList openedFolders;
    QStringList messages;
    int questions = 0;
};

inline TWindowConfig ScriptedConfig(const std::filesystem::path& folder, const std::shared_ptr<TAnswers>& answers)
{
    TWindowConfig config;
    config.settingsFile = folder / "Plenvora.ini";
    config.programFolder = folder;
    config.referenceImagePath = folder / "lastReferenceFrame.tif";
    // Each dialog holds its own shared pointer and looks up the answer when it is called, so a
    // test can change answers after the window is built.
    config.dialogs.openMovies = [answers](QWidget*, const QString&) { return answers->movies; };
    config.dialogs.chooseFolder = [answers](QWidget*, const QString&, const QString&) { return answers->folder; };
    config.dialogs.openKernel = [answers](QWidget*, const QString&) { return answers->openKernel; };
    config.dialogs.saveKernel = [answers](QWidget*, const QString&) { return answers->saveKernel; };
    config.dialogs.savePicture = [answers](QWidget*, const QString&) { return answers->savePicture; };
    config.dialogs.openFolder = [answers](const QString& folder) {
        answers->openedFolders.push_back(folder);
        return true;
    };
    config.dialogs.showMessage = [answers](QWidget*, const QString& text) { answers->messages.push_back(text); };
    config.dialogs.confirm = [answers](QWidget*, const QString&) {
        ++answers->questions;
        // Runs before stopOnClose is read, so the callback can still change the answer.
        if (answers->beforeAnswer) answers->beforeAnswer();
        return answers->stopOnClose;
    };
    return config;
}

template <class T>
T* Control(QWidget& window, const char* name)
{
    // The search covers nested children and gives null if either the name or the type does not
    // fit; the throw then names the control.
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    if (!control) throw std::runtime_error(std::string("no control ") + name);
    return control;
}

inline QString Text(QWidget& window, const char* name)
{
    // A label with this name wins; otherwise the name must belong to a line edit, or Control
    // throws.
    if (auto* label = window.findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
    return Control<QLineEdit>(window, name)->text();
}

// The design's controls at their places; the window around them scrolls.
inline QWidget* Canvas(QWidget& window) { return Control<QWidget>(window, "Form1Canvas"); }

inline QColor Background(QWidget* widget) { return widget->palette().color(QPalette::Window); }

inline void Press(QWidget* widget, int x, int y)
{
    // A press without the release that QTest::mouseClick would add. x and y are in the widget's
    // own coordinates.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, y), widget->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// The cast keeps bytes above 7F positive: FF gives 255, where a signed char would turn into a huge
// unsigned number.
inline unsigned Byte(const std::string& bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

inline QString KernelField(int row, int column)
{
    // Row 1, column 3 gives "t13".
    return QStringLiteral("t%1%2").arg(row).arg(column);
}

inline std::vector<QString> ShownKernel(QWidget& window)
{
    // 27 texts: the 25 cells row by row, then scale and offset.
    std::vector<QString> texts;
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            texts.push_back(Control<QLineEdit>(window, KernelField(row, column).toLatin1().constData())->text());
        }
    }
    texts.push_back(Text(window, "tScale"));
    texts.push_back(Text(window, "tOffset"));
    return texts;
}

inline int CountFiles(const std::filesystem::path& folder, const std::string& extension)
{
    int count = 0;
    // Subfolders count too. The iterator throws if the folder is missing, and the extension is
    // compared with its dot.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == extension) ++count;
    }
    return count;
}

// A temporary folder, the window's scripted dialogs and the window itself.
struct TWindowRig {
    TWindowRig() : answers(std::make_shared<TAnswers>()) {}

    TForm1& Open()
    {
        // Later calls use the same folder and answers, so a second window reads the settings the
        // first one wrote. They also destroy the earlier window, leaving references to it
        // dangling.
        window = std::make_unique<TForm1>(ScriptedConfig(temp.Path(), answers));
        return *window;
    }
    // A 160 x 120 movie in its own folder, opened through "1) Open AVI File(s)".
    std::filesystem::path OpenRecording(int frames, const std::string& folderName = "recording", int width = 160, int height = 120)
    {
        const std::filesystem::path folder = temp / folderName;
        std::filesystem::create_directories(folder);
        const std::filesystem::path movie = folder / "planet.avi";
        tools::TPlanetSpec spec;
        spec.width = width;
        spec.height = height;
        spec.frames = frames;
        tools::WritePlanetRecording(movie, spec);
        answers->movies = {QString::fromStdString(movie.string())};
        // Needs a window from Open; the movie list is filled in just before because the click
        // reads it.
        QTest::mouseClick(Control<QPushButton>(*window, "Button2"), Qt::LeftButton);
        return movie;
    }

    // Members are destroyed in reverse order, so the window goes before the folder that holds its
    // files. Keep this order.
    TTempFolder temp;
    std::shared_ptr<TAnswers> answers;
    std::unique_ptr<TForm1> window;
};

// The controls a running batch must not let the user touch.
inline const char* const LockedControls[] = {"checkSaveOrdered", "checkWriteQuality", "checkResample", "panelEdge", "Button3",
                                      "Button2", "TrackBar1", "trackWidth", "trackHeight", "groupEstimator",
                                      "groupReference", "groupOutput", "groupImageSize", "groupCog", "groupKernel",
                                      "Button10", "Button7", "Button8", "Label17", "Image1"};

}  // namespace plenvora
