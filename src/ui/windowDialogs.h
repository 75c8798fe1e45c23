// The dialogs the window opens, as replaceable functions so that tests can answer them.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace plenvora {

struct TWindowDialogs {
    // Existing movies, several at once; empty when cancelled.
    std::function<QStringList(QWidget* parent, const QString& startFolder)> openMovies;
    // A folder; empty when cancelled. The start folder is preselected.
    std::function<QString(QWidget* parent, const QString& title, const QString& startFolder)> chooseFolder;
    // An existing kernel file to read; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& startFolder)> openKernel;
    // A kernel file to write; a name typed without extension gets ".acf"; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& startFolder)> saveKernel;
    // A modal message box with the warning icon; returns when the user has closed it.
    std::function<void(QWidget* parent, const QString& text)> showMessage;
    // A PNG file to write; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& startFolder)> savePicture;
    // Shows a folder in the desktop's file manager; false when none could be started.
    std::function<bool(const QString& folder)> openFolder;
    // A yes/no question; true for yes.
    std::function<bool(QWidget* parent, const QString& question)> confirm;
};

// The desktop's own dialogs.
TWindowDialogs StandardDialogs();

}  // namespace plenvora
