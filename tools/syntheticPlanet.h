// Deterministic synthetic recordings of a banded gas giant seen through turbulent air.
#pragma once

#include "serWriter.h"
#include "videoWriter.h"

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace plenvora::tools {

// What to draw. Lengths are in pixels, grey values on 0..255. The constructor of TPlanetGenerator
// throws std::invalid_argument (naming the field) for values it cannot draw.
struct TPlanetSpec {
    int width = 320;            // 16..8192
    int height = 240;           // 16..8192
    int frames = 300;           // >= 1
    double diameter = 0;        // equatorial diameter; 0 = 45 % of min(width, height)
    double oblateness = 0.06;   // 1 - polar / equatorial radius, 0..0.5
    double jitter = 3.0;        // std dev of the per-frame centre displacement on each axis
    double minBlur = 0.6;       // Gaussian sigma of the sharpest seeing, 0.3..maxBlur
    double maxBlur = 3.0;       // Gaussian sigma of the worst seeing, at most 20
    double noise = 2.0;         // std dev of the additive noise, >= 0
    double background = 4;      // sky level, 0..brightness
    double brightness = 200;    // brightest point of the sharp disc, up to 255
    double warp = 0;            // RMS on each axis of the local displacement the air adds per frame, 0..10
    double warpLength = 90;     // typical wavelength of that displacement, 16..1000
    int warpPoints = 0;         // > 0: the warp is a random field on this many control points across the
                                // canvas (cubic between them), not the plane waves; 2..64
    bool warpSeeing = false;    // the warp's RMS is `warp` at median seeing, scaled by the frame's blur
    double shotNoise = 0;       // > 0: photon noise too, of variance (sample / shotNoise) grey levels
    double seeingField = 0;     // > 0: the blur varies across the frame: sigma x exp(seeingField x g),
                                // g a smooth random field of RMS 1 per frame (at most +-2.5), 0..1
    std::uint64_t seed = 1;     // picks the planet's markings, the seeing, the warps and the noise
    int distinctFrames = 0;     // > 0: the writers draw only this many frames and repeat them in order
};

// Where and how a frame was drawn: the disc centre in pixel coordinates (pixel centres at whole
// numbers, x to the right, y down from the top row) and the Gaussian sigma of its blur.
struct TPlanetFrameTruth {
    double centreX = 0;
    double centreY = 0;
    double blurSigma = 0;
};

// Draws the sharp planet once; every frame is then shifted, blurred and made noisy from its own random
// stream, so a frame's bytes depend only on the spec and its index. Render is safe to call from
// several threads at once (each thread keeps its own scratch rows).
class TPlanetGenerator {
public:
    explicit TPlanetGenerator(const TPlanetSpec& spec);

    const TPlanetSpec& Spec() const { return spec; }

    // Centre and blur of frame `frame` without drawing it. Throws std::out_of_range outside 0..frames - 1.
    TPlanetFrameTruth Truth(int frame) const;

    // Fills `plane` (resized to width x height, top row first) with frame `frame` on 0..255.
    TPlanetFrameTruth Render(int frame, std::vector<std::uint8_t>& plane) const;

    // The same picture on 0..65535 (the 8-bit values x 257, noise added before rounding).
    TPlanetFrameTruth Render(int frame, std::vector<std::uint16_t>& plane) const;

    // The local displacement of frame `frame` at pixel (x, y): the frame shows at (x, y) what it
    // would show at (x - dx, y - dy) without warp. 0 when the spec has no warp.
    std::pair<double, double> WarpAt(int frame, double x, double y) const;

    // The blur sigma of frame `frame` at pixel (x, y): the frame's own unless the seeing varies.
    double BlurAt(int frame, double x, double y) const;

    // The truth: the sharp planet on the background, without blur, warp or noise, on 0..255 as
    // floats, width x height, drawn with its centre on the whole pixel nearest the frame's middle;
    // returns that centre.
    std::pair<double, double> SharpPlane(std::vector<float>& plane) const;

private:
    template <class TSample>
    TPlanetFrameTruth RenderPlane(int frame, std::vector<TSample>& plane, float scale, float top) const;
    // The same with the frame's blur varying across it by the seeing field.
    void VaryingBlurPlane(int frame, const TPlanetFrameTruth& truth, std::vector<float>& clean) const;

    TPlanetSpec spec;
    double maxShiftX = 0, maxShiftY = 0;  // how far jitter may move the centre and keep the blurred disc inside
    int sharpWidth = 0, sharpHeight = 0;  // the sharp planet, above the background, with a zero border
    int sharpCentreX = 0, sharpCentreY = 0;
    std::vector<float> sharp;
};

// Streams an 8-bit "Y800" movie (or with bitmap24 a 24-bit "DIB " movie) of spec.frames frames, holding
// one frame at a time. `truth`, when given, receives one entry per frame. openDmlRiffBytes > 0 writes an
// OpenDML movie of RIFF lists of that many frame bytes. Throws on a failed write.
void WritePlanetRecording(const std::filesystem::path& path, const TPlanetSpec& spec, bool bitmap24 = false,
                          std::vector<TPlanetFrameTruth>* truth = nullptr, std::int64_t openDmlRiffBytes = 0);

// A 16-bit "Y16 " movie (little-endian words): the 0..65535 picture shifted down to `depth` bits, 9..16,
// as a camera of that depth stores it (std::invalid_argument for another depth).
void WritePlanetY16Recording(const std::filesystem::path& path, const TPlanetSpec& spec, int depth = 16);

// Writes 16-bit FITS frames "frame_00001.fit", "frame_00002.fit", ... into `folder` (created if missing).
void WritePlanetFitsFolder(const std::filesystem::path& folder, const TPlanetSpec& spec,
                           std::vector<TPlanetFrameTruth>* truth = nullptr);

// Writes a SER recording of the planet in the given layout (format.width, height and frameCount
// come from the spec). Depths up to 8 store the 0..255 picture; deeper ones the 0..65535 picture
// shifted down to the depth. Mosaics and RGB/BGR carry the grey picture in every sample.
void WritePlanetSer(const std::filesystem::path& path, const TPlanetSpec& spec, const TSerFormat& format,
                    std::vector<TPlanetFrameTruth>* truth = nullptr);

// Every frame as 8-bit planes, in memory: small recordings for other writers (video fixtures).
std::vector<std::vector<std::uint8_t>> RenderPlanes(const TPlanetSpec& spec);

// A coloured planet: each channel is the grey picture times its balance (so R/G and B/G over the
// planet are red / green and blue / green), red and blue moved by their dispersion in pixels (their
// content shows that far right and down of green's).
struct TColourSpec {
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;
    double redShiftX = 0.0, redShiftY = 0.0;
    double blueShiftX = 0.0, blueShiftY = 0.0;
};

// Frame `frame` as red, green and blue planes on 0..65535 (width x height each).
TPlanetFrameTruth RenderColour(const TPlanetGenerator& generator, const TColourSpec& colour, int frame,
                               std::vector<std::uint16_t>& red, std::vector<std::uint16_t>& green,
                               std::vector<std::uint16_t>& blue);

// A SER recording of the coloured planet: format.colorId 8..11 stores the Bayer mosaic of that
// pattern, 100 and 101 the three samples a pixel, anything else is refused (std::invalid_argument).
// Samples on the depth's scale as WritePlanetSer.
void WriteColourPlanetSer(const std::filesystem::path& path, const TPlanetSpec& spec, const TSerFormat& format,
                          const TColourSpec& colour);

// A movie of the coloured planet: colorId 8..11 (the SER names of the patterns) an 8-bit "Y800" movie of
// its Bayer mosaic, 100 a 24-bit "DIB " movie; anything else is refused (std::invalid_argument).
void WriteColourPlanetAvi(const std::filesystem::path& path, const TPlanetSpec& spec, int colorId,
                          const TColourSpec& colour);

// A compressed video of the coloured planet in the format's codec and pixel format (its size comes
// from the spec).
void WriteColourPlanetVideo(const std::filesystem::path& path, const TPlanetSpec& spec, TVideoFormat format,
                            const TColourSpec& colour);

}  // namespace plenvora::tools
