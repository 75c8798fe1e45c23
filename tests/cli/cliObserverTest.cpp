// The CLI's progress line: what it shows at each point of a batch.
#include "cli/cliObserver.h"

#include <gtest/gtest.h>

namespace plenvora {
namespace {

TEST(CliProgressBar, Snapshots_ShowOnlyFiguresThatAreKnown)
{
    TProgressSnapshot start;
    start.recordings = 3;
    start.recording = 1;

    TProgressSnapshot begun = start;  // a stage whose gauge has not been set yet
    begun.fraction = 0.5;
    begun.stage = TStage::Optimise;

    TProgressSnapshot running = begun;
    running.stage = TStage::Stack;
    running.stageDone = 812;
    running.stageTotal = 1600;
    running.framesPerSecond = 530.4;
    running.elapsed = 75.0;
    running.remaining = 3725.0;

    TProgressSnapshot slow = running;
    slow.framesPerSecond = 2.25;
    slow.elapsed = 0.5;  // too early for a time remaining

    struct Case {
        const char* name;
        TProgressSnapshot snapshot;
        std::string expected;
    } cases[] = {
        {"start", start, "  0% [............] 1/3 0:00 elapsed"},
        {"stage begun", begun, " 50% [######......] 1/3 alignment 0:00 elapsed"},
        {"running", running, " 50% [######......] 1/3 stacking 812/1600 530 fps 1:15 elapsed, 1:02:05 left"},
        {"slow", slow, " 50% [######......] 1/3 stacking 812/1600 2.2 fps 0:00 elapsed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TCliObserver::BarText(c.snapshot, 200), c.expected);
    }
    EXPECT_EQ(TCliObserver::BarText(running, 40), std::string(" 50% [######......] 1/3 stacking 812/1600 530 fps 1:15 elapsed").substr(0, 39));
}

}  // namespace
}  // namespace plenvora
