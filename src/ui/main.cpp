// plenvora: the desktop program. --version prints the version. Hidden options for demonstrations:
// --open MOVIE, --run, --screenshot FILE (saved once the batch has ended; the program then quits).
#include "ui/mainWindow.h"

#include <QApplication>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace {

// Starts the window and plays an optional script given on the command line. The arguments are
// parsed into a small record before the window exists, and the scripted steps run from the event
// loop once it is going: open movies, start the batch, take the screenshot, quit.
struct TScript {
    std::vector<std::string> movies;
    bool run = false;
    QString screenshot;
};

TScript ParseScript(const QStringList& arguments)
{
    TScript script;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The value is consumed with its option, so "--open --run" opens a movie called "--run".
        // An option that lacks its value at the end of the line is ignored. Repeated --open
        // options add up, while the last --screenshot wins.
        if (argument == QLatin1String("--open") && i + 1 < arguments.size()) script.movies.push_back(arguments[++i].toStdString());
        else if (argument == QLatin1String("--run")) script.run = true;
        else if (argument == QLatin1String("--screenshot") && i + 1 < arguments.size()) script.screenshot = arguments[++i];
    }
    return script;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plenvora!"));
    // Answered once Qt has started, so that it also shows that the program's libraries load.
    if (QApplication::arguments().contains(QStringLiteral("--version"))) {
        std::printf("plenvora %s\n", PLENVORA_VERSION);
        return 0;
    }
    const TScript script = ParseScript(QApplication::arguments());

    plenvora::TForm1 window;
    // Without a primary screen the window keeps its default position.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
    window.show();

    // The references stay valid because window and script live in main until the event loop has
    // returned.
    auto grab = [&window, &script] {
        if (!window.grab().save(script.screenshot)) std::fprintf(stderr, "plenvora: cannot write %s\n", qPrintable(script.screenshot));
        QApplication::quit();
    };
    // A zero delay defers the script until exec below handles events.
    QTimer::singleShot(0, &window, [&window, &script, grab] {
        if (!script.movies.empty()) {
            window.OpenMovies(script.movies);
            window.ViewRandomFrame();
        }
        if (script.run) {
            if (!script.screenshot.isEmpty()) {
                // Connected before StartBatch, so that even a batch that ends at once is noticed.
                QObject::connect(&window, &plenvora::TForm1::BatchFinished, &window, [grab] { QTimer::singleShot(200, grab); });
            }
            window.StartBatch();
        } else if (!script.screenshot.isEmpty()) {
            // Without --run no batch end will come, so a timer triggers the picture.
            QTimer::singleShot(500, &window, grab);
        }
    });
    return QApplication::exec();
}
