// The frame sources' shared parts, and the FITS folder, AVI and mosaic sources.
#include "frameSource.h"

#include "byteFile.h"
#include "core/numberText.h"
#include "tinyAvi.h"
#include "wordSamples.h"

#include <algorithm>
#include <string_view>

namespace plenvora {

namespace {

// Presents a folder of FITS files, an AVI movie, or a grey source holding a Bayer mosaic as a
// TFrameSource, and makes 24-bit pictures from their frames. Read fills a TFramePlane with grey
// samples and, where the source has colour and the plane asks for it, colour samples.
// PictureOfFrame calls Read and then converts by the source's Colour(), keeping the upper byte of
// 16-bit samples. The mosaic source wraps another source, passes Read on to it and rearranges the
// plane it gets back. Reading changes a source's own state, such as its failure text or picture
// buffer; Twin gives a second object with its own.
template <typename T>
std::uint8_t High(T v)
{
    if constexpr (sizeof(T) == 1) return v;
    else return static_cast<std::uint8_t>(v >> 8);
}

// Interleaved R, G, B samples as a blue, green, red picture.
template <typename T>
void PictureOfRgb(const T* rgb, int width, int height, TBitmap24& bitmap)
{
    bitmap.Resize(width, height);
    // One index runs through all rows, so this relies on bitmap rows lying back to back without
    // padding. The width is widened first to keep the product out of int.
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
        bitmap.bytes[3 * i] = High(rgb[3 * i + 2]);
        bitmap.bytes[3 * i + 1] = High(rgb[3 * i + 1]);
        bitmap.bytes[3 * i + 2] = High(rgb[3 * i]);
    }
}

}  // namespace

std::string FrameSizeText(int width, int height, int frames)
{
    return std::to_string(width) + " x " + std::to_string(height) + ", " + FormatThousands(frames) +
           (frames == 1 ? " frame" : " frames");
}

// Starts from a fresh plane on each call, and leaves the bitmap untouched when the frame cannot be
// read.
bool PictureOfFrame(TFrameSource& source, int frame, TBitmap24& bitmap)
{
    TFramePlane plane;
    // Set before Read, because Read decides by it whether to fill the colour samples that the
    // branches below use.
    plane.keepColour = source.Colour() != TColourLayout::None;
    if (!source.Read(frame, plane)) return false;
    const bool wide = plane.format == TSampleFormat::Grey16;
    if (source.Colour() == TColourLayout::Rgb) {
        if (wide) PictureOfRgb(plane.colour16.data(), plane.width, plane.height, bitmap);
        else PictureOfRgb(plane.colour8.data(), plane.width, plane.height, bitmap);
        return true;
    }
    if (source.Colour() == TColourLayout::Bayer) {
        // Both views are set up, but just the one matching the plane's format is used; the other
        // describes a buffer this read did not fill.
        const TView<std::uint8_t> mosaic8{plane.colour8.data(), plane.width, plane.height, plane.width};
        const TView<std::uint16_t> mosaic16{plane.colour16.data(), plane.width, plane.height, plane.width};
        if (wide) {
            std::vector<std::uint16_t> rgb;
            // Pictures are always interpolated bilinearly, whatever method the source itself uses
            // for its green plane.
            Demosaic(mosaic16, source.Pattern(), TDebayer::Bilinear, rgb);
            PictureOfRgb(rgb.data(), plane.width, plane.height, bitmap);
        } else {
            std::vector<std::uint8_t> rgb;
            Demosaic(mosaic8, source.Pattern(), TDebayer::Bilinear, rgb);
            PictureOfRgb(rgb.data(), plane.width, plane.height, bitmap);
        }
        return true;
    }
    bitmap.Resize(plane.width, plane.height);
    for (int y = 0; y < plane.height; ++y) {
        std::uint8_t* out = bitmap.Row(y);
        const std::size_t row = static_cast<std::size_t>(y) * plane.width;
        for (int x = 0; x < plane.width; ++x) {
            // The upper byte of a 16-bit sample is shown: 43981 (0xABCD) becomes 171 (0xAB).
            const auto grey = wide ? static_cast<std::uint8_t>(plane.grey16.pixels[row + x] >> 8) : plane.grey8[row + x];
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = grey;
        }
    }
    return true;
}

namespace {

// "YYYY-MM-DDThh:mm:ss[.fff]", a "Z" allowed at the end, as a moment in UTC; none for anything else.
std::optional<TFrameTime> ParseIsoUtc(std::string_view text)
{
    if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
    // Reads a fixed run of digits, or gives -1 when one is missing or not a digit. No real field
    // is negative, so -1 can stand for a bad one.
    const auto number = [&text](std::size_t at, std::size_t digits) -> int {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
            value = 10 * value + (text[i] - '0');
        }
        return value;
    };
    const auto is = [&text](std::size_t at, char c) { return at < text.size() && text[at] == c; };
    // 19 is the length up to the whole seconds. A date without a time, 10 characters long,
    // therefore gives no moment.
    if (text.size() < 19 || !is(4, '-') || !is(7, '-') || !is(10, 'T') || !is(13, ':') || !is(16, ':')) return std::nullopt;
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // date.ok() turns down days the calendar lacks, such as 30 February. A leap second written as
    // 60 is refused as well.
    if (year < 0 || month < 0 || day < 0 || !date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return std::nullopt;
    }
    std::int64_t ticks = 0;  // the fraction of a second in 100 ns steps; finer digits are dropped
    if (text.size() > 19) {
        if (!is(19, '.') || text.size() == 20) return std::nullopt;
        // The first digit is worth 1,000,000 steps and each further one a tenth of that: ".25"
        // gives 2 x 1,000,000 + 5 x 100,000 = 2,500,000 steps. From the eighth digit on scale is
        // 0, so such digits add nothing but must still be digits.
        std::int64_t scale = 1'000'000;
        for (std::size_t i = 20; i < text.size(); ++i, scale /= 10) {
            const int digit = number(i, 1);
            if (digit < 0) return std::nullopt;
            ticks += digit * scale;
        }
    }
    return TFrameTime(std::chrono::sys_days(date)) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) + TFrameTime::duration(ticks);
}

// One file is one frame, opened anew for each read. Width and height are 0 until a header has been
// read, and then follow the latest frame whose header gave them.
class TFitsFolderSource final : public TFrameSource {
public:
    explicit TFitsFolderSource(TImgFolder listed) : folder(std::move(listed)) {}

    int FrameCount() const override { return folder.FileCount(); }
    int Width() const override { return width; }
    int Height() const override { return height; }
    TSampleFormat Format() const override { return TSampleFormat::Grey16; }

    std::string Failure() const override { return failure; }

    std::optional<TFrameTime> FrameTime(int frame) override
    {
        // Reads the header from disk on each call and leaves the size and failure text alone, so
        // it needs no earlier Read.
        if (frame < 0 || frame >= FrameCount()) return std::nullopt;
        return ParseIsoUtc(ReadFitsCaptureTime(folder.path / folder.files[static_cast<std::size_t>(frame)]));
    }

    bool ReadPicture(int frame, TBitmap24& bitmap) override { return PictureOfFrame(*this, frame, bitmap); }
    bool Read(int frame, TFramePlane& plane) override
    {
        if (frame < 0 || frame >= FrameCount()) {
            failure = "no frame " + std::to_string(frame);
            return false;
        }
        plane.format = TSampleFormat::Grey16;
        // The size members are filled as far as the header could be read, even for a file refused
        // later, while the plane then gets 0 x 0 from the emptied image. The failure text is
        // written on refusal only, so it is meaningful just after a false result.
        const bool read = ReadFitFile(folder.path / folder.files[static_cast<std::size_t>(frame)], plane.grey16, &width,
                                      &height, &failure);
        plane.width = plane.grey16.width;
        plane.height = plane.grey16.height;
        return read;
    }

    // The copied list gives the twin the same frame numbering even if the folder's contents have
    // changed since the listing.
    std::unique_ptr<TFrameSource> Twin() const override { return std::make_unique<TFitsFolderSource>(folder); }

private:
    TImgFolder folder;
    int width = 0;
    int height = 0;
    std::string failure;
};

// Uncompressed AVI frames through the movie reader: 8-bit and 24-bit movies on the 8-bit scale,
// 16-bit ones scaled to 0..65535 from the depth their samples use.
class TAviSource final : public TFrameSource {
public:
    // userDepth: the bits 16-bit samples use, 1..16; else they are found from the first frames.
    bool Open(const std::filesystem::path& path, const TMessageSink& sink, int userDepth)
    {
        // The sink goes in before the movie is opened, so it is already set for anything reported
        // while opening.
        movie.SetMessageSink(sink);
        if (!movie.Open(path)) return false;
        // Settled once here, so that all frames are scaled alike; scaling each by its own
        // brightest sample would make the movie flicker. Movies of 8 and 24 bits keep the initial
        // 16, which their reads do not use.
        if (Wide()) usedDepth = UserDepth(userDepth).value_or(FoundDepth());
        return true;
    }

    int FrameCount() const override { return movie.FrameCount(); }
    int Width() const override { return movie.FrameWidth(); }
    int Height() const override { return movie.FrameHeight(); }
    // A 24-bit movie counts as Grey8 too, since its grey plane is the 8-bit green of the picture.
    TSampleFormat Format() const override { return Wide() ? TSampleFormat::Grey16 : TSampleFormat::Grey8; }
    TColourLayout Colour() const override
    {
        return movie.FrameKind() == TFrameKind::Bitmap24 ? TColourLayout::Rgb : TColourLayout::None;
    }

    bool Read(int frame, TFramePlane& plane) override
    {
        if (Wide()) {
            plane.format = TSampleFormat::Grey16;
            if (!movie.GetWordFrame(frame, plane.grey16)) return false;
            plane.width = plane.grey16.width;
            plane.height = plane.grey16.height;
            // The last argument is the number of unused bits: 4 for samples of 12 bits, 0 for
            // samples that use all 16.
            ScaleInPlace(plane.grey16.pixels.data(), plane.grey16.pixels.size(), false, 16 - usedDepth);
            return true;
        }
        plane.format = TSampleFormat::Grey8;
        // Without a wish for colour, or without colour in the movie, the grey plane is enough and
        // colour8 is left as it was.
        if (!plane.keepColour || Colour() != TColourLayout::Rgb) {
            return movie.GetGreyFrame(frame, plane.grey8, plane.width, plane.height);
        }
        // The picture's blue, green, red bytes; its green is the grey plane GetGreyFrame gives.
        if (!movie.GetFrame(frame, picture)) return false;
        plane.width = picture.width;
        plane.height = picture.height;
        const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
        // The plane's buffers are resized rather than replaced, so a caller that passes the same
        // plane again reuses their memory.
        plane.grey8.resize(pixels);
        plane.colour8.resize(3 * pixels);
        for (std::size_t i = 0; i < pixels; ++i) {
            plane.colour8[3 * i] = picture.bytes[3 * i + 2];
            plane.colour8[3 * i + 1] = plane.grey8[i] = picture.bytes[3 * i + 1];
            plane.colour8[3 * i + 2] = picture.bytes[3 * i];
        }
        return true;
    }

    std::string Failure() const override { return movie.Failure(); }

    // The movie's own pictures: 24-bit movies keep their colours. 16-bit ones show their scaled
    // samples, as every 16-bit source does.
    bool ReadPicture(int frame, TBitmap24& bitmap) override
    {
        return Wide() ? PictureOfFrame(*this, frame, bitmap) : movie.GetFrame(frame, bitmap);
    }

    std::unique_ptr<TFrameSource> Twin() const override
    {
        auto twin = std::make_unique<TAviSource>();
        // The twin opens the file again and is given the depth already settled on, so both scale
        // 16-bit samples the same way. A file that no longer opens, or now has another number of
        // frames, gives null, as the two would not agree on the frames.
        if (!twin->Open(movie.FileName(), nullptr, usedDepth) || twin->FrameCount() != FrameCount()) return nullptr;
        return twin;
    }

    // Said for what a plain 8-bit or 24-bit movie's log never showed: OpenDML and 16-bit movies.
    std::string Description() const override
    {
        if (!movie.IsOpenDml() && !Wide()) return {};
        const int riffs = movie.RiffCount();
        // Gives, for example, "AVI (OpenDML, 2 RIFFs), 16-bit (12 used), 640 x 480, 100 frames".
        // The used depth is left out when it is the full 16.
        std::string text = movie.IsOpenDml() ? "AVI (OpenDML, " + FormatThousands(riffs) + (riffs == 1 ? " RIFF)" : " RIFFs)") : "AVI";
        if (Wide()) text += ", 16-bit" + (usedDepth < 16 ? " (" + std::to_string(usedDepth) + " used)" : std::string());
        else text += movie.FrameKind() == TFrameKind::Bitmap24 ? ", 24-bit" : ", 8-bit";
        return text + ", " + FrameSizeText(Width(), Height(), FrameCount());
    }

private:
    bool Wide() const { return movie.FrameKind() == TFrameKind::Grey16; }

    // The depth of the largest sample among the first frames that read.
    int FoundDepth()
    {
        TDepthFinder finder;
        TImgWord words;
        // A frame that fails to read is passed over instead of failing the open. Short movies are
        // looked at whole.
        for (int f = 0; f < std::min(DecisionFrames, FrameCount()); ++f) {
            if (movie.GetWordFrame(f, words)) finder.Add(words.pixels.data(), words.pixels.size());
        }
        return finder.Depth();
    }

    TTinyAvi movie;
    TBitmap24 picture;
    int usedDepth = 16;
};

// A grey source whose samples are a colour mosaic.
class TMosaicSource final : public TFrameSource {
public:
    // Takes over the grey source, which must not be null: the methods below use it without a test.
    TMosaicSource(std::unique_ptr<TFrameSource> grey, TBayerPattern pattern, TDebayer method)
        : grey(std::move(grey)), pattern(pattern), method(method)
    {
    }

    int FrameCount() const override { return grey->FrameCount(); }
    int Width() const override { return grey->Width(); }
    int Height() const override { return grey->Height(); }
    TSampleFormat Format() const override { return grey->Format(); }
    TColourLayout Colour() const override { return TColourLayout::Bayer; }
    TBayerPattern Pattern() const override { return pattern; }

    bool ReadPicture(int frame, TBitmap24& bitmap) override { return PictureOfFrame(*this, frame, bitmap); }
    bool Read(int frame, TFramePlane& plane) override
    {
        if (!grey->Read(frame, plane)) return false;
        const int w = plane.width, h = plane.height;
        // The mosaic moves to the colour samples (kept there even when not asked for: it is the
        // frame's buffer for the next read too) and the grey plane becomes its green.
        const bool green = !(plane.keepColour && plane.colourOnly);
        if (plane.format == TSampleFormat::Grey16) {
            // Swapping moves the mosaic without copying and hands the old colour buffer to the
            // grey plane, where DemosaicGreen writes its result. When the green is skipped, the
            // grey samples are leftovers of that buffer and must not be used.
            plane.colour16.swap(plane.grey16.pixels);
            if (green) DemosaicGreen(TView<std::uint16_t>{plane.colour16.data(), w, h, w}, pattern, method, plane.grey16.pixels);
        } else {
            plane.colour8.swap(plane.grey8);
            if (green) DemosaicGreen(TView<std::uint8_t>{plane.colour8.data(), w, h, w}, pattern, method, plane.grey8);
        }
        return true;
    }

    std::unique_ptr<TFrameSource> Twin() const override
    {
        // The mosaic can be twinned only if its inner source can; a null from there is passed on.
        auto twin = grey->Twin();
        return twin ? std::make_unique<TMosaicSource>(std::move(twin), pattern, method) : nullptr;
    }

    std::string Failure() const override { return grey->Failure(); }

    std::string Description() const override
    {
        const std::string before = grey->Description();
        // The comma is added only after a non-empty inner description, so a plain movie's text
        // starts directly with "Bayer".
        return before + (before.empty() ? "" : ", ") + "Bayer " + PatternName(pattern);
    }

private:
    std::unique_ptr<TFrameSource> grey;
    TBayerPattern pattern;
    TDebayer method;
};

}  // namespace

std::unique_ptr<TFrameSource> OpenFitsFolder(const TImgFolder& folder)
{
    // No file is touched here, so this cannot fail for a missing or bad one; that shows at the
    // first Read of the frame.
    return std::make_unique<TFitsFolderSource>(folder);
}

std::unique_ptr<TFrameSource> OpenAviFile(const std::filesystem::path& path, const TMessageSink& sink, int sampleDepth,
                                          std::string* failure)
{
    auto movie = std::make_unique<TAviSource>();
    if (movie->Open(path, sink, sampleDepth)) return movie;
    // Copied out before the movie object goes, as the caller gets null and could not ask it any
    // more. On success the text is left untouched.
    if (failure) *failure = movie->Failure();
    return nullptr;
}

TReadOptions ReadOptionsOf(const ProcessingOptions& options)
{
    // Filled by position, so the order here has to match the order of the fields in TReadOptions.
    return {options.serByteOrder, options.sampleDepth, options.bayerPattern, options.debayer, options.colour};
}

std::unique_ptr<TFrameSource> MosaicSource(std::unique_ptr<TFrameSource> grey, TBayerPattern pattern, TDebayer method)
{
    return std::make_unique<TMosaicSource>(std::move(grey), pattern, method);
}

}  // namespace plenvora
