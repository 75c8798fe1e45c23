// Wall time spent in each processing stage, summed over the recordings of a batch.
#pragma once

#include <array>
#include <chrono>

namespace plenvora {

enum class TTimedStage { Analysis, Ranking, Reference, Alignment, Stacking, Output };

inline constexpr int TimedStageCount = 6;

inline const char* TimedStageName(TTimedStage stage)
{
    constexpr const char* names[TimedStageCount] = {"analysis", "ranking", "reference", "alignment", "stacking", "output"};
    return names[static_cast<int>(stage)];
}

// Seconds per stage. Stacking is the whole stack stage; output is the time spent making and writing
// its images, inside the stacking time with one thread and mostly beside it with more.
struct TStageTimes {
    std::array<double, TimedStageCount> seconds{};

    void Add(TTimedStage stage, double elapsed) { seconds[static_cast<std::size_t>(stage)] += elapsed; }
    double Of(TTimedStage stage) const { return seconds[static_cast<std::size_t>(stage)]; }
};

// Seconds since the timer started (steady clock).
class TStopwatch {
public:
    double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }

private:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Adds the time from its construction to its destruction to one stage, on every way out.
class TStageTimer {
public:
    TStageTimer(TStageTimes& times, TTimedStage stage) : times(times), stage(stage) {}
    ~TStageTimer() { times.Add(stage, watch.Seconds()); }
    TStageTimer(const TStageTimer&) = delete;
    TStageTimer& operator=(const TStageTimer&) = delete;

private:
    TStageTimes& times;
    TTimedStage stage;
    TStopwatch watch;
};

}  // namespace plenvora
