// Synthetic planet recordings: determinism, truth centres, blur that varies, the files written.
#include "tools/syntheticPlanet.h"
#include "support/rankCorrelation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace plenvora::tools {
namespace {

namespace fs = std::filesystem;

// Holds the recordings of one test and removes them at its end, also when an ASSERT leaves the
// test early.
class TTempFolder {
public:
    TTempFolder()
    {
        std::random_device entropy;
        path = fs::temp_directory_path() / ("plenvora-planet-" + std::to_string(entropy()) + std::to_string(entropy()));
        fs::create_directories(path);
    }
    ~TTempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    fs::path path;
};

// A missing file gives an empty vector. Find then reports npos and U32LE throws, so the test fails
// instead of reading stray memory.
std::vector<std::uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Little-endian, so bytes 61 00 00 00 in hex give 97. The checked at() throws on a truncated file.
// The top byte is widened to unsigned before its shift, as bit 7 would otherwise land in the sign
// bit of an int.
std::uint32_t U32LE(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 | std::uint32_t{bytes.at(at + 3)} << 24;
}

// Returns the first match at or after from, or npos. It matches anywhere in the bytes, not just at
// chunk boundaries.
std::size_t Find(const std::vector<std::uint8_t>& bytes, const std::string& id, std::size_t from = 0)
{
    const auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), id.begin(), id.end());
    return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

// A small odd-sized frame keeps the tests fast and hits the loop tails.
TPlanetSpec SmallSpec()
{
    TPlanetSpec spec;
    spec.width = 97;
    spec.height = 83;
    spec.frames = 60;
    return spec;
}

// In pixels, with pixel centres on whole numbers: an evenly lit plane 97 wide has its centroid at
// x = 48.
struct TCentroid {
    double x = 0, y = 0;
};

// Centroid of the values above the background, and of the pixels clearly above it (the disc's outline).
TCentroid IntensityCentroid(const std::vector<std::uint8_t>& plane, int width, double background)
{
    double sum = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < plane.size(); ++i) {
        // Pixels darker than the background weigh nothing instead of pulling the centroid the
        // other way. At least one pixel must be brighter, or the division is 0 / 0. With width 97,
        // index 200 is column 6 of row 2.
        const double v = std::max(0.0, plane[i] - background);
        sum += v;
        sx += v * static_cast<double>(i % static_cast<std::size_t>(width));
        sy += v * static_cast<double>(i / static_cast<std::size_t>(width));
    }
    return {sx / sum, sy / sum};
}

// Each pixel strictly above the threshold counts the same, so markings inside the disc do not
// shift the result as they do for the brightness centroid.
TCentroid MaskCentroid(const std::vector<std::uint8_t>& plane, int width, int threshold)
{
    double count = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < plane.size(); ++i) {
        if (plane[i] <= threshold) continue;
        count += 1;
        sx += static_cast<double>(i % static_cast<std::size_t>(width));
        sy += static_cast<double>(i / static_cast<std::size_t>(width));
    }
    return {sx / count, sy / count};
}

// Sums the squared steps to the right and lower neighbours, which blur flattens. The last row and
// column are left out for want of a neighbour. Sums are comparable only between planes of one
// size.
double GradientEnergy(const std::vector<std::uint8_t>& plane, int width, int height)
{
    double energy = 0;
    for (int y = 0; y + 1 < height; ++y) {
        for (int x = 0; x + 1 < width; ++x) {
            const int at = y * width + x;
            const int dx = plane[at + 1] - plane[at], dy = plane[at + width] - plane[at];
            energy += dx * dx + dy * dy;
        }
    }
    return energy;
}

TEST(TPlanetGenerator, SameSpec_GivesSameBytesInAnyOrder)
{
    const TPlanetSpec spec = SmallSpec();
    const TPlanetGenerator inOrder(spec);
    std::vector<std::vector<std::uint8_t>> frames(8);
    for (int k = 0; k < 8; ++k) inOrder.Render(k, frames[static_cast<std::size_t>(k)]);

    // A new generator run in reverse would give other bytes if any random state carried over from
    // one frame to the next.
    const TPlanetGenerator backwards(spec);
    std::vector<std::uint8_t> plane;
    for (int k = 7; k >= 0; --k) {
        SCOPED_TRACE(k);
        backwards.Render(k, plane);
        // Has to stop the test on a mismatch, because memcmp below reads plane.size() bytes from
        // both buffers.
        ASSERT_EQ(plane.size(), frames[static_cast<std::size_t>(k)].size());
        EXPECT_EQ(0, std::memcmp(plane.data(), frames[static_cast<std::size_t>(k)].data(), plane.size()));
    }
    // Guards against a generator that passes the comparison by drawing the same picture each time.
    EXPECT_NE(frames[0], frames[1]);

    TPlanetSpec otherSeed = spec;
    otherSeed.seed = 2;
    TPlanetGenerator(otherSeed).Render(0, plane);
    EXPECT_NE(plane, frames[0]);
}

TEST(TPlanetGenerator, NoiselessFrames_CentreOnTruth)
{
    TPlanetSpec spec = SmallSpec();
    // Without noise just the rounding to whole grey levels disturbs the centroid, which is what
    // allows a tolerance of 0.01 pixel.
    spec.noise = 0;
    const TPlanetGenerator generator(spec);
    std::vector<std::uint8_t> plane;
    const TPlanetFrameTruth first = generator.Render(0, plane);
    const TCentroid firstCentroid = IntensityCentroid(plane, spec.width, spec.background);
    double spread = 0;
    for (int k = 1; k < 10; ++k) {
        SCOPED_TRACE(k);
        const TPlanetFrameTruth truth = generator.Render(k, plane);
        // The markings are not symmetric, so the brightness centroid sits a fixed distance off the centre:
        // it must move exactly as the truth moves.
        const TCentroid centroid = IntensityCentroid(plane, spec.width, spec.background);
        EXPECT_NEAR(centroid.x - firstCentroid.x, truth.centreX - first.centreX, 0.01);
        EXPECT_NEAR(centroid.y - firstCentroid.y, truth.centreY - first.centreY, 0.01);
        // The outline is symmetric about the true centre.
        const TCentroid outline = MaskCentroid(plane, spec.width, static_cast<int>(spec.background) + 8);
        // The mask takes or drops whole pixels at the edge, so it is coarser than the weighted
        // centroid and gets a wider tolerance.
        EXPECT_NEAR(outline.x, truth.centreX, 0.15);
        EXPECT_NEAR(outline.y, truth.centreY, 0.15);
        spread = std::max(spread, std::hypot(truth.centreX - first.centreX, truth.centreY - first.centreY));
    }
    EXPECT_GT(spread, 1.0);  // the jitter really moves the disc

    spec.jitter = 0;
    const TPlanetFrameTruth still = TPlanetGenerator(spec).Truth(5);
    // Without jitter the centre is the middle of the pixel grid: 48 for width 97 and 41 for height
    // 83. Both are exact in a double, so plain equality works.
    EXPECT_EQ(still.centreX, (spec.width - 1) / 2.0);
    EXPECT_EQ(still.centreY, (spec.height - 1) / 2.0);
}

TEST(TPlanetGenerator, BlurrierFrames_HaveLessGradientEnergy)
{
    TPlanetSpec spec;  // the sample's own size and noise
    spec.frames = 50;
    const TPlanetGenerator generator(spec);
    std::vector<std::uint8_t> plane;
    std::vector<double> sigmas, energies;
    for (int k = 0; k < spec.frames; ++k) {
        const TPlanetFrameTruth truth = generator.Render(k, plane);
        EXPECT_GE(truth.blurSigma, spec.minBlur);
        EXPECT_LE(truth.blurSigma, spec.maxBlur);
        sigmas.push_back(truth.blurSigma);
        energies.push_back(GradientEnergy(plane, spec.width, spec.height));
    }
    const auto [least, most] = std::minmax_element(sigmas.begin(), sigmas.end());
    // A ranking of nearly equal blurs would prove little, so the frames must spread over more than
    // half of the allowed range.
    EXPECT_GT(*most - *least, (spec.maxBlur - spec.minBlur) / 2);
    // Ranks are compared because energy need not fall linearly with blur. Perfectly opposite order
    // gives -1; the margin lets noise swap frames of similar blur.
    EXPECT_LT(testing::Spearman(sigmas, energies), -0.8);
}

TEST(TPlanetGenerator, WideJitter_KeepsPlanetInsideAndBorderAtBackground)
{
    TPlanetSpec spec = SmallSpec();
    spec.jitter = 40;  // far more than the frame allows: the centre is held back
    // With noise off the border can be compared for exact equality.
    spec.noise = 0;
    spec.frames = 40;
    const TPlanetGenerator generator(spec);
    std::vector<std::uint8_t> plane;
    const auto background = static_cast<std::uint8_t>(spec.background);
    for (int k = 0; k < spec.frames; ++k) {
        SCOPED_TRACE(k);
        generator.Render(k, plane);
        // First and last row, then first and last column. A disc placed too near an edge, or blur
        // spilling over it, would brighten one of them. The last row starts at index 82 * 97 =
        // 7954.
        for (int x = 0; x < spec.width; ++x) {
            ASSERT_EQ(plane[static_cast<std::size_t>(x)], background);
            ASSERT_EQ(plane[static_cast<std::size_t>((spec.height - 1) * spec.width + x)], background);
        }
        for (int y = 0; y < spec.height; ++y) {
            ASSERT_EQ(plane[static_cast<std::size_t>(y * spec.width)], background);
            ASSERT_EQ(plane[static_cast<std::size_t>(y * spec.width + spec.width - 1)], background);
        }
    }
}

TEST(TPlanetGenerator, LoudNoise_ClampsInsteadOfWrapping)
{
    TPlanetSpec spec = SmallSpec();
    // The sky sits at the lowest grey level and the planet's brightness at the highest, so noise
    // pushes values past both ends of the byte range.
    spec.background = 0;
    spec.brightness = 255;
    spec.noise = 25;
    spec.jitter = 0;
    std::vector<std::uint8_t> plane;
    TPlanetGenerator(spec).Render(0, plane);
    // With jitter 0 this is the disc's centre, (48, 41).
    const int cx = spec.width / 2, cy = spec.height / 2;
    int zeros = 0, full = 0;
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            const int v = plane[static_cast<std::size_t>(y * spec.width + x)];
            // Only the outer four rows and the central 5 x 5 pixels are judged. In between, blur
            // and the disc's edge give middle greys that would say nothing about wrapping.
            const bool sky = y < 4 || y >= spec.height - 4;
            const bool core = std::abs(x - cx) <= 2 && std::abs(y - cy) <= 2;
            if (sky) {
                EXPECT_LT(v, 128) << x << "," << y;  // a wrapped negative value would be near 255
            }
            if (core) {
                EXPECT_GT(v, 128) << x << "," << y;
            }
            zeros += v == 0;
            full += v == 255;
        }
    }
    // Show that clamping really took place. With noise too weak to leave the range, the limits
    // above would hold anyway.
    EXPECT_GT(zeros, 100);
    EXPECT_GT(full, 0);
}

// The control-point warp: smooth, with the asked RMS on each axis at median seeing, growing with
// the frame's blur; independent from frame to frame.
TEST(TPlanetGenerator, ControlPointWarp_HasItsRmsScaledBySeeing)
{
    TPlanetSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.frames = 6;
    spec.warp = 1.0;
    spec.warpPoints = 6;
    spec.warpSeeing = true;
    const TPlanetGenerator generator(spec);
    // The midpoint of the blur range is where the RMS equals spec.warp. With warp 1, a frame
    // blurred 1.2 times as much must show an RMS of 1.2.
    const double median = 0.5 * (spec.minBlur + spec.maxBlur);
    for (int f = 0; f < spec.frames; ++f) {
        double squares = 0;
        int count = 0;
        for (int y = 0; y < spec.height; y += 4) {
            for (int x = 0; x < spec.width; x += 4) {
                const auto [dx, dy] = generator.WarpAt(f, x, y);
                squares += dx * dx + dy * dy;
                // Both components count as samples of their own, which makes the result the RMS
                // per axis and not the length of the vector. The grid has 40 x 30 points, so 2400
                // samples.
                count += 2;
                // Smooth: a pixel step changes the displacement by a small part of its RMS.
                const auto [nx, ny] = generator.WarpAt(f, x + 1, y);
                EXPECT_LT(std::hypot(nx - dx, ny - dy), 0.3 * generator.Truth(f).blurSigma / median);
            }
        }
        // The tolerance leaves room for rounding only, so the RMS has to come out on exactly these
        // grid points; another step would average other samples.
        EXPECT_NEAR(std::sqrt(squares / count), generator.Truth(f).blurSigma / median, 1e-9) << "frame " << f;
    }
    EXPECT_NE(generator.WarpAt(0, 80, 60), generator.WarpAt(1, 80, 60));
}

// The seeing field blurs each part of the frame by its own sigma: where BlurAt says the air is
// steadier than the frame's own blur the picture holds more detail than with one blur for the whole
// frame, where it says worse, less.
TEST(TPlanetGenerator, SeeingField_BlursEachPartByItsOwnSigma)
{
    TPlanetSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.frames = 3;
    spec.diameter = 180;
    spec.noise = 0;
    spec.jitter = 0;
    // The two specs differ in seeingField alone, so any difference in detail between their frames
    // comes from the field.
    TPlanetSpec varying = spec;
    varying.seeingField = 0.5;
    const TPlanetGenerator uniform(spec), field(varying);
    // Gradient energy of one 16 x 16 patch. The differences reach one column and one row beyond
    // it, so x0 + 16 and y0 + 16 must still lie inside the frame.
    auto energy = [&](const std::vector<std::uint8_t>& plane, int x0, int y0) {
        double sum = 0;
        for (int y = y0; y < y0 + 16; ++y) {
            for (int x = x0; x < x0 + 16; ++x) {
                const double dx = plane[static_cast<std::size_t>(y) * spec.width + x + 1] - plane[static_cast<std::size_t>(y) * spec.width + x];
                const double dy = plane[static_cast<std::size_t>(y + 1) * spec.width + x] - plane[static_cast<std::size_t>(y) * spec.width + x];
                sum += dx * dx + dy * dy;
            }
        }
        return sum;
    };
    int agree = 0, judged = 0;
    std::vector<std::uint8_t> a, b;
    for (int f = 0; f < spec.frames; ++f) {
        const double sigma = uniform.Render(f, a).blurSigma;
        // The field varies the blur around the frame's sigma but must leave the reported sigma
        // itself unchanged.
        EXPECT_EQ(field.Render(f, b).blurSigma, sigma);
        // Gives 25 patches a frame. Their farthest corners lie about 70 pixels from the frame's
        // middle, against 90 for half the diameter, which keeps the sky and the outline out of the
        // comparison.
        for (int y0 = 70; y0 <= 150; y0 += 20) {
            for (int x0 = 110; x0 <= 190; x0 += 20) {
                const double local = field.BlurAt(f, x0 + 8, y0 + 8);
                // Skips patches whose blur is between about 0.86 and 1.16 times the frame's, where
                // the change in detail is too small to judge. The logarithm treats sharper and
                // softer alike.
                if (std::abs(std::log(local / sigma)) < 0.15) continue;
                ++judged;
                // Counts a patch when both comparisons point the same way: a smaller sigma with
                // more energy, or a larger one without more.
                agree += (local < sigma) == (energy(b, x0, y0) > energy(a, x0, y0));
            }
        }
    }
    // Needed because the next check would hold trivially with nothing judged, as 0 >= 0.
    EXPECT_GT(judged, 10);
    // One patch in ten may disagree, since the sigma at a patch's centre only approximates the
    // blur across it. Of 30 judged, 27 must agree.
    EXPECT_GE(agree, judged * 9 / 10) << agree << " of " << judged;
    EXPECT_EQ(uniform.BlurAt(0, 100, 100), uniform.Truth(0).blurSigma);
}

TEST(TPlanetGenerator, UnusableSpecs_Throw)
{
    // Each change is applied to a fresh SmallSpec, which is usable by itself, so the exception
    // comes from that change. Lambdas without captures convert to the plain function pointer.
    struct Case {
        const char* name;
        void (*change)(TPlanetSpec&);
    };
    const Case cases[] = {
        {"planet too big", [](TPlanetSpec& s) { s.diameter = 90; }},
        {"blur reversed", [](TPlanetSpec& s) { s.minBlur = 2; s.maxBlur = 1; }},
        {"too narrow", [](TPlanetSpec& s) { s.width = 8; }},
        {"no frames", [](TPlanetSpec& s) { s.frames = 0; }},
        {"background above brightness", [](TPlanetSpec& s) { s.background = 220; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPlanetSpec spec = SmallSpec();
        c.change(spec);
        // Braces matter here: TPlanetGenerator(spec) as a statement would declare a new variable
        // called spec instead of building a generator from this one.
        EXPECT_THROW(TPlanetGenerator{spec}, std::invalid_argument);
    }
    const TPlanetGenerator generator(SmallSpec());
    // Valid frame numbers run from 0 to 59 here; the two calls try the nearest number outside each
    // end.
    EXPECT_THROW(generator.Truth(-1), std::out_of_range);
    EXPECT_THROW(generator.Truth(SmallSpec().frames), std::out_of_range);
}

TEST(WritePlanetRecording, Movies_HoldEveryFrameAsRendered)
{
    TTempFolder folder;
    // The odd width and height make both formats need padding: in the rows for DIB, after each
    // frame for Y800.
    TPlanetSpec spec = SmallSpec();
    spec.frames = 7;
    const TPlanetGenerator generator(spec);
    for (const bool bitmap24 : {false, true}) {
        SCOPED_TRACE(bitmap24 ? "DIB" : "Y800");
        const fs::path path = folder.path / (bitmap24 ? "dib.avi" : "y800.avi");
        std::vector<TPlanetFrameTruth> truth;
        WritePlanetRecording(path, spec, bitmap24, &truth);
        const std::vector<std::uint8_t> bytes = ReadAll(path);

        const std::size_t avih = Find(bytes, "avih");
        ASSERT_NE(avih, std::string::npos);
        // The chunk's id and size take the first 8 bytes; the second number is the field's offset
        // within the main AVI header.
        EXPECT_EQ(U32LE(bytes, avih + 8 + 16), 7u);   // total frames
        EXPECT_EQ(U32LE(bytes, avih + 8 + 32), 97u);  // width
        EXPECT_EQ(U32LE(bytes, avih + 8 + 36), 83u);  // height
        const std::size_t idx1 = Find(bytes, "idx1");
        ASSERT_NE(idx1, std::string::npos);
        // An index entry takes 16 bytes, so seven frames need 112.
        EXPECT_EQ(U32LE(bytes, idx1 + 4), 7u * 16);

        ASSERT_EQ(truth.size(), 7u);
        std::vector<std::uint8_t> plane;
        // The first frame chunk follows directly after the list's four-letter type.
        std::size_t chunk = Find(bytes, "movi") + 4;
        // DIB rows are padded to a multiple of 4 bytes. Adding width % 4 to 3 * width achieves
        // that for any width: 291 + 1 = 292 here. The Y800 rows stay at 97 bytes.
        const std::size_t stride = bitmap24 ? 3 * 97 + 97 % 4 : 97;
        for (int k = 0; k < spec.frames; ++k) {
            SCOPED_TRACE(k);
            const TPlanetFrameTruth drawn = generator.Render(k, plane);
            // Exact equality is meant: the writer's truth must be the very values a separate
            // generator computes from the same spec.
            EXPECT_EQ(truth[static_cast<std::size_t>(k)].centreX, drawn.centreX);
            EXPECT_EQ(truth[static_cast<std::size_t>(k)].blurSigma, drawn.blurSigma);
            ASSERT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(chunk),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(chunk) + 4), "00db");
            const std::uint32_t size = U32LE(bytes, chunk + 4);
            // Checked before the data is compared, as the reads below and the step to the next
            // chunk rely on this size.
            ASSERT_EQ(size, stride * 83);
            const std::uint8_t* data = bytes.data() + chunk + 8;
            if (!bitmap24) {
                EXPECT_EQ(0, std::memcmp(data, plane.data(), plane.size()));
            } else {
                // A single flag collects all pixels, so a wrong frame gives one failure and not
                // thousands.
                bool same = true;
                for (int y = 0; y < 83; ++y) {  // bottom-up rows, grey in all three bytes
                    for (int x = 0; x < 97; ++x) {
                        const std::uint8_t* pixel = data + static_cast<std::size_t>(82 - y) * stride + 3 * x;
                        const std::uint8_t v = plane[static_cast<std::size_t>(y * 97 + x)];
                        same = same && pixel[0] == v && pixel[1] == v && pixel[2] == v;
                    }
                }
                EXPECT_TRUE(same);
            }
            // Chunks start at even offsets, and the padding byte is not part of the stored size. A
            // Y800 frame of 8051 bytes therefore advances by 8060, header included; a DIB frame of
            // 24236 needs no padding.
            chunk += 8 + size + size % 2;
        }
    }
}

TEST(WritePlanetFitsFolder, Frames_AreTheEightBitPictureTimes257)
{
    TTempFolder folder;
    TPlanetSpec spec = SmallSpec();
    spec.frames = 3;
    spec.noise = 0;
    const fs::path series = folder.path / "series";
    std::vector<TPlanetFrameTruth> truth;
    WritePlanetFitsFolder(series, spec, &truth);
    ASSERT_EQ(truth.size(), 3u);

    const TPlanetGenerator generator(spec);
    std::vector<std::uint8_t> plane;
    const char* names[] = {"frame_00001.fit", "frame_00002.fit", "frame_00003.fit"};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        const std::vector<std::uint8_t> bytes = ReadAll(series / names[k]);
        // FITS files consist of 2880-byte blocks: one for the header, then the 16102 data bytes
        // rounded up to six blocks, 20160 in all.
        ASSERT_EQ(bytes.size(), 2880u + (97u * 83 * 2 + 2879) / 2880 * 2880);
        const std::string header(bytes.begin(), bytes.begin() + 2880);
        // The spaces are part of the check, since a fixed-format FITS integer is right-aligned to
        // column 30.
        EXPECT_NE(header.find("NAXIS1  =                   97"), std::string::npos);
        EXPECT_NE(header.find("NAXIS2  =                   83"), std::string::npos);
        generator.Render(k, plane);
        int worst = 0;
        for (std::size_t i = 0; i < plane.size(); ++i) {
            // FITS stores samples big-endian and signed, so unsigned values are kept with 32768
            // subtracted. Adding it back modulo 65536 restores them: stored 32768 becomes 0, and
            // stored 0 becomes 32768.
            const int stored = bytes[2880 + 2 * i] << 8 | bytes[2880 + 2 * i + 1];
            const int value = (stored + 32768) % 65536;
            worst = std::max(worst, std::abs(value - 257 * plane[i]));
        }
        // The factor 257 maps 255 to 65535. Rounding to 8 bits is off by at most half a level,
        // 128.5 on the wide scale, and rounding to 16 bits adds up to 0.5, which makes 129.
        EXPECT_LE(worst, 129);  // both round the same picture, on scales 257 apart
    }
    // File numbers start at 1, so three frames end at 00003 and a fourth file would mean one frame
    // too many.
    EXPECT_FALSE(fs::exists(series / "frame_00004.fit"));
}

}  // namespace
}  // namespace plenvora::tools
