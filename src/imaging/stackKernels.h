// The inner loops that add one window row to a run of stack cells, vectorised.
#pragma once

#include "imaging/imageStack.h"

#include <cstdint>

namespace plenvora {

// Every product and sum is the one IEEE double operation of the plain loop, in the same order per
// cell; only the number of cells handled per instruction differs (AVX2 when HasAvx2(), else SSE2,
// else plain loops).

// Without drizzle: cells[j] += (v[j] x 1.0, 1.0) for j = 0 .. count - 1.
void AddRunToCells(const std::uint8_t* v, int count, StackCell* cells);
void AddRunToCells(const std::uint16_t* v, int count, StackCell* cells);

// With drizzle: cells[3j + k] += (v[j] x w[k], w[k]) for k = 0 .. 2.
void AddRunToCells(const std::uint8_t* v, int count, const double* w, StackCell* cells);
void AddRunToCells(const std::uint16_t* v, int count, const double* w, StackCell* cells);

// The reference frame's stack: cells[j] += (v[j], 1.0) where v[j] is not 0; zeros add nothing.
void AddNonZeroToCells(const std::uint8_t* v, int count, StackCell* cells);
void AddNonZeroToCells(const std::uint16_t* v, int count, StackCell* cells);

}  // namespace plenvora
