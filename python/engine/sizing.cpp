#include "sizing.h"

#include <algorithm>

namespace trelvane_engine {

namespace {

// No thread gets less than this many elements: below it, a hand-off costs
// more than the thread saves.
constexpr std::int64_t kShare = 1 << 14;
// Time-major: each thread takes at least this many groups of series.
constexpr std::int64_t kThreadGroups = 2;
// Each part is cut into about this many blocks, the pieces that others may
// take from its back; no block is smaller than kMinBlock elements, or
// larger than kLongBlock (a few ms: the caller checks for signals between
// its blocks).
constexpr std::int64_t kBlocksAPart = 8;
constexpr std::int64_t kMinBlock = 1 << 12;
constexpr std::int64_t kBlock = 1 << 16; // the caller alone: blocks of about this
constexpr std::int64_t kLongBlock = 1 << 22;
// Time-major blocks hold up to kWideGroups groups of series (the kernels
// keep a register's width of series busy from a few groups on), cut no
// narrower than kNarrowGroups.
constexpr std::int64_t kNarrowGroups = 8, kWideGroups = 64;
// Threads that share rows, each a part narrower than kWideGroups groups,
// of kStripRows or more rows, take blocks of kFewLanes lanes (which the
// kernels step a cache line at a time down a block of rows). Blocks as
// wide as a part are stepped row by row, and then two threads on halves of
// rows of 256 lanes ran at 0.35 of one: lines of out next to each other's
// went back and forth between them.
constexpr std::int64_t kStripRows = 256;

// The time a slice takes stepped in a tile of kTileRows, among kRows, in a
// pair, and alone (measured on one thread, AVX-512 kernels, slices of 2^20:
// 0.69, 0.61, 0.75 and 1.37 ns an element; of 4096, 0.65 and 0.90 for the
// first two).
constexpr std::int64_t kTilePace = 20, kRowsPace = 20, kPairPace = 24, kOnePace = 44;

std::int64_t up(std::int64_t n, std::int64_t d)
{
    return (n + d - 1) / d;
}

// The time run_rows takes over n consecutive slices.
std::int64_t rows_time(std::int64_t n)
{
    return n / kTileRows * kTileRows * kTilePace + n % kTileRows / kRows * kRows * kRowsPace +
           n % kRows / 2 * 2 * kPairPace + n % 2 * kOnePace;
}

// Ungrouped, parts of fewer than kRows slices are a block each (stepped
// together as run_rows steps them: a pair, and one); larger parts are
// blocks of single slices.
bool whole_parts(std::int64_t slices, int threads)
{
    return up(slices, threads) < kRows;
}
std::int64_t ungrouped_time(std::int64_t slices, int threads)
{
    const std::int64_t most = up(slices, threads);
    return whole_parts(slices, threads) ? rows_time(most) : most * kOnePace;
}

} // namespace

bool grouped(std::int64_t slices, int threads)
{
    // Grouped, parts are whole runs of kRows (the busiest has the most);
    // else parts of about equal counts of slices (ungrouped_time).
    const std::int64_t fours = up(slices, kRows);
    const std::int64_t parts = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, fours));
    const std::int64_t busiest = std::min(slices, up(fours, parts) * kRows);
    return rows_time(busiest) <= ungrouped_time(slices, std::max(threads, 1));
}

int threads_for(const Plan &p, long workers, int cores)
{
    std::int64_t t = std::max<std::int64_t>(1, p.elements() / kShare);
    if (workers > 0)
        t = std::min<std::int64_t>(t, workers);
    t = std::min<std::int64_t>(t, p.lanes ? std::max<std::int64_t>(1, p.units / kThreadGroups)
                                          : p.units);
    t = std::min<std::int64_t>(t, std::max(cores, 1));
    // Slices stepped together go to threads kRows at a time; else no more
    // threads than the busiest part's count of slices needs (16 on 15
    // cores: 8 pairs, as fast as 14 alone and a pair, and 7 cores left to
    // others).
    if (!p.lanes && t > 1)
        t = grouped(p.units, static_cast<int>(t)) ? std::min(t, up(p.units, kRows))
                                                   : up(p.units, up(p.units, t));
    return static_cast<int>(std::max<std::int64_t>(t, 1));
}

Layout lay_out(const Plan &p, int participants)
{
    Layout l;
    l.units = p.units;
    const int parts = std::max(1, participants);
    const std::int64_t e = std::max<std::int64_t>(1, p.unit_elements);
    // Rows: stepped together (tiles, runs of kRows), or in parts of about
    // equal counts of slices.
    const bool together = !p.lanes && grouped(p.units, parts);
    std::int64_t want;
    if (p.lanes) {
        // Wide blocks: each row of a block streams through. A part's share
        // in equal blocks, as many as kBlocksAPart when they can be
        // kNarrowGroups wide, never wider than kWideGroups.
        want = kWideGroups;
        if (parts > 1) {
            const std::int64_t share = up(p.units, parts);
            const std::int64_t cuts =
                std::max(up(share, kWideGroups), std::min(kBlocksAPart, share / kNarrowGroups));
            want = up(share, std::max<std::int64_t>(1, cuts));
            if (share < kWideGroups && e / kGroup >= kStripRows)
                want = std::min(want, kFewLanes / kGroup);
        }
    } else {
        want = parts > 1 ? p.units / (parts * kBlocksAPart) : kBlock / e;
        want = std::max(want, kMinBlock / e);
    }
    want = std::min(want, std::max<std::int64_t>(1, kLongBlock / e));
    // Parts of a few slices, each one block however long its slices (up
    // to kRows - 1 of them: the caller's spans keep a slice's elements at
    // kLongBlock or fewer).
    if (!p.lanes && !together && parts > 1 && whole_parts(p.units, parts))
        want = up(p.units, parts);
    // One thread over rows of few lanes (a stream): a whole row of groups in
    // a block, so that one pass over memory steps them all. Blocks of one
    // group each would stream the arrays once per group, every line of a
    // row read again (a row of 16 lanes that straddles two cache lines is
    // two groups).
    if (p.lanes && parts == 1 && p.lane_count <= kFewLanes)
        want = std::max(want, p.groups);
    // Slices stepped together: blocks of whole tiles, parts of whole runs
    // of kRows (a part's last block the tiles and runs left over).
    if (together) {
        want = std::max<std::int64_t>(kTileRows, want / kTileRows * kTileRows);
        l.grain = kRows;
    }
    // At most 2^30 blocks a part: its front and back are 32 bits each.
    l.per = std::max({std::int64_t{1}, want, (p.units + (std::int64_t{1} << 30) - 1) >> 30});
    // No part without a unit.
    l.parts = static_cast<int>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(parts, up(p.units, l.grain))));
    return l;
}

} // namespace trelvane_engine
