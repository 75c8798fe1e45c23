// The desktop dialogs behind the window's buttons.
#include "windowDialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace plenvora {
namespace {

// Fills a table of callables with Qt dialogs. StandardDialogs only builds that table; a dialog
// opens when its entry is called, and no state is kept between calls. The pickers pass their start
// folder through StartIn and report a cancel as an empty string or list, so callers test for empty
// and need no separate flag. Both kernel entries share one file filter, so loading and saving
// offer the same files.
const QString KernelFilter = QStringLiteral("Photoshop Custom Filter (.acf) (*.acf)");

// The folder a dialog starts in: the current folder when the given one does not exist.
QString StartIn(const QString& folder)
{
    // The empty test is needed because QDir reads an empty path as the current directory, which
    // exists.
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QDir::currentPath();
}

}  // namespace

TWindowDialogs StandardDialogs()
{
    TWindowDialogs dialogs;
    dialogs.openMovies = [](QWidget* parent, const QString& startFolder) {
        return QFileDialog::getOpenFileNames(parent, QString(), StartIn(startFolder),
                                             QStringLiteral("AVI Video Bestanden (*.avi)"));
    };
    dialogs.chooseFolder = [](QWidget* parent, const QString& title, const QString& startFolder) {
        return QFileDialog::getExistingDirectory(parent, title, StartIn(startFolder));
    };
    dialogs.openKernel = [](QWidget* parent, const QString& startFolder) {
        return QFileDialog::getOpenFileName(parent, QString(), StartIn(startFolder), KernelFilter);
    };
    dialogs.saveKernel = [](QWidget* parent, const QString& startFolder) {
        // A dialog object instead of the static helper, since the default suffix is set on the
        // object: "soft" comes back as "soft.acf".
        QFileDialog dialog(parent, QString(), StartIn(startFolder), KernelFilter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("acf"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().constFirst();
    };
    dialogs.showMessage = [](QWidget* parent, const QString& text) {
        QMessageBox::warning(parent, QStringLiteral("Plenvora!"), text);
    };
    dialogs.savePicture = [](QWidget* parent, const QString& startFolder) {
        QFileDialog dialog(parent, QString(), StartIn(startFolder), QStringLiteral("PNG image (*.png)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("png"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().constFirst();
    };
    dialogs.openFolder = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    dialogs.confirm = [](QWidget* parent, const QString& question) {
        // Closing the box without choosing counts as no.
        return QMessageBox::question(parent, QStringLiteral("Plenvora!"), question) == QMessageBox::Yes;
    };
    return dialogs;
}

}  // namespace plenvora
