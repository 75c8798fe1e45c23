// plenvora-compare-frames: checks that two recordings deliver the same frames through the frame source.
#include "sources/frameSource.h"
#include "sources/recordingFile.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    using namespace plenvora;
    if (argc != 3) {
        std::fprintf(stderr, "usage: plenvora-compare-frames RECORDING OTHER\n"
                             "Exit codes: 0 the same frames, 1 they differ, 2 a recording does not open.\n");
        return 2;
    }
    std::unique_ptr<TFrameSource> sources[2];
    for (int i = 0; i < 2; ++i) {
        std::string failure;
        // Passes messages from opening a recording to stderr, which keeps stdout for the final
        // result.
        const auto tell = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
        sources[i] = OpenRecordingFile(argv[1 + i], {}, tell, &failure);
        if (!sources[i]) {
            std::fprintf(stderr, "%s does not open: %s\n", argv[1 + i], failure.c_str());
            return 2;
        }
    }
    // Compared before any frame is read; equal counts let the loop below use the first recording's
    // count for both.
    if (sources[0]->FrameCount() != sources[1]->FrameCount() || sources[0]->Format() != sources[1]->Format()) {
        std::fprintf(stderr, "%d frames against %d, or another sample format\n", sources[0]->FrameCount(),
                     sources[1]->FrameCount());
        return 1;
    }
    TFramePlane planes[2];
    for (int frame = 0; frame < sources[0]->FrameCount(); ++frame) {
        for (int i = 0; i < 2; ++i) {
            // A frame that cannot be read gives 1, like a difference; 2 is kept for wrong usage
            // and recordings that do not open.
            if (!sources[i]->Read(frame, planes[i])) {
                std::fprintf(stderr, "frame %d of %s cannot be read: %s\n", frame, argv[1 + i], sources[i]->Failure().c_str());
                return 1;
            }
        }
        // Both sample buffers are compared whatever the format, so no case distinction between 8
        // and 16 bits is needed. The sizes are compared too, since equal buffers could come from 2
        // x 6 and 3 x 4 pixels.
        const bool same = planes[0].width == planes[1].width && planes[0].height == planes[1].height &&
                          planes[0].grey8 == planes[1].grey8 && planes[0].grey16.pixels == planes[1].grey16.pixels;
        // Stops at the first difference, so later ones are not reported.
        if (!same) {
            std::fprintf(stderr, "frame %d differs\n", frame);
            return 1;
        }
    }
    std::printf("%d frames of %d x %d, the same in both\n", sources[0]->FrameCount(), planes[0].width, planes[0].height);
    return 0;
}
