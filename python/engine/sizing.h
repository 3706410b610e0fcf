// How a call's work is shared: how many threads it is worth, and the
// parts and blocks of its units that they start on. Pure functions of the
// plan's sizes and of counts (no thread, no clock, no system call); the
// pool (pool.cpp) runs what they lay out.
#pragma once

#include <algorithm>
#include <cstdint>

#include "plan.h"

namespace trelvane_engine {

// The threads for a call on p: workers (0: no limit) is an upper bound, as
// are cores and what the work is worth.
int threads_for(const Plan &p, long workers, int cores);

// Whether slices go to threads in runs stepped together (tiles of
// kTileRows, then kRows), or one at a time on more threads: by the time
// each way keeps the busiest thread.
bool grouped(std::int64_t slices, int threads);

// One call's units laid out for some threads: a part a participant, each a
// run of consecutive units of about equal work, cut into blocks of per
// units (a part's last block may hold fewer). Its owner takes its blocks
// from the front; one that has run out takes blocks from the back of
// another's part.
struct Layout {
    std::int64_t units = 0;
    std::int64_t per = 1;   // units a block
    std::int64_t grain = 1; // parts start on a multiple of this (but the last ends at units)
    int parts = 1;

    // The first unit of part i (i == parts: units).
    std::int64_t part_start(int i) const
    {
        return i >= parts ? units
                          : std::min(units, (units + grain - 1) / grain * i / parts * grain);
    }
    // The blocks of part i.
    std::int64_t part_blocks(int i) const
    {
        return (part_start(i + 1) - part_start(i) + per - 1) / per;
    }
};

// The layout of p's units for up to participants threads (fewer parts when
// there are fewer pieces than that).
Layout lay_out(const Plan &p, int participants);

} // namespace trelvane_engine
