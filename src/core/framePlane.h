// One frame's samples as a recording delivers them: a grey plane, and its colour beside it.
#pragma once

#include "core/view.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plenvora {

// A 16-bit grey image, rows top-down, stride == width.
struct TImgWord {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> pixels;

    std::uint16_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    const std::uint16_t* Row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width; }
};

// The colours of a mosaic's top-left 2 x 2 cell, row by row.
enum class TBayerPattern { RGGB, GRBG, GBRG, BGGR };

// What a source delivers per sample. 8-bit grey takes the 0..255 scale, 16-bit grey the 0..65535
// scale (windows of 16-bit values, full scale 65535). Colour sources deliver their analysis plane
// in one of these and their colour beside it.
enum class TSampleFormat { Grey8, Grey16 };

// The colour a source's frames carry beside the grey plane: three samples a pixel, or a mosaic.
enum class TColourLayout { None, Rgb, Bayer };

// One frame, owned by the caller and reused from frame to frame (a source only resizes it).
// Rows top-down, stride == width; the samples are in grey8 or grey16 as format says.
struct TFramePlane {
    TSampleFormat format = TSampleFormat::Grey8;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey8;
    TImgWord grey16;
    // Set by the caller: a colour source then also fills colour8 or colour16 (the grey plane's
    // width), with interleaved R, G, B samples or with the mosaic, on the grey plane's scale.
    bool keepColour = false;
    // With keepColour: only the colour samples are wanted; a mosaic source may then leave the grey
    // plane unspecified (it saves demosaicing the whole frame).
    bool colourOnly = false;
    std::vector<std::uint8_t> colour8;
    std::vector<std::uint16_t> colour16;

    TView<std::uint8_t> Grey8() const { return {grey8.data(), width, height, width}; }
    TView<std::uint16_t> Grey16() const { return {grey16.pixels.data(), width, height, width}; }
};

}  // namespace plenvora
