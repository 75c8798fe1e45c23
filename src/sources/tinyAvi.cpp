// The frame source: AVI movie frames by index, and the FITS folder list.
#include "tinyAvi.h"

#include "aviChunks.h"
#include "aviIndex.h"
#include "byteFile.h"
#include "core/limits.h"
#include "folderSeries.h"
#include "openDmlIndex.h"
#include "wordSamples.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace plenvora {
namespace {

// Reads frames of uncompressed AVI movies by index, and keeps a separate list of FITS folders
// whose files are read by folder and frame number. Open fills the index from the headers, or from
// a scan of the chunks, and keeps the file open. GetFrame, GetGreyFrame and GetWordFrame then go
// through ReadFrame, which loads one chunk into a shared buffer and describes its rows in a
// TFrameLayout, from which each makes its own kind of picture. The folder methods need no open
// movie, but GetFitFrame writes to the same source size and failure text as the movie side.
constexpr char FormatMessage[] = "Invalid movie format; only Y8, Y16 and windows bitmap movies are supported!";
constexpr int MostRiffListsCounted = 100000;  // for the log; 1 GiB lists would make 100 TB

// The count picks singular or plural: 1 gives "1 frame recovered", 12 gives "12 frames recovered".
std::string RecoveredMessage(int frames)
{
    return "The movie's frame index is missing or damaged; " + std::to_string(frames) +
           (frames == 1 ? " frame" : " frames") + " recovered by scanning the movie.";
}

// Where a frame's rows lie in the frame buffer and how its grey byte is found in a pixel.
struct TFrameLayout {
    int width = 0;
    int height = 0;
    std::int64_t stride = 0;        // bytes from one stored row to the next
    int pixelBytes = 1;             // 1 8-bit grey, 3 blue-green-red, 2 16-bit little-endian
    // Index of the byte within one pixel. A 16-bit sample 0x1234 is stored as 34 12, so byte 1
    // yields 0x12.
    int greyByte = 0;               // green of a 24-bit pixel, high byte of a 16-bit one
    bool bottomUp = false;          // stored row i is picture row height - 1 - i
    // Points into the frame buffer and is not owned; the next ReadFrame overwrites or replaces
    // what it refers to.
    const std::uint8_t* data = nullptr;

    // Takes a picture row counted from the top. With height 480 and bottomUp, y = 0 gives stored
    // row 479 and y = 479 gives stored row 0. The product is 64-bit because stride is.
    const std::uint8_t* Row(int y) const { return data + (bottomUp ? height - 1 - y : y) * stride; }
};

}  // namespace

struct TTinyAvi::TImpl {
    std::vector<TImgFolder> folders;
    TByteFile movie;
    bool isOpen = false;
    std::string fileName;
    TAviIndex index;
    std::unique_ptr<std::uint8_t[]> frameBuffer;  // chunk header + one frame; made at the first read
    // Grows when a movie needs more and never shrinks, so it may exceed the current frame's size.
    std::size_t frameBufferBytes = 0;
    // Set by a successful Open and also handed to ReadFitFile by GetFitFrame, so the size reported
    // follows whichever was read last.
    int sourceWidth = 0;
    int sourceHeight = 0;
    std::function<void(const std::string&)> messageSink;
    std::string failure;  // why the last Open or frame read failed

    // Reads into the frame buffer.
    bool ReadFrame(int frame, TFrameLayout& layout);
    // Returns false in every case, so a caller can record the reason and leave in one statement.
    bool Fail(std::string why)
    {
        failure = std::move(why);
        return false;
    }
};

// Reads the frame's chunk with one positioned read. Every way a frame can fail to match its index
// and stream format gives false, so no caller analyses stale buffer bytes as a picture.
bool TTinyAvi::TImpl::ReadFrame(int frame, TFrameLayout& layout)
{
    if (!isOpen || frame < 0 || frame >= index.movieFrameCount) return Fail("no such frame");
    const std::int64_t needed = index.PictureBytes();
    // A negative PictureBytes is refused here too, before any size is used for an allocation.
    if (needed < 0 || index.frameSize > static_cast<std::int64_t>(Limits::FrameBufferBytes)) return Fail("too large");
    // A chunk larger than its picture is accepted; only the picture's rows are used later.
    if (index.frameSize < needed) return Fail("the frame chunk is smaller than its picture");
    layout.stride = index.RowStride();
    layout.pixelBytes = index.frameKind == TFrameKind::Bitmap24 ? 3 : index.frameKind == TFrameKind::Grey16 ? 2 : 1;
    // Byte 1 serves two kinds: green in a blue-green-red pixel, and the high byte of a
    // little-endian 16-bit sample.
    layout.greyByte = index.frameKind == TFrameKind::Grey8 ? 0 : 1;

    const std::int64_t position = index.FramePosition(frame);
    if (position > Limits::MaxFilePosition) return Fail("beyond the largest file position read");
    // Header and picture are fetched together, so a frameSize of 307200 asks for 307208 bytes.
    const auto wanted = static_cast<std::size_t>(ChunkHeaderBytes + index.frameSize);
    // Sized for this movie's frames: the limit allows 100 MB, most movies need a few.
    if (frameBufferBytes < wanted) {
        // The new buffer is left uninitialised, which is why a short read below must fail rather
        // than pass on its contents.
        frameBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
        frameBufferBytes = wanted;
    }
    std::uint8_t* const buffer = frameBuffer.get();
    try {
        if (movie.ReadAt(position, buffer, wanted) != wanted) return Fail("the file ends inside the frame");
    } catch (const TFormatError& error) {
        // Turns the reader's exception into an ordinary failure, so callers of the frame methods
        // only have to test the result.
        return Fail(error.what());
    }
    // Stream 0's video chunk of the frame's size, or no frame: an index entry may name any chunk.
    if (!IsFrameChunk(U32LE(buffer))) return Fail("another stream's chunk where the index puts a frame");
    // Every frame must have the one size the index holds for the movie. A dropped frame stored as
    // an empty chunk has size 0 and is therefore refused.
    if (U32LE(buffer + 4) != index.frameSize) return Fail("the frame chunk's size does not match the format");

    layout.width = index.formatWidth;
    layout.height = index.formatHeight;
    // Only 24-bit movies can be bottom-up here; grey rows are taken in stored order.
    layout.bottomUp = index.frameKind == TFrameKind::Bitmap24 && !index.topDown;
    layout.data = buffer + ChunkHeaderBytes;
    return true;
}

// Constructor and destructor are defined here because TImpl is complete only in this file, and
// unique_ptr needs the full type to delete it.
TTinyAvi::TTinyAvi() : impl(std::make_unique<TImpl>()) {}
TTinyAvi::~TTinyAvi() = default;

void TTinyAvi::SetMessageSink(std::function<void(const std::string&)> sink) { impl->messageSink = std::move(sink); }

// Tries the movie's own index first and scans the chunks when that is absent, damaged or cut
// short. The file is a local until frames are known to exist, so a movie that is refused never
// becomes the open one.
bool TTinyAvi::Open(const std::filesystem::path& path)
{
    Close();
    // Clears the frame count, refusal text and format of the previous movie, which the getters
    // read straight from the index.
    impl->index = TAviIndex{};
    impl->fileName = path.string();
    impl->failure.clear();
    const auto tell = [this](const std::string& text) {
        // The sink is optional, and calling an empty std::function would throw.
        if (impl->messageSink) impl->messageSink(text);
    };
    // Shared with the lambda below: it limits the format message to one per Open and suppresses
    // the longer refusal message once the short one has gone out.
    bool handlerShown = false;
    const auto unknownHandler = [&tell, &handlerShown] {
        if (handlerShown) return;
        handlerShown = true;
        tell(FormatMessage);
    };
    // Held back until the try block is over, so that an exception after a successful scan cancels
    // the news of recovered frames.
    std::string message;
    try {
        TByteFile file(path);
        TAviIndex& index = impl->index;
        TByteCursor cursor(file);
        const TWalkResult walk = ReadHeaders(cursor, index, unknownHandler);
        bool indexed = walk == TWalkResult::Indexed;
        if (walk == TWalkResult::CutIndex) {
            // An index cut short may name fewer frames than the file still holds whole.
            TAviIndex scanned = index;
            // The cut index stays usable even if the scan fails. The scan works on a copy, which
            // replaces the original only when it finds more: 900 indexed against 950 scanned takes
            // the scan, 900 against 900 keeps the index.
            indexed = true;
            if (ScanChunks(cursor, scanned, Limits::MaxScannedFrames) && scanned.movieFrameCount > index.movieFrameCount) {
                index = std::move(scanned);
                message = RecoveredMessage(index.movieFrameCount);
            }
        } else if (walk == TWalkResult::NoIndex || walk == TWalkResult::Failed) {
            // With no usable index there is nothing to preserve, so the scan fills the index
            // directly and its result decides whether the movie opens.
            indexed = ScanChunks(cursor, index, Limits::MaxScannedFrames);
            if (indexed) message = RecoveredMessage(index.movieFrameCount);
        } else if (walk == TWalkResult::Refused && !handlerShown) {
            message = "Invalid movie format (" + index.refusal + "); only Y8, Y16 and windows bitmap movies are supported!";
        }
        if (indexed && index.movieFrameCount > 0) {
            // Must come before the move below, because the cursor was built on the local file.
            if (index.openDml) index.riffLists = CountRiffLists(cursor, MostRiffListsCounted);
            impl->movie = std::move(file);
            impl->isOpen = true;
        } else {
            impl->Fail(walk == TWalkResult::Refused ? index.refusal
                       : indexed                     ? "no frames"
                                                     : "neither an index nor frames found");
        }
    } catch (const TFormatError& error) {
        impl->isOpen = false;
        impl->Fail(error.what());
        message.clear();
    }
    if (!message.empty()) tell(message);
    // A movie that did not open has no frames, whatever its headers claimed.
    if (!impl->isOpen) impl->index.movieFrameCount = 0;
    if (impl->isOpen) {
        // These are the main header's dimensions, while delivered frames take theirs from the
        // stream format. Size buffers by what the frame methods return.
        impl->sourceWidth = static_cast<int>(impl->index.mainWidth);
        impl->sourceHeight = static_cast<int>(impl->index.mainHeight);
    }
    return impl->isOpen;
}

// Clears the flag before closing the file, so ReadFrame refuses from then on. The frame buffer is
// kept for the next movie.
bool TTinyAvi::Close()
{
    impl->isOpen = false;
    return impl->movie.Close();
}

const std::string& TTinyAvi::Failure() const { return impl->failure; }

const std::string& TTinyAvi::RefusalReason() const { return impl->index.refusal; }
std::string TTinyAvi::FileName() const { return impl->isOpen ? impl->fileName : std::string(); }
int TTinyAvi::FrameCount() const { return impl->index.movieFrameCount; }
int TTinyAvi::FrameWidth() const { return impl->sourceWidth; }
int TTinyAvi::FrameHeight() const { return impl->sourceHeight; }
TFrameKind TTinyAvi::FrameKind() const { return impl->index.frameKind; }
bool TTinyAvi::IsOpenDml() const { return impl->index.openDml; }
int TTinyAvi::RiffCount() const { return impl->index.riffLists; }

std::int64_t TTinyAvi::FramePosition(int index) const
{
    if (!impl->isOpen || index < 0 || index >= impl->index.movieFrameCount) return -1;
    return impl->index.FramePosition(index);
}

bool TTinyAvi::GetFrame(int index, TBitmap24& bitmap)
{
    TFrameLayout layout;
    if (!impl->ReadFrame(index, layout)) return false;
    // A bitmap that already fits is reused without a resize, which matters when a caller reads
    // many frames into the same one.
    if (bitmap.width != layout.width || bitmap.height != layout.height ||
        bitmap.bytes.size() != static_cast<std::size_t>(layout.width) * layout.height * 3) {
        bitmap.Resize(layout.width, layout.height);
    }
    for (int y = 0; y < layout.height; ++y) {
        const std::uint8_t* source = layout.Row(y);
        std::uint8_t* target = bitmap.Row(y);
        if (layout.pixelBytes == 3) {
            // Copies the picture bytes alone; any padding up to the stride stays behind.
            std::memcpy(target, source, static_cast<std::size_t>(layout.width) * 3);
            continue;
        }
        for (int x = 0; x < layout.width; ++x) {
            // Reached for grey kinds only: it reads source[x] for 8-bit and source[2 * x + 1] for
            // 16-bit.
            const std::uint8_t grey = source[x * layout.pixelBytes + layout.greyByte];
            target[3 * x] = grey;
            target[3 * x + 1] = grey;
            target[3 * x + 2] = grey;
        }
    }
    return true;
}

namespace {

// The layout's grey values into a width x height plane, top row first.
void CopyGrey(const TFrameLayout& layout, std::uint8_t* plane)
{
    for (int y = 0; y < layout.height; ++y) {
        const std::uint8_t* source = layout.Row(y);
        std::uint8_t* target = plane + static_cast<std::size_t>(y) * layout.width;
        if (layout.pixelBytes == 1) {
            std::memcpy(target, source, static_cast<std::size_t>(layout.width));
            continue;
        }
        for (int x = 0; x < layout.width; ++x) target[x] = source[x * layout.pixelBytes + layout.greyByte];
    }
}

}  // namespace

// The outputs are touched only after the frame was read, so a failure leaves the caller's plane
// and size as they were.
bool TTinyAvi::GetGreyFrame(int index, std::vector<std::uint8_t>& plane, int& width, int& height)
{
    TFrameLayout layout;
    if (!impl->ReadFrame(index, layout)) return false;
    width = layout.width;
    height = layout.height;
    plane.resize(static_cast<std::size_t>(width) * height);
    CopyGrey(layout, plane.data());
    return true;
}

bool TTinyAvi::GetWordFrame(int index, TImgWord& image)
{
    // Checked before reading, since the row copy below assumes two bytes per pixel.
    if (impl->index.frameKind != TFrameKind::Grey16) return impl->Fail("not a 16-bit movie");
    TFrameLayout layout;
    if (!impl->ReadFrame(index, layout)) return false;
    image.width = layout.width;
    image.height = layout.height;
    image.pixels.resize(static_cast<std::size_t>(layout.width) * layout.height);
    const std::size_t rowBytes = static_cast<std::size_t>(layout.width) * 2;
    for (int y = 0; y < layout.height; ++y) {
        std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * layout.width, layout.Row(y), rowBytes);
    }
    // Stored samples are little-endian, so the byte-order flag is true only on a big-endian host.
    // The final 0 leaves the values unscaled.
    ScaleInPlace(image.pixels.data(), image.pixels.size(), std::endian::native == std::endian::big, 0);
    return true;
}

void TTinyAvi::ClearFolders() { impl->folders.clear(); }

// A full list or a folder without FITS files is passed over silently. Duplicates are not checked,
// so adding a folder twice lists it twice.
void TTinyAvi::AddFolder(const std::filesystem::path& folder)
{
    if (static_cast<int>(impl->folders.size()) >= Limits::MaxFolders) return;
    TImgFolder listed = ListFitsFolder(folder);
    if (listed.FileCount() > 0) impl->folders.push_back(std::move(listed));
}

int TTinyAvi::ScanDirs(const std::filesystem::path& parent)
{
    int skipped = 0;
    for (const std::string& name : ListSubfolders(parent)) {
        // The count is taken afresh for each name, because AddFolder may have added nothing.
        if (FolderCount() < Limits::MaxFolders) AddFolder(parent / name);
        else skipped += ListFitsFolder(parent / name, 1).FileCount() > 0;
    }
    return skipped;
}

int TTinyAvi::FolderCount() const { return static_cast<int>(impl->folders.size()); }

std::string TTinyAvi::FolderName(int folder) const
{
    if (folder < 0 || folder >= FolderCount()) return {};
    return LastPathComponent(impl->folders[static_cast<std::size_t>(folder)].path.string());
}

int TTinyAvi::FolderFrameCount(int folder) const
{
    if (folder < 0 || folder >= FolderCount()) return 0;
    return impl->folders[static_cast<std::size_t>(folder)].FileCount();
}

std::filesystem::path TTinyAvi::FolderPath(int folder) const
{
    if (folder < 0 || folder >= FolderCount()) return {};
    return impl->folders[static_cast<std::size_t>(folder)].path;
}

// An index out of range, negative ones included, throws std::out_of_range. The reference holds
// until the list is cleared or grows.
const TImgFolder& TTinyAvi::Folder(int folder) const { return impl->folders.at(static_cast<std::size_t>(folder)); }

bool TTinyAvi::GetFitFrame(int folder, int frame, TImgWord& image)
{
    if (folder < 0 || folder >= FolderCount() || frame < 0 || frame >= FolderFrameCount(folder)) return false;
    const TImgFolder& listed = impl->folders[static_cast<std::size_t>(folder)];
    // Passing the source size lets FrameWidth and FrameHeight describe the FITS file just read.
    return ReadFitFile(listed.path / listed.files[static_cast<std::size_t>(frame)], image, &impl->sourceWidth,
                       &impl->sourceHeight, &impl->failure);
}

}  // namespace plenvora
