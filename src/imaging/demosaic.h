// Colour mosaics made into three channels.
#pragma once

#include "core/framePlane.h"
#include "core/processingOptions.h"
#include "core/view.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace plenvora {

// The pattern an option names; none for Auto and None.
std::optional<TBayerPattern> PatternOf(TBayerChoice choice);
const char* PatternName(TBayerPattern pattern);

// The w x h mosaic as interleaved R, G, B samples (3 w a row, top-down) in rgb, resized. VNG
// takes 8-bit mosaics only; 16-bit ones are made edge-aware instead. Mosaics smaller than 2 x 2
// repeat their one sample.
void Demosaic(TView<std::uint8_t> mosaic, TBayerPattern pattern, TDebayer method, std::vector<std::uint8_t>& rgb);
void Demosaic(TView<std::uint16_t> mosaic, TBayerPattern pattern, TDebayer method, std::vector<std::uint16_t>& rgb);

// The green channel alone of the same demosaicing, w x h, in green (resized).
void DemosaicGreen(TView<std::uint8_t> mosaic, TBayerPattern pattern, TDebayer method, std::vector<std::uint8_t>& green);
void DemosaicGreen(TView<std::uint16_t> mosaic, TBayerPattern pattern, TDebayer method,
                   std::vector<std::uint16_t>& green);

}  // namespace plenvora
