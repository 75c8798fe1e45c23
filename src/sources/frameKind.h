// The sample layouts a movie's frames arrive in.
#pragma once

namespace plenvora {

enum class TFrameKind { Grey8 = 1, Bitmap24 = 2, Grey16 = 3 };

}  // namespace plenvora
