// A frame table, analysis state and batch context to run single stages on in tests.
#pragma once

#include "batch/batchDriver.h"
#include "support/recordingObserver.h"

namespace plenvora::testing {

struct TBatchFixture {
    explicit TBatchFixture(int width = 160, int height = 128)
    {
        options.imageWidth = width;
        options.imageHeight = height;
        ApplyImageSize(engine.state, options);
        engine.state.referenceRect = DefaultReferenceRect(width, height);
    }

    // n records, each marked as analysed with the given qualities (order 0..n-1).
    void Frames(const std::vector<int>& qualities)
    {
        ResetFrameTable(engine.table, static_cast<int>(qualities.size()));
        for (std::size_t i = 0; i < qualities.size(); ++i) {
            engine.table.frames[i].quality = qualities[i];
            engine.table.frames[i].frameNumber = static_cast<int>(i);
            engine.table.order[i] = static_cast<int>(i);
        }
    }

    TFrameInformation& Frame(int n) { return engine.table.Record(n); }

    ProcessingOptions options;
    TEngine engine;
    TRecordingObserver observer;
    TBatchContext ctx{options, engine.table, engine.state, observer};
};

}  // namespace plenvora::testing
