// The promises of the readers, checked on one input file.
#include "fuzzChecks.h"

#include "analysis/frameAnalysis.h"
#include "batch/recordingBinding.h"
#include "core/batchContext.h"
#include "core/limits.h"
#include "imaging/imageReaders.h"
#include "persistence/iniFile.h"
#include "persistence/kernelFile.h"
#include "persistence/settings.h"
#include "sources/aviIndex.h"
#include "sources/byteFile.h"
#include "sources/frameSource.h"
#include "sources/serReader.h"
#include "sources/tinyAvi.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace plenvora::fuzz {
namespace {

// Runs each reader on one file and tests its answer against what the file can hold, against a
// second way of reading the same data, or against its own output written and read back. A check
// stops at the first broken promise and returns its text; an empty text means all held, and
// refusing a file is normally an accepted answer. The movie checks build on each other:
// CheckOpenDmlFile tests the index walk and then runs CheckAviFile, which compares both frame
// readers and passes its count of readable frames to CheckAnalysis. Sizes are tested before the
// loops that index by them.
std::string FileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts what the analysis stage reports; shows nothing.
class TCountingObserver : public TBatchObserver {
public:
    void SetLight(TStage, TLight) override {}
    void SetBatchGauge(int, int, int) override {}
    void SetFrameGauge(int, int, int) override {}
    void SetStatus(const std::string&) override {}
    // CheckAnalysis compares this count with the number of unreadable frames, so every log line of
    // the stage counts, whatever it says.
    void AddLogLine(const std::string&) override { ++logLines; }
    void ShowMessage(const std::string&) override {}
    void SetOptionControlsEnabled(bool) override {}
    // Expected once for each frame that was scored.
    void ShowFrameReadouts(int, int, double) override { ++readouts; }
    void ShowPreview(const TBitmap24&) override {}
    std::pair<std::string, std::string> ReadDriftTexts() override { return {"0", "0"}; }
    // Stays false so that nothing asks the analysis to stop early, which would leave the readout
    // count short.
    bool CancelRequested() const override { return false; }

    int logLines = 0;
    int readouts = 0;
};

// The analysis stage over the open movie, as a batch runs it on the smallest window: each frame
// that reads is centred and scored inside the frame; of those that do not, the first is logged and,
// when there are more, one line counts them.
std::string CheckAnalysis(const std::filesystem::path& file, TTinyAvi& avi, int readable, int width, int height)
{
    ProcessingOptions options;
    options.imageWidth = Limits::MinImageWidth;
    options.imageHeight = Limits::MinImageHeight;
    TFrames table;
    TAnalysisState state;
    ApplyImageSize(state, options);
    state.referenceRect = DefaultReferenceRect(options.imageWidth, options.imageHeight);
    TCountingObserver observer;
    TBatchContext ctx(options, table, state, observer);
    // Opens the file a second time, apart from avi, so the stage runs on its own source. The frame
    // counts must agree because avi's count sizes the table and bounds the loop below.
    const auto source = OpenAviFile(file, nullptr);
    if (!source || source->FrameCount() != avi.FrameCount()) return "the frame source does not open the movie alike";
    BindSource(ctx, *source, file.string());
    ResetFrameTable(table, avi.FrameCount());
    AnalyseFrames(ctx);
    if (observer.readouts != readable) return "the analysis did not score every readable frame";
    const int unreadable = avi.FrameCount() - readable;
    // No unreadable frame gives no line, one gives one line, and five still give two: the first
    // frame's own line and the count.
    if (observer.logLines != std::min(unreadable, 2)) return "the analysis did not log the unreadable frames once";
    // Goes over all records, those of unreadable frames included, so what ResetFrameTable and the
    // analysis leave in them must lie in range too.
    for (int n = 0; n < avi.FrameCount(); ++n) {
        const TFrameInformation& record = table.Record(n);
        // Written as a negated conjunction so that a NaN, which fails every comparison, is
        // reported as well. The far edges, width and height themselves, are allowed.
        if (!(record.cogX >= 0 && record.cogX <= width && record.cogY >= 0 && record.cogY <= height)) {
            return "a centre of gravity lies outside its frame";
        }
    }
    return {};
}

}  // namespace

std::string CheckAviFile(const std::filesystem::path& file)
{
    TTinyAvi avi;
    int messages = 0;
    avi.SetMessageSink([&messages](const std::string&) { ++messages; });
    const bool open = avi.Open(file);
    // Tested before the refusal returns, so a movie that does not open is held to the single
    // message too.
    if (messages > 1) return "the format message came more than once";
    if (!open) return {};

    TBitmap24 bitmap;
    std::vector<std::uint8_t> plane;
    int readable = 0;
    int width = 0, height = 0;
    for (int f = 0; f < avi.FrameCount(); ++f) {
        const bool picture = avi.GetFrame(f, bitmap);
        // GetGreyFrame is called even when GetFrame has failed, because the two must agree on
        // unreadable frames as well as on readable ones.
        if (picture != avi.GetGreyFrame(f, plane, width, height)) return "GetFrame and GetGreyFrame disagree on readability";
        if (!picture) continue;
        ++readable;
        const auto columns = static_cast<std::size_t>(width);
        // The pixel loops below index the bitmap and the plane by width and height, so a mismatch
        // has to end the check here.
        if (bitmap.width != width || bitmap.height != height || plane.size() != columns * static_cast<std::size_t>(height)) {
            return "GetFrame and GetGreyFrame disagree on the size";
        }
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = bitmap.Row(y);
            const std::uint8_t* grey = plane.data() + static_cast<std::size_t>(y) * columns;
            for (std::size_t x = 0; x < columns; ++x) {
                // A bitmap pixel is three bytes with green in the middle: the green of column 10
                // is byte 31 of its row.
                if (row[3 * x + 1] != grey[x]) return "the grey plane is not the bitmap's green bytes";
            }
        }
    }
    // Frames count from 0, so FrameCount() is the first number past the end.
    if (avi.GetFrame(-1, bitmap) || avi.GetFrame(avi.FrameCount(), bitmap)) return "a frame past the ends was read";
    // The size handed on is the one the GetGreyFrame calls left in width and height, so it bounds
    // the centres of the whole movie.
    return CheckAnalysis(file, avi, readable, width, height);
}

namespace {

// The frames an index or scan named: whole inside the file, rising, apart, within the limits.
std::string CheckFramePositions(const TAviIndex& index, std::int64_t fileSize)
{
    if (index.movieFrameCount != static_cast<int>(index.framePositions.size())) return "the frame count is not the positions'";
    if (index.movieFrameCount > Limits::MaxRecordingFrames) return "more frames than the limit";
    // The lowest offset at which the next frame may start. Starting at 0, it also turns down a
    // negative first position.
    std::int64_t nextFree = 0;
    for (const std::int64_t position : index.framePositions) {
        if (position < nextFree) return "frames out of order or overlapping";
        // A frame takes the 8 bytes of its chunk header plus its data. With a frame size of 500, a
        // frame at 1000 ends at 1508: the next may start at 1508 but not at 1507, and a file of
        // 1508 bytes just holds it.
        nextFree = position + 8 + index.frameSize;
        if (nextFree > fileSize) return "a frame past the end of the file";
    }
    return {};
}

}  // namespace

std::string CheckOpenDmlFile(const std::filesystem::path& file)
{
    try {
        const TByteFile bytes(file);
        TByteCursor cursor(bytes);
        TAviIndex index;
        const TWalkResult walk = ReadHeaders(cursor, index, nullptr);
        // Positions are tested only for these two outcomes of the walk; the others go straight on
        // to the scan or to CheckAviFile.
        if (walk == TWalkResult::Indexed || walk == TWalkResult::CutIndex) {
            if (std::string broken = CheckFramePositions(index, bytes.Size()); !broken.empty()) return broken;
            // The stated total binds only when there is a super index and the file gave a dmlh
            // count; the optional is tested before it is read.
            if (index.superIndexStart > 0 && index.dmlhFrames && index.movieFrameCount > *index.dmlhFrames) {
                return "more frames than dmlh states";
            }
        }
        // The scan gets the same cursor and index as the walk, so the walk's positions have to be
        // tested before this call. The "scan: " prefix tells which of the two broke the promise.
        if (walk != TWalkResult::Refused && ScanChunks(cursor, index, Limits::MaxScannedFrames)) {
            if (std::string broken = CheckFramePositions(index, bytes.Size()); !broken.empty()) return "scan: " + broken;
        }
    } catch (const TFormatError&) {
        // A file that cannot be walked: the movie's Open must refuse it too, which CheckAviFile sees.
    }
    // Reached after a format error too, so every file also goes through the movie checks.
    return CheckAviFile(file);
}

std::string CheckFitsFile(const std::filesystem::path& file)
{
    TImgWord image;
    // Both start at -1, so a reader that reports success without setting them fails the tests
    // below.
    int width = -1, height = -1;
    if (!ReadFitFile(file, image, &width, &height)) {
        if (image.width != 0 || image.height != 0 || !image.pixels.empty()) return "a refused file left an image";
        return {};
    }
    if (image.width != width || image.height != height) return "the image is not the size the header states";
    // Comes before the casts to size_t, where a negative side would turn into a huge pixel count.
    if (width < 1 || width > Limits::MaxFitsWidth || height < 1) return "the image size is outside the limits";
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::error_code error;
    // At least two bytes of file are required for each pixel: an image of 100 x 50 needs 10,000
    // bytes. This catches a header that states more pixels than there is data for.
    if (image.pixels.size() != pixels || 2 * pixels > std::filesystem::file_size(file, error)) {
        return "the image holds more than the file";
    }
    return {};
}

std::string CheckImageFile(const std::filesystem::path& file, const std::string& which)
{
    // Keeps the memory for one input small. Both limits apply: 2048 x 128 is exactly 262,144
    // pixels and passes, while 513 x 512 is 262,656 and is too many although its sides are short.
    const TImageReadLimits limits{.maxSide = 2048, .maxPixels = 1 << 18};
    TImageFile image;
    std::string reason;
    // Any name other than "tiff" and "png" goes to the FITS reader.
    const bool read = which == "tiff"  ? ReadTiffImage(file, image, &reason, limits)
                      : which == "png" ? ReadPngImage(file, image, &reason, limits)
                                       : ReadFitsImage(file, image, &reason, limits);
    if (!read) {
        // A refusal must leave neither planes nor a bit depth behind, so a caller cannot mistake a
        // half-read file for an image.
        if (!image.channels.empty() || image.bitsPerSample != 0) return "a refused file left an image";
        return reason.empty() ? "a refusal without a reason" : "";
    }
    if (image.channels.size() != 1 && image.channels.size() != 3) return "neither one plane nor three";
    const int width = image.Width(), height = image.Height();
    if (width < 1 || height < 1 || width > limits.maxSide || height > limits.maxSide ||
        std::int64_t{width} * height > limits.maxPixels) {
        return "the image size is outside the limits";
    }
    for (const TFloatPlane& plane : image.channels) {
        // Width() and Height() give one size for the image, so each plane is compared with it, and
        // its sample count with that size.
        if (plane.width != width || plane.height != height || plane.samples.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
            return "the planes differ in size";
        }
        for (const float v : plane.samples) {
            if (!std::isfinite(v)) return "a sample is not finite";
            // Samples of an image with a bit depth of 0 only have to be finite; the range 0..1
            // binds the others.
            if (image.bitsPerSample > 0 && (v < 0.0f || v > 1.0f)) return "a whole-number sample outside 0..1";
        }
    }
    return {};
}

std::string CheckKernelFile(const std::filesystem::path& file, const std::filesystem::path& scratch)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    ConvolutionKernel kernel;
    TKernelFields fields;
    std::string reason;
    const bool read = ReadKernelFile(file, kernel, &fields, &reason);
    // Tests both directions at once: 53 bytes must be refused, and 54 or more must be read
    // whatever they contain.
    if (read != (size >= 54)) return read ? "a short file was read" : "a whole file was refused: " + reason;
    if (!read) return reason.find(file.string()) == std::string::npos ? "the reason does not name the file" : "";

    const std::filesystem::path copy = scratch / "copy.acf";
    if (!WriteKernelFile(copy, kernel, &reason)) return "the kernel could not be written back: " + reason;
    ConvolutionKernel again;
    // The kernel is compared as values and not as file bytes, so the copy may differ from the
    // input file in layout.
    if (!ReadKernelFile(copy, again) || !(again == kernel)) return "the kernel changed when written and read back";
    return {};
}

std::string CheckSettingsFile(const std::filesystem::path& file, const std::filesystem::path& scratch)
{
    const std::string text = FileText(file);
    TIniFile ini = TIniFile::Parse(text);
    // Parses the text the first object would write out, so the loop below compares the file as
    // given with the file as kept.
    const TIniFile kept = TIniFile::Parse(ini.Text());
    for (const char* section : {"Quality", "Output", "Directories"}) {
        for (const char* key : {"gradient", "atFrame1", "avi", ""}) {
            // The defaults mark a missing key: if one side lost a key that the other holds, even
            // with an empty value, the two answers differ. The empty key name is looked up as
            // well.
            if (ini.ReadString(section, key, "\x01") != kept.ReadString(section, key, "\x01") ||
                ini.ReadInteger(section, key, -7) != kept.ReadInteger(section, key, -7)) {
                return "the text as kept reads differently";
            }
        }
    }
    // Up to 64 raw bytes of the input serve as the value, line breaks and control bytes included.
    // The test compares what the object returns before and after a round trip through its text,
    // not with the bytes written.
    ini.WriteString("Directories", "kernel", std::string_view(text).substr(0, 64));
    if (TIniFile::Parse(ini.Text()).ReadString("Directories", "kernel", "\x01") != ini.ReadString("Directories", "kernel", "\x01")) {
        return "a written value reads differently once kept";
    }

    // Both loads get the same folder argument, so a difference between them can only come from the
    // file.
    const TPersistedSettings loaded = LoadSettings(file, scratch / "");
    const std::filesystem::path copy = scratch / "Plenvora.ini";
    // The stream is a temporary that closes at the end of this statement, so the text is on file
    // before SaveSettings opens the copy.
    std::ofstream(copy, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
    std::string reason;
    // Saves over the original text and not into an empty file, so whatever odd lines the input
    // holds are still there when the settings go in.
    if (!SaveSettings(copy, loaded, &reason)) return "the settings could not be saved: " + reason;
    if (!(LoadSettings(copy, scratch / "") == loaded)) return "the saved settings load differently";
    return {};
}

std::string CheckSerFile(const std::filesystem::path& file)
{
    std::string reason;
    const auto source = OpenSerFile(file, {}, reason);
    if (!source) return reason.empty() ? "refused without a reason" : "";
    const int frames = source->FrameCount();
    const int width = source->Width();
    const int height = source->Height();
    // A file that opens must hold at least one frame; an empty recording has to be refused.
    if (frames <= 0 || frames > Limits::MaxRecordingFrames) return "a frame count outside the limits";
    if (width <= 0 || height <= 0 || width > Limits::MaxFrameSide || height > Limits::MaxFrameSide) return "a frame size outside the limits";
    // One byte per pixel is the least a frame can take, so this is a lower bound for every format:
    // ten frames of 640 x 480 need at least 3,072,000 bytes. The product is formed in 64 bits
    // because frames x width x height can exceed an int.
    const std::int64_t frameBytes = std::int64_t{width} * height;
    if (frameBytes * frames > static_cast<std::int64_t>(std::filesystem::file_size(file))) return "more frames than the file holds";
    const auto twin = source->Twin();
    if (!twin) return "no second reader of a file that opened";
    TFramePlane a, b;
    // Both planes ask for the colour samples; they are compared at the end of the loop.
    a.keepColour = b.keepColour = true;
    // Decides which buffers are compared: grey16 and colour16 for 16-bit samples, grey8 and
    // colour8 otherwise.
    const bool wide = source->Format() == TSampleFormat::Grey16;
    const TColourLayout colour = source->Colour();
    // Counts samples and not bytes: RGB has three per pixel, every other layout one, so a 100 x 50
    // frame has 15,000 or 5,000.
    const std::size_t colourSamples = static_cast<std::size_t>(frameBytes) * (colour == TColourLayout::Rgb ? 3 : 1);
    for (int f = 0; f < frames; ++f) {
        if (!source->Read(f, a)) return "a stated frame could not be read";
        if (!twin->Read(f, b)) return "the second reader could not read a frame";
        if (a.width != width || a.height != height) return "a frame of another size than stated";
        const bool same = wide ? a.grey16.pixels == b.grey16.pixels : a.grey8 == b.grey8;
        if (!same) return "the two readers disagree";
        const std::size_t samples = wide ? a.grey16.pixels.size() : a.grey8.size();
        if (samples != static_cast<std::size_t>(frameBytes)) return "a plane of the wrong length";
        // A capture time, when the trailer gives one, is a date of the years 1..9999.
        if (const auto time = source->FrameTime(f)) {
            const std::int64_t ticks = time->time_since_epoch().count();
            // In steps of 100 ns from 1970, the upper bound is the last step of second
            // 253,402,300,799, the end of the year 9999.
            if (ticks < -621'355'968'000'000'000 || ticks > 2'534'023'007'999'999'999) return "a capture time outside the calendar";
        }
        // A source without colour has nothing further to compare, so the colour buffers are not
        // looked at.
        if (colour == TColourLayout::None) continue;
        if ((wide ? a.colour16.size() : a.colour8.size()) != colourSamples) return "colour samples of the wrong length";
        if (wide ? a.colour16 != b.colour16 : a.colour8 != b.colour8) return "the two readers disagree on the colours";
    }
    // Frames count from 0, so the number equal to the frame count is the first one past the end.
    // Plane a may be overwritten here, which is fine after the last comparison.
    if (source->Read(frames, a) || source->Read(-1, a)) return "a frame past either end was read";
    if (source->FrameTime(frames) || source->FrameTime(-1)) return "a capture time of a frame past either end";
    return {};
}

}  // namespace plenvora::fuzz
