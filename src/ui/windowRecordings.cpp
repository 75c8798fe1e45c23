// The main window's recordings and kernel files: chosen in dialogs or dropped on the window.
#include "mainWindow.h"

#include "core/outputNames.h"
#include "persistence/kernelFile.h"
#include "sources/folderSeries.h"
#include "sources/recordingChoice.h"
#include "ui/optionControls.h"
#include "ui/qtText.h"
#include "ui/windowLogic.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <optional>

namespace plenvora {

// Takes over a finished choice from any of the three ways to open recordings and clears what the
// last one left on show. Callers run FindOptimalSize afterwards, because it opens the recording
// set here and writes the frame count into a status panel that this method empties.
void TForm1::ApplyChoice(const TRecordingChoice& choice)
{
    settings.lastRecordingDir = choice.lastRecordingDir;
    for (const std::string& line : choice.logLines) AddLogLine(Text(line));
    batchList = choice.batchList;
    preview.SetRecording(choice.currentRecording);
    // Only the fallback: OutputDirectory() prefers the text in editOutputDirectory when there is
    // any.
    outputDirectory = choice.outputDirectory;
    // Nothing of the previous recording may stay on show, even when the window keeps its size.
    ForgetReferencePick();
    ResetFrameTable(engine.table, 0);
    engine.state.previewBitmap = {};
    Image1->clear();
    for (int panel = 0; panel < static_cast<int>(statusPanels.size()); ++panel) SetStatus(panel, {});
    ShowReadouts(0, 0, 0.0);
    ResetProgress();
    // Has to follow the assignment of batchList, which RecordingOpen() reads.
    UpdateRecordingButtons();
}

bool TForm1::RecordingOpen() const
{
    // Either is enough: a filled batch list, or folders held by the source.
    return !batchList.empty() || engine.source.FolderCount() > 0;
}

void TForm1::UpdateRecordingButtons()
{
    if (BatchRunning()) return;  // the batch's end decides
    Button3->setEnabled(RecordingOpen());
    Button1->setEnabled(RecordingOpen());
}

void TForm1::OpenMovies(const std::vector<std::string>& files)
{
    // A cancelled dialog arrives here as an empty list. The test comes before ChooseMovies, which
    // is handed engine.source, so a running batch does not have its source changed.
    if (files.empty() || BatchRunning()) return;
    ApplyChoice(ChooseMovies(engine.source, files));
    FindOptimalSize();
}

void TForm1::OpenSingleFolder(const std::filesystem::path& folder)
{
    if (BatchRunning()) return;
    if (const auto choice = ChooseSingleFolder(engine.source, folder)) {
        ApplyChoice(*choice);
        FindOptimalSize();
    }
    UpdateRecordingButtons();  // a folder without frames leaves none open
}

void TForm1::OpenFolderOfFolders(const std::filesystem::path& folder)
{
    if (BatchRunning()) return;
    if (const auto choice = ChooseFolderOfFolders(engine.source, folder)) {
        ApplyChoice(*choice);
        FindOptimalSize();
    }
    UpdateRecordingButtons();  // a folder without frames leaves none open
}

void TForm1::ChooseMoviesClicked()
{
    const QStringList chosen = config.dialogs.openMovies(this, Text(settings.lastRecordingDir));
    std::vector<std::string> files;
    for (const QString& file : chosen) files.push_back(Std(file));
    OpenMovies(files);
}

void TForm1::ChooseSingleFolderClicked()
{
    const QString folder = config.dialogs.chooseFolder(this, QString(), Text(folderBrowserStart));
    if (folder.isEmpty()) return;
    // Remembered before the folder is opened, so one without frames still becomes the next
    // starting point. Both folder dialogs share this value.
    folderBrowserStart = Std(folder);
    OpenSingleFolder(Std(folder));
}

void TForm1::ChooseFolderOfFoldersClicked()
{
    const QString folder = config.dialogs.chooseFolder(this, QString(), Text(folderBrowserStart));
    if (folder.isEmpty()) return;
    folderBrowserStart = Std(folder);
    OpenFolderOfFolders(Std(folder));
}

void TForm1::ChooseOutputDirectoryClicked()
{
    const QString folder = config.dialogs.chooseFolder(this, QStringLiteral("Select a folder"), Text(OutputDirectory()));
    // Fills the field and nothing else; OutputDirectory() reads it back when the folder is needed.
    // Cancelling keeps the present text.
    if (!folder.isEmpty()) editOutputDirectory->setText(Text(WithTrailingSeparator(Std(folder))));
}

std::string TForm1::OutputDirectory() const
{
    // Trimming makes a field of blanks count as empty, which selects the recording's own folder.
    // Typed text may lack the final separator, so it is added here too.
    const std::string chosen = Std(editOutputDirectory->text().trimmed());
    return chosen.empty() ? outputDirectory : WithTrailingSeparator(chosen);
}

// ---------------------------------------------------------------------------------------------
// Kernel files

void TForm1::LoadKernelClicked()
{
    const std::string path = Std(config.dialogs.openKernel(this, Text(settings.kernelDir)));
    // Cancelling ends quietly, while a wrong extension ends with the message from
    // KernelPathAccepted.
    if (path.empty() || !KernelPathAccepted(path)) return;
    // Asked before anything changes, so a refusal leaves the fields, the kernel and the remembered
    // folder as they were.
    if (kernelEdited && !config.dialogs.confirm(this, QStringLiteral("The kernel fields were edited by hand. Replace them with the file?"))) {
        return;
    }
    settings.kernelDir = FolderPart(path);
    // Starting from the shown fields lets entries that the reading does not reach keep their
    // present text.
    TKernelFields fields = ShownKernelFields(*this);
    const bool loaded = ReadKernelFile(path, outputKernel, &fields);
    ShowKernelFields(*this, fields);  // a short file shows what was read before it ended
    if (loaded) {
        SetStatus(1, Text(path + " 5x5 convolution matrix loaded!"));
        // Set only after a full read: a failed one keeps the earlier default, and hand edits still
        // count as edits.
        settings.defaultKernel = path;
        kernelEdited = false;
    } else {
        SetStatus(1, Text("Error loading 5x5 convolution matrix " + path));
        ShowMessageBox(Text(path + " cannot be read as a 5x5 convolution matrix."));
    }
}

bool TForm1::KernelPathAccepted(const std::string& path)
{
    if (HasKernelExtension(path)) return true;
    ShowMessageBox(Text(path + " is not a kernel file: kernel files end in .acf."));
    return false;
}

void TForm1::SaveKernelClicked()
{
    const std::string path = Std(config.dialogs.saveKernel(this, Text(settings.kernelDir)));
    if (path.empty() || !HasKernelExtension(path)) return;
    // The kernel in use takes the typed fields before the file is written, so it has them even
    // when writing fails. The default path and the edited mark change only on success.
    outputKernel = ReadKernelFields();
    if (WriteKernelFile(path, outputKernel)) {
        settings.defaultKernel = path;
        kernelEdited = false;
        SetStatus(1, QStringLiteral("Plenvora_Kernel.acf 5x5 convolution matrix saved!"));
    } else {
        SetStatus(1, QStringLiteral("Error saving 5x5 convolution matrix to Plenvora_Kernel.acf...!"));
    }
}

void TForm1::LoadReferenceKernelClicked()
{
    const std::string path = Std(config.dialogs.openKernel(this, Text(settings.kernelDir)));
    if (path.empty() || !KernelPathAccepted(path)) return;
    settings.kernelDir = FolderPart(path);
    // No fields are passed, as this kernel is not shown in them; hence no question about hand
    // edits, and kernelEdited stays as it is.
    if (ReadKernelFile(path, referenceKernel)) {
        settings.defaultKernelReference = path;
        SetStatus(1, Text(path + " 5x5 convolution matrix loaded (for reference frame)!"));
    } else {
        SetStatus(1, Text("Error loading 5x5 convolution matrix " + path + " (for reference frame)"));
    }
}

// Recordings and folders dropped on the window.
void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers a drop only after the drag was accepted, so refusing here during a batch also
    // keeps dropEvent from running.
    if (!BatchRunning() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    std::vector<std::string> movies;
    std::optional<std::filesystem::path> folder;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const std::filesystem::path path = Std(url.toLocalFile());
        std::error_code error;
        // The error_code form does not throw: a path that cannot be examined counts as no
        // directory and joins the movies. Of several folders, the last one is kept.
        if (std::filesystem::is_directory(path, error)) folder = path;
        else movies.push_back(path.string());
    }
    event->acceptProposedAction();
    // Files win in a mixed drop, and the folder is then ignored.
    if (!movies.empty()) {
        OpenMovies(movies);
    } else if (folder) {
        // A folder of frames is one recording; a folder of such folders is a batch.
        OpenSingleFolder(*folder);
        if (!RecordingOpen()) OpenFolderOfFolders(*folder);
    }
}

}  // namespace plenvora
