// The OpenDML parts of an AVI past 2 GiB: the super index and its standard indexes, the "dmlh"
// frame count, and the RIFF lists that carry the frames.
#pragma once

#include "aviIndex.h"

#include <cstdint>

namespace plenvora {

// The frames the OpenDML indexes name, as many as "dmlh" states; CutIndex when an index was
// damaged or names fewer frames than stated, so the scan may find more.
TWalkResult TakeSuperIndex(TByteCursor& cursor, TAviIndex& index);

// The super index of the first stream's list, from start (its first chunk) to end.
void FindSuperIndex(TByteCursor& cursor, TAviIndex& index, std::int64_t start, std::int64_t end);

// The total frames of "dmlh" in a "LIST odml" among the header list's chunks from start to end.
void FindOdmlHeader(TByteCursor& cursor, TAviIndex& index, std::int64_t start, std::int64_t end);

// The "RIFF" lists that follow one another from the start of the file, counting at most `most`
// (a list cut short by the end of the file counts).
int CountRiffLists(TByteCursor& cursor, int most);

}  // namespace plenvora
