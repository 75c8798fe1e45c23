// A read-only view of a grey plane: rows top-down with a stride in samples.
#pragma once

#include <cstddef>

namespace plenvora {

template <typename T>
struct TView {
    const T* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;

    const T* Row(int y) const { return data + static_cast<std::ptrdiff_t>(y) * stride; }
};

// Whole-number quotient rounded to the nearest, ties to even; divisor > 0, numerator >= 0.
template <typename I>
constexpr I DivideNearestEven(I numerator, I divisor)
{
    I quotient = numerator / divisor;
    I twiceRemainder = 2 * (numerator % divisor);
    if (twiceRemainder > divisor || (twiceRemainder == divisor && (quotient & 1) != 0)) ++quotient;
    return quotient;
}

}  // namespace plenvora
