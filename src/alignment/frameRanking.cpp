// Rank order, edge balancing, brightness cut and difference re-score.
#include "frameRanking.h"

#include <cmath>

namespace plenvora {
namespace {

// A tournament tree over rank positions: each node keeps the position of the greatest quality in
// its span, the later position on equal qualities (the selection sort's >= rule).
class TLastMaximumTree {
public:
    // Holds `order` and `frames` by reference and copies nothing, so both must outlive the tree,
    // and whoever swaps entries of `order` must call Update for the positions that changed.
    TLastMaximumTree(const std::vector<int>& order, const std::vector<TFrameInformation>& frames)
        : order(order), frames(frames)
    {
        // The leaves take nodes size..2*size-1, and those past the last rank stay -1. Five frames
        // give size 8, with leaves 8..12 in use and 13..15 at -1.
        size = 1;
        while (size < static_cast<int>(order.size())) size *= 2;
        nodes.assign(2 * static_cast<std::size_t>(size), -1);
        for (int i = 0; i < static_cast<int>(order.size()); ++i) At(nodes, size + i) = i;
        for (int i = size - 1; i >= 1; --i) At(nodes, i) = Better(Left(i), Right(i));
    }

    // A leaf's own value is its position and survives a swap in `order`; only the quality behind
    // it changes, so the rebuild starts at the parent.
    void Update(int position)
    {
        int i = (size + position) / 2;
        while (i >= 1) {
            At(nodes, i) = Better(Left(i), Right(i));
            i /= 2;
        }
    }

    // The last position in [from, end) holding the greatest quality.
    int LastMaximum(int from) const { return Query(1, 0, size, from); }

    void Remove(int position)
    {
        At(nodes, size + position) = -1;
        Update(position);
    }

private:
    int Quality(int position) const { return At(frames, At(order, position)).quality; }
    int Left(int i) const { return At(nodes, 2 * i); }
    int Right(int i) const { return At(nodes, 2 * i + 1); }
    // Callers must pass the node of the earlier span as `a`, or equal qualities would pick the
    // earlier position. -1 marks an empty span and loses to any position.
    int Better(int a, int b) const
    {
        if (a < 0) return b;
        if (b < 0) return a;
        return Quality(b) >= Quality(a) ? b : a;  // b lies later
    }
    // The node covers [lo, hi). Spans wholly before `from` count as empty and spans wholly after
    // it answer from their node, so only the path around `from` is descended.
    int Query(int node, int lo, int hi, int from) const
    {
        if (hi <= from) return -1;
        if (lo >= from) return At(nodes, node);
        const int mid = (lo + hi) / 2;
        return Better(Query(2 * node, lo, mid, from), Query(2 * node + 1, mid, hi, from));
    }

    const std::vector<int>& order;
    const std::vector<TFrameInformation>& frames;
    int size = 1;
    std::vector<int> nodes;
};

}  // namespace

// With qualities 5, 9, 9 for frames 0, 1, 2 in that order, rank 0 takes position 2 and the swap
// gives 2, 1, 0; the next two ranks then take themselves.
void RankFrames(std::vector<int>& order, const std::vector<TFrameInformation>& frames)
{
    const int n = static_cast<int>(order.size());
    if (n < 2) return;
    TLastMaximumTree tree(order, frames);
    for (int r = 0; r < n; ++r) {
        // Positions before r are settled; the search is over r..n-1.
        const int p = tree.LastMaximum(r);
        std::swap(At(order, r), At(order, p));
        // Position p now holds the frame that stood at r, so its ancestors are compared afresh.
        // Remove(r) must follow, as it rebuilds the ancestors both share without the settled rank.
        tree.Update(p);
        tree.Remove(r);
    }
}

void RankFrames(TBatchContext& ctx)
{
    RankFrames(ctx.table.order, ctx.table.frames);
}

// Only the qualities change here; the order stays stale until RankFrames runs.
void BalanceEdgeQualities(TBatchContext& ctx)
{
    const auto& order = ctx.table.order;  // the analysed frames, in recording order before ranking
    const double n = static_cast<double>(order.size());
    double means[8] = {};
    for (int f : order) {
        const auto fields = ctx.table.Record(f).EdgeFields();
        for (int k = 0; k < 8; ++k) means[k] += fields[k];
    }
    for (double& m : means) m /= n;
    double all = 0.0;
    for (double m : means) all += m;
    // Switched-off directions count in this overall mean too. With four means of 10 and four of 30
    // it is 20, so the weights are 2 and 2/3.
    all /= 8.0;
    const auto on = ctx.options.EdgeDirections();
    const int directions = ctx.table.edgeDirectionCount;
    for (int f : order) {
        TFrameInformation& record = ctx.table.Record(f);
        const auto fields = record.EdgeFields();
        double s = 0.0;
        for (int k = 0; k < 8; ++k) {
            // Only enabled directions are divided, so a zero mean in a disabled one does not
            // throw.
            if (on[k]) s += Divide(all, means[k], "an edge direction's mean is 0") * fields[k];
        }
        const double score = Divide(s * 400.0, record.brightness, "a frame's brightness is 0") / directions;
        record.quality = static_cast<int>(std::nearbyint(score));
    }
}

// The comparison is strict: with factor 0.5 and an average of 200, brightness 99 is marked and 100
// is kept. BalanceEdgeQualities overwrites every quality, so it must not run after this.
void MarkDimFrames(TBatchContext& ctx, double factor)
{
    const double limit = factor * ctx.table.averageBrightness;
    for (int f : ctx.table.order) {
        TFrameInformation& record = ctx.table.Record(f);
        if (limit > record.brightness) record.quality = -1;
    }
}

void ScoreByDifference(TBatchContext& ctx)
{
    const auto& order = ctx.table.order;
    double largest = 0.0;
    bool anyMeasured = false;
    for (int f : order) {
        const TFrameInformation& record = ctx.table.Record(f);
        if (!record.measured) continue;
        anyMeasured = true;
        if (record.difference > largest) largest = record.difference;
    }
    if (!anyMeasured) return;
    // Differences 10 and 4 become qualities 0 and 6. Measured frames never fall below 0, while the
    // others get distinct negative values, rank 5 giving -6, so no tie can reverse them. Ranking
    // waits until the loop ends because AtRank reads the order.
    for (int r = 0; r < static_cast<int>(order.size()); ++r) {
        TFrameInformation& record = ctx.table.AtRank(r);
        record.quality = record.measured ? static_cast<int>(std::nearbyint(largest - record.difference)) : -1 - r;
    }
    RankFrames(ctx);
}

}  // namespace plenvora
