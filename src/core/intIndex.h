// Indexing vectors with the int counts the stages use (frames, ranks, executors, columns).
#pragma once

#include <cstddef>

namespace plenvora {

// v[i] for 0 <= i < v.size(), the int index widened to the vector's size type.
template <typename TVector>
constexpr decltype(auto) At(TVector& v, int i)
{
    return v[static_cast<std::size_t>(i)];
}

}  // namespace plenvora
