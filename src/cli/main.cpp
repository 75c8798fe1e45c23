// plenvora-cli: the headless batch.
#include "cli/cliObserver.h"
#include "cli/cliOptions.h"
#include "cli/sharpenCommand.h"
#include "batch/batchDriver.h"
#include "core/limits.h"
#include "core/optionTable.h"
#include "core/outputNames.h"
#include "core/outputWarnings.h"
#include "imaging/imageFiles.h"
#include "persistence/appLocation.h"
#include "persistence/kernelFile.h"
#include "persistence/settings.h"
#include "sources/recordingChoice.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <langinfo.h>
#include <locale.h>
#include <thread>

namespace plenvora {
namespace {

// Run points this at its observer before installing the handlers and clears it once RunBatch has
// returned.
std::atomic<TCliObserver*> interruptTarget{nullptr};  // atomics: the signal handler reads them
std::atomic<int> interruptSignal{0};

// The first signal stops the batch at its next checkpoint; the handler resets itself, so a second
// one ends the program at once.
extern "C" void OnInterrupt(int signal)
{
    // Stored before the cancel request, so the number is in place by the time the batch reports
    // Cancelled and Run works out its exit status.
    interruptSignal = signal;
    // The pointer is read once into a local, so the test and the call see the same value even if
    // Run clears it in between.
    if (TCliObserver* target = interruptTarget) target->RequestCancel();
}

void CatchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // The reset is per signal number: after a SIGINT, a first SIGTERM still reaches the handler
    // and replaces the stored number.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// The settings in force as a settings file, then, as comments, the options by their --set names
// where the file has no key of that name.
void PrintSettings(const TPersistedSettings& settings, const ProcessingOptions& options, const TCliRequest& request)
{
    // A separate copy, so the kernel paths from the command line can be laid over it without
    // changing the loaded settings.
    TPersistedSettings effective = CaptureSettings(options, settings);
    std::error_code ignored;
    // Made absolute so that the printed settings still find the kernel from another working
    // directory. With the error_code overload a failure yields an empty path instead of an
    // exception.
    if (request.kernel) effective.defaultKernel = std::filesystem::absolute(*request.kernel, ignored).string();
    if (request.referenceKernel) effective.defaultKernelReference = std::filesystem::absolute(*request.referenceKernel, ignored).string();
    const std::string text = SettingsText(effective);
    std::string rest;
    for (const TOptionEntry& entry : OptionTable()) {
        const std::string key = entry.name + "=";
        // A key counts only at the start of a line, and the first line has no newline before it,
        // hence two tests. With the "=" included, an option "ab" is not taken as present because
        // of a line "abc=1" or "xab=1".
        if (text.rfind(key, 0) == 0 || text.find("\n" + key) != std::string::npos) continue;
        rest += "; " + key + entry.get(options) + "\n";
    }
    // Passed to fputs and not used as a format, since the text can hold paths with percent signs.
    std::fputs(text.c_str(), stdout);
    if (!rest.empty()) std::printf("\n; Options without a key of their own name above (--set NAME=VALUE):\n%s", rest.c_str());
    std::fflush(stdout);
}

// The user's decimal separator, read without changing the program's own locale.
char LocaleDecimalSeparator()
{
    char separator = '.';
    // The empty name selects the locale from the environment. It is a separate object, so number
    // formatting elsewhere keeps its separator; if it cannot be opened, '.' stands.
    if (locale_t locale = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
        const char* radix = ::nl_langinfo_l(RADIXCHAR, locale);
        // The option holds one char, so a radix of several bytes, as some UTF-8 locales have, also
        // leaves '.'. The byte is copied before freelocale because radix may point into the
        // locale's data.
        if (radix && radix[0] != '\0' && radix[1] == '\0') separator = radix[0];
        ::freelocale(locale);
    }
    return separator;
}

// Loads the kernels as the window does at start-up: the reference kernel file into the fields
// (falling back to the fields' kernel), then the output kernel file; the sharpening kernel is
// what the fields show.
void LoadKernels(const TCliRequest& request, const TPersistedSettings& settings, ProcessingOptions& options, bool quiet)
{
    // Shared by both loads below, which is why their order matters: the output kernel starts from
    // whatever the reference load left here.
    TKernelFields fields = KernelToFields(DefaultOutputKernel());
    std::string reason;
    // Returns true when a file was read. A path from the command line wins over the remembered
    // one; with neither, it returns false without a message.
    auto load = [&](const std::optional<std::filesystem::path>& given, const std::string& remembered,
                    ConvolutionKernel& kernel) {
        const std::filesystem::path file = given ? *given : std::filesystem::path(remembered);
        if (file.empty()) return false;
        std::string warning;
        if (ReadKernelFile(file, kernel, &fields, &reason, &warning)) {
            if (!warning.empty()) std::fprintf(stderr, "plenvora-cli: warning: %s\n", warning.c_str());
            return true;
        }
        // A file named on the command line must not be replaced silently, so its failure ends the
        // program; a remembered file that fails merely gives way to the fallback.
        if (given) throw TUsageError(reason);
        if (!quiet) std::fprintf(stderr, "plenvora-cli: %s; the built-in kernel is used\n", reason.c_str());
        return false;
    };
    ConvolutionKernel referenceKernel;
    if (!load(request.referenceKernel, settings.defaultKernelReference, referenceKernel)) {
        // Read through a copy, so this fallback leaves the fields as they were for the output
        // load.
        TKernelFields shown = fields;
        referenceKernel = ReadOutputKernel(shown);
    }
    ConvolutionKernel outputKernel;
    // The result is not tested because the output kernel is taken from the fields below. Without
    // an output file they still show the reference kernel, or the built-in one if that was not
    // read either.
    load(request.kernel, settings.defaultKernel, outputKernel);
    options.referenceKernel = referenceKernel;
    options.outputKernel = ReadOutputKernel(fields);
}

// The batch list and the default output folder; fills the frame source's folder list for FITS.
// skippedFolders: subfolders with FITS frames that the folder limit left out.
std::vector<std::string> ChooseRecordings(const TCliRequest& request, TTinyAvi& source, std::string& outputDirectory,
                                          int& skippedFolders)
{
    // Both folder modes return an empty list, because their recordings live in the source's folder
    // list; only movies are returned by name. Each mode also sets the output directory.
    if (request.fitsSubdirs) {
        if (!std::filesystem::is_directory(*request.fitsSubdirs)) {
            throw TUsageError("--fits-subdirs: " + request.fitsSubdirs->string() + " is not a folder");
        }
        const auto choice = ChooseFolderOfFolders(source, *request.fitsSubdirs);
        if (!choice) throw TUsageError("no subfolder of " + request.fitsSubdirs->string() + " holds FITS frames");
        outputDirectory = choice->outputDirectory;
        skippedFolders = choice->skippedFolders;
        return {};
    }
    if (request.fits) {
        source.ClearFolders();
        for (const auto& folder : request.recordings) {
            if (!std::filesystem::is_directory(folder)) throw TUsageError("--fits: " + folder + " is not a folder");
            // Comparing the count before and after shows whether the folder was taken; an
            // unchanged count is reported as a folder without frames.
            const int before = source.FolderCount();
            source.AddFolder(folder);
            if (source.FolderCount() == before) throw TUsageError("--fits: " + folder + " holds no FITS frames");
        }
        // Trailing slashes go first, because parent_path of "/data/night/" is "/data/night" and
        // the outputs would land inside the recording's folder. Stripped, it gives "/data". The
        // size test in the loop keeps a lone "/" intact. The list must hold at least one folder
        // here.
        std::string first = request.recordings.front();
        while (first.size() > 1 && first.back() == '/') first.pop_back();
        outputDirectory = WithTrailingSeparator(std::filesystem::path(first).parent_path().string());
        return {};
    }
    // Checked before the movies are chosen, so a folder given without --fits gets a message that
    // names the missing option.
    for (const auto& file : request.recordings) {
        if (std::filesystem::is_directory(file)) throw TUsageError(file + " is a folder; FITS folders need --fits");
    }
    const TRecordingChoice choice = ChooseMovies(source, request.recordings);
    outputDirectory = choice.outputDirectory;
    return choice.batchList;
}

// Sizes the analysis window from the frames of the first recording that can be read, as choosing
// recordings does; one that cannot be read changes nothing for the others.
void SizeWindowFromFrames(TEngine& engine, const std::vector<std::string>& batch, ProcessingOptions& options,
                          bool widthGiven, bool heightGiven)
{
    // Given means set with --set: a size from the settings file does not count and is replaced by
    // the one derived from the frames.
    if (widthGiven && heightGiven) return;
    const bool folderMode = engine.FolderSeries();
    const int count = folderMode ? engine.source.FolderCount() : static_cast<int>(batch.size());
    for (int i = 0; i < count; ++i) {
        // In folder mode the batch list is empty and must not be indexed; the index i alone tells
        // BatchEntry which folder is meant.
        const std::string entry = folderMode ? std::string() : batch[static_cast<std::size_t>(i)];
        TFrameSource* recording = OpenRecording(engine, BatchEntry(engine, entry, i), options);
        if (!recording) continue;
        TFramePlane scratch;  // a folder's frame size is known once a frame is read
        if (folderMode && !recording->Read(0, scratch)) continue;
        // A recording that opens but reports no size ends the search, and the options keep the
        // sizes they had.
        if (recording->Width() <= 0 || recording->Height() <= 0) return;
        const int maxWidth = options.fullFrame ? Limits::MaxFullFrameSide : Limits::MaxImageWidth;
        const int maxHeight = options.fullFrame ? Limits::MaxFullFrameSide : Limits::MaxImageHeight;
        // The sides are handled separately, so with just imageWidth given, the height is still
        // derived from the frame.
        if (!widthGiven) options.imageWidth = Limits::ImageSideForFrame(recording->Width(), Limits::MinImageWidth, maxWidth);
        if (!heightGiven) options.imageHeight = Limits::ImageSideForFrame(recording->Height(), Limits::MinImageHeight, maxHeight);
        return;
    }
}

// A reference image path that could never be written is a usage error, found before any frame is read.
void CheckReferenceImagePath(const std::filesystem::path& path)
{
    // With an error_code, a path that does not exist yet counts as no folder and raises no
    // exception.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw TUsageError("--reference-image: " + path.string() + " is a folder");
    if (!HasImageExtension(path)) {
        throw TUsageError("--reference-image: " + path.string() + " does not end in .tif, .tiff, .png or .fits");
    }
}

// One line per stage: its name and seconds, on stderr.
void PrintTimings(const TStageTimes& times)
{
    // Relies on the stages being numbered from 0 to TimedStageCount - 1 without gaps.
    for (int s = 0; s < TimedStageCount; ++s) {
        const auto stage = static_cast<TTimedStage>(s);
        std::fprintf(stderr, "time %-10s %.4f s\n", TimedStageName(stage), times.Of(stage));
    }
}

// The memory the last recording's analysis windows take, per analysed frame.
void PrintWindowStorage(const TFrames& table)
{
    std::size_t bytes = 0;
    int windows = 0;
    for (int n = 0; n < table.frameCount; ++n) {
        const TFrameInformation& record = table.Record(n);
        // Frames without pixels enter neither the sum nor the count, so they do not pull the
        // average down.
        if (!record.HasPixels()) continue;
        bytes += record.cropImage.StorageBytes();
        ++windows;
    }
    // The test also guards the division, which drops the remainder: 100 bytes over 3 windows print
    // as 33.
    if (windows > 0) std::fprintf(stderr, "windows    %d frames, %zu bytes per frame\n", windows, bytes / static_cast<std::size_t>(windows));
}

// The options in force: the settings file's (unless --no-settings), then every --set in order.
void ReadOptions(const TCliRequest& request, ProcessingOptions& options, TPersistedSettings& settings, bool& widthGiven,
                 bool& heightGiven)
{
    // Set first, so a separator that comes with the settings or a --set would replace it.
    options.decimalSeparator = LocaleDecimalSeparator();

    if (!request.noSettings) {
        const std::filesystem::path file = request.settingsFile.value_or(SettingsFilePath(false));
        // A file named with --settings must exist, while a missing one at the usual place simply
        // leaves the defaults.
        if (request.settingsFile && !std::filesystem::is_regular_file(file)) {
            throw TUsageError("--settings: " + file.string() + " is not a readable file");
        }
        if (std::filesystem::is_regular_file(file)) {
            std::string refusal;
            settings = LoadSettings(file, ProgramFolder(), &refusal);
            // An empty refusal means the file was accepted. A refused file is not applied to the
            // options: it ends the program if the user named it, else it is reported and the run
            // goes on.
            if (refusal.empty()) ApplySettings(settings, options);
            else if (request.settingsFile) throw TUsageError("--settings: " + refusal);
            else std::fprintf(stderr, "plenvora-cli: %s; the defaults are used\n", refusal.c_str());
        }
    }
    for (const auto& [name, value] : request.sets) {
        SetOption(options, name, value);
        // Once true, the flag stays true over the remaining --set entries; SizeWindowFromFrames
        // then leaves that side alone.
        widthGiven |= name == "imageWidth";
        heightGiven |= name == "imageHeight";
    }
}

// Returns the exit status; a command line that cannot run leaves as TUsageError for main to
// translate. The steps build on each other: settings before kernels, recordings before window
// size, window size before the reference rectangle, and everything before the batch.
int Run(const std::vector<std::string>& arguments)
{
    // Recognised as the first argument alone and dropped before parsing. A recording of that name
    // can be given as "./sharpen".
    if (!arguments.empty() && arguments[0] == "sharpen") {
        const TCliRequest request = ParseCommandLine(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
        if (request.help) {
            std::fputs(SharpenHelpText().c_str(), stdout);
            return 0;
        }
        ProcessingOptions options;
        TPersistedSettings settings;
        // ReadOptions reports these for the window sizing, which sharpening does not do.
        bool widthGiven = false, heightGiven = false;
        ReadOptions(request, options, settings, widthGiven, heightGiven);
        return RunSharpenCommand(request, options);
    }
    const TCliRequest request = ParseCommandLine(arguments);
    if (request.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (request.version) {
        std::printf("plenvora-cli %s\n", PLENVORA_VERSION);
        return 0;
    }
    ProcessingOptions options;
    TPersistedSettings settings;
    bool widthGiven = false;
    bool heightGiven = false;
    ReadOptions(request, options, settings, widthGiven, heightGiven);
    // Must follow ReadOptions, since the remembered kernel paths come from the settings.
    LoadKernels(request, settings, options, request.quiet);
    // With nothing to process, the settings are printed as read and the program ends. With
    // recordings, printing waits until the output folder and window size are known, and the batch
    // still runs.
    if (request.printSettings && request.recordings.empty() && !request.fitsSubdirs) {
        PrintSettings(settings, options, request);
        return 0;
    }

    for (const std::string& warning : NoOutputWarnings(options)) {
        std::fprintf(stderr, "plenvora-cli: warning: %s\n", warning.c_str());
    }

    TEngine engine;
    TCliObserver observer(stderr, request.quiet, options.xDriftPer1800, options.yDriftPer1800, options.decimalSeparator);
    // The sink holds a reference, so the observer must outlive the batch.
    engine.SetMessageSink([&observer](const std::string& text) { observer.ShowMessage(text); });

    std::string outputDirectory;
    int skippedFolders = 0;
    // Also fills engine.source in folder mode, so it must run before anything that counts or opens
    // recordings.
    const std::vector<std::string> batch = ChooseRecordings(request, engine.source, outputDirectory, skippedFolders);
    if (skippedFolders > 0) {
        std::fprintf(stderr, "plenvora-cli: %d subfolders of %s with FITS frames are skipped: at most %d are processed\n",
                     skippedFolders, request.fitsSubdirs->c_str(), Limits::MaxFolders);
    }
    if (request.outputDir) {
        std::error_code error;
        // The error alone does not decide: what counts is whether a folder is there afterwards, so
        // an existing one is fine.
        std::filesystem::create_directories(*request.outputDir, error);
        if (!std::filesystem::is_directory(*request.outputDir)) {
            // The reason of the call that failed, not of a later look at the path.
            throw TUsageError("--output-dir: " + request.outputDir->string() + " is not a folder that can be made" +
                              (error ? ": " + error.message() : std::string()));
        }
        outputDirectory = WithTrailingSeparator(request.outputDir->string());
    }
    options.outputDirectory = outputDirectory;
    SizeWindowFromFrames(engine, batch, options, widthGiven, heightGiven);
    if (request.printSettings) PrintSettings(settings, options, request);

    // The default rectangle and its check depend on the window size, so both must come after
    // SizeWindowFromFrames.
    const TRect rect = request.referenceRect.value_or(DefaultReferenceRect(options.imageWidth, options.imageHeight));
    if (auto problem = ReferenceRectProblem(rect, options.imageWidth, options.imageHeight)) {
        throw TUsageError("--reference-rect: " + *problem);
    }
    // The gradient estimator has a further condition: the rectangle must also suit blocks of
    // gradientSize.
    if (options.estimator == TEstimator::Gradient) {
        if (auto problem = GradientBlocksProblem(rect, options.gradientSize)) throw TUsageError("--reference-rect: " + *problem);
    }
    const std::filesystem::path referenceImage = request.referenceImage.value_or(ReferenceImagePath(outputDirectory));
    CheckReferenceImagePath(referenceImage);

    // Filled once the options are final; a later change to the local options would not reach the
    // batch.
    TBatchRequest batchRequest;
    batchRequest.options = options;
    batchRequest.recordings = batch;
    batchRequest.referenceRect = rect;
    batchRequest.referenceImagePath = referenceImage;
    // Without a positive thread count, one per hardware thread is used. hardware_concurrency may
    // return 0 when it cannot tell, which max turns into 1.
    batchRequest.threads = request.threads > 0 ? request.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    observer.SetRecordingSizes(RecordingSizes(engine.source, batch));

    // Set before the handlers are installed: a signal caught with no target would cancel nothing
    // and still use up the one graceful stop.
    interruptTarget = &observer;
    CatchInterrupts();
    const TBatchResult result = RunBatch(engine, batchRequest, observer);
    // The handlers stay installed, but the observer is destroyed when Run returns, so a late
    // signal must find null.
    interruptTarget = nullptr;
    observer.Finish(result.status == TBatchStatus::Completed);
    if (request.timings) {
        PrintTimings(result.times);
        PrintWindowStorage(engine.table);
    }

    if (result.status == TBatchStatus::Cancelled) {
        // The batch's own "Stopped" line is the one word; --quiet leaves it to this one.
        if (request.quiet) std::fputs("Stopped\n", stderr);
        // The shell convention for a signal: 130 for SIGINT (2), 143 for SIGTERM (15). A
        // cancellation without a signal gives 1.
        return interruptSignal != 0 ? 128 + interruptSignal : 1;
    }
    if (result.status != TBatchStatus::Completed) {
        std::fprintf(stderr, "plenvora-cli: the batch ended: %s\n", result.message.c_str());
        return 1;
    }
    if (!request.quiet && result.processed > 0) std::printf("Outputs written to %s\n", outputDirectory.c_str());
    // From here on the batch has completed; shortfalls are each reported and raise the status to 1
    // without hiding one another. With 2 skipped and 3 processed, the line reads "2 of 5".
    int status = 0;
    if (result.skipped > 0) {
        std::fprintf(stderr, "plenvora-cli: %d of %d recordings could not be processed\n", result.skipped,
                     result.skipped + result.processed);
        status = 1;
    }
    if (result.unwritten > 0) {
        std::fprintf(stderr, "plenvora-cli: %d outputs could not be written\n", result.unwritten);
        status = 1;
    }
    // Already reported before the batch, so just the status changes here.
    if (skippedFolders > 0) status = 1;
    return status;
}

}  // namespace
}  // namespace plenvora

int main(int argc, char** argv)
{
    try {
        return plenvora::Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const plenvora::TUsageError& error) {
        // Handlers are tried in order, so this one stands before std::exception to keep status 2
        // for usage errors apart from 1 for other failures.
        std::fprintf(stderr, "plenvora-cli: %s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "plenvora-cli: %s\n", error.what());
        return 1;
    }
}
