// What is known of the open recording, decided once when it is bound: its name, sample scale, colour and budget.
#pragma once

#include <cstddef>
#include <string>

namespace plenvora {

// The scale of the analysis plane's samples: 8-bit (0..255) or 16-bit (0..65535).
class TSampleScale {
public:
    TSampleScale() = default;
    explicit TSampleScale(bool wide) : wide(wide) {}

    bool Wide() const { return wide; }
    int Bytes() const { return wide ? 2 : 1; }                   // one sample in a window
    double FullScale() const { return wide ? 65535.0 : 255.0; }  // the brightest sample
    // A level the options give on the 0..255 scale (a threshold), on this scale: 16-bit samples
    // are the 8-bit ones times 257, so 255 stays the top.
    int Level(int level) const { return wide ? level * 257 : level; }

    bool operator==(const TSampleScale&) const = default;

private:
    bool wide = false;
};

// The memory limit shared out: what each floor holds beside the analysis windows, and the windows
// get the rest. Each share is worked out by its own floor when the recording is bound.
struct TWindowBudget {
    std::size_t limit = 0;      // the memory limit, bytes
    std::size_t program = 0;    // the program, its libraries, thread stacks and the allocator's slack
    std::size_t analysis = 0;   // the frame records, the rank order, and each executor's frame as read
    std::size_t alignment = 0;  // per frame: the ranking's tree or the shift results, fast alignment's profiles
    std::size_t stacking = 0;   // the stacks and stack-point images, colour stacks, per-frame slots

    std::size_t Others() const { return program + analysis + alignment + stacking; }
    // The bytes the window store may take: 0 when the others take the whole limit.
    std::size_t Windows() const { return limit > Others() ? limit - Others() : 0; }
};

// Plain facts of the open recording, filled by BindRecording (batch floor) and only read by the
// stages: none of them works a fact out again from the source or the options.
struct TRecordingTraits {
    std::string name;               // what the log calls it: a folder series' folder name, else the entry
    std::string description;        // what was opened (format, size, depth), for the log; may be empty
    TSampleScale scale;             // of the analysis plane, the windows and the reference
    bool carriesColour = false;     // the frames carry colour beside the analysis plane
    bool stacksInColour = false;    // stacked in red, green and blue: colour asked for and the frames carry it
    bool analysisIsGreen = true;    // the analysis plane is the green channel (a video's luma is not)
    TWindowBudget budget;
};

}  // namespace plenvora
