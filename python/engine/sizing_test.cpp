// The sizing of a call's work, without threads: the threads a call is
// worth, and the layout of its units in parts and blocks, on the plans of
// rows and time-major arrays of the shapes the engine meets. Every unit in
// exactly one block of one part; parts of about equal work; blocks of whole
// tiles where slices are stepped together.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "plan.h"
#include "sizing.h"

using namespace trelvane_engine;

namespace {

int failures = 0;

void expect(bool ok, const char *what, const char *cell, long got)
{
    if (!ok && failures++ < 30)
        std::printf("FAIL %s, %s: %ld\n", what, cell, got);
}

// The plan of a C-ordered float array of count series of length: rows
// (count x length, along the last axis) or time-major (length x count,
// along the first). No element is touched: only the sizes count.
Plan plan_of(bool rows, std::int64_t count, std::int64_t length)
{
    static float line[16] __attribute__((aligned(64)));
    View v;
    v.data = line;
    v.ndim = 2;
    v.shape[0] = rows ? count : length;
    v.shape[1] = rows ? length : count;
    v.strides[0] = 4 * v.shape[1];
    v.strides[1] = 4;
    return make_plan(v, v, v, nullptr, rows ? 1 : 0, false);
}

// Units a part: the most of any part, and whether every unit is in one
// block of one part, each part's blocks no longer than per, parts on the
// grain, no part empty.
std::int64_t busiest(const Layout &l, const char *cell)
{
    std::int64_t most = 0, blocks = 0;
    for (int i = 0; i < l.parts; ++i) {
        const std::int64_t first = l.part_start(i), last = l.part_start(i + 1);
        expect(last > first, "no empty part", cell, i);
        expect(i == 0 || first % l.grain == 0, "parts start on the grain", cell, first);
        expect(l.part_blocks(i) * l.per >= last - first &&
                   (l.part_blocks(i) - 1) * l.per < last - first,
               "a part's blocks cover it", cell, i);
        most = std::max(most, last - first);
        blocks += l.part_blocks(i);
    }
    expect(l.part_start(0) == 0 && l.part_start(l.parts) == l.units, "the parts cover the units",
           cell, l.part_start(l.parts));
    expect(blocks < (std::int64_t{1} << 32), "blocks fit 32 bits", cell, static_cast<long>(blocks));
    return most;
}

void check_threads()
{
    // cell, rows?, count, length, workers, cores: threads
    struct Case {
        const char *cell;
        bool rows;
        std::int64_t count, length;
        long workers;
        int cores;
        int want;
    } cases[] = {
        {"rows 1 x 100", true, 1, 100, 0, 15, 1},
        {"rows 2 x 10", true, 2, 10, 0, 15, 1},
        {"rows 3 x 1e6, 3 slices stepped one by one", true, 3, 1000000, 0, 15, 3},
        {"rows 16 x 1e6 on 15: eight pairs", true, 16, 1000000, 0, 15, 8},
        {"rows 20 x 1e6 on 15: ten pairs", true, 20, 1000000, 0, 15, 10},
        {"rows 16 x 3e6 on 15: eight pairs of long rows", true, 16, 3000000, 0, 15, 8},
        {"rows 32 x 1e6 on 15: eight runs of kRows", true, 32, 1000000, 0, 15, 8},
        {"rows 16 x 1e6, workers 2", true, 16, 1000000, 2, 15, 2},
        {"rows 16 x 1e6, workers 1", true, 16, 1000000, 1, 15, 1},
        {"rows 16 x 1e6 on 16: a slice a thread", true, 16, 1000000, 0, 16, 16},
        {"rows 256 x 4096", true, 256, 4096, 0, 15, 15},
        {"rows 100000 x 16", true, 100000, 16, 0, 15, 15},
        {"rows 64 x 1024, 4 elements short of two shares", true, 4, 8191, 0, 15, 1},
        {"rows 60 x 2^20 on one core", true, 60, 1 << 20, 0, 1, 1},
        {"time-major 16 x 1e6: one group", false, 16, 1000000, 0, 15, 1},
        {"time-major 256 x 4096: two groups a thread", false, 256, 4096, 0, 15, 8},
        {"time-major 4096 x 256", false, 4096, 256, 0, 15, 15},
        {"time-major 4096 x 256, workers 3", false, 4096, 256, 3, 15, 3},
    };
    for (const Case &c : cases) {
        const int got = threads_for(plan_of(c.rows, c.count, c.length), c.workers, c.cores);
        expect(got == c.want, "threads", c.cell, got);
    }
}

void check_layouts()
{
    // cell, rows?, count, length, participants: the most units a part may hold
    struct Case {
        const char *cell;
        bool rows;
        std::int64_t count, length;
        int participants;
        std::int64_t most;
    } cases[] = {
        // 16 tiles of 16 slices over 15 threads: parts of 16 or 20 slices,
        // not one part of two tiles.
        {"rows 256 x 4096 on 15", true, 256, 4096, 15, 20},
        {"rows 4096 x 256 on 15", true, 4096, 256, 15, 276},
        {"rows 100000 x 16 on 15", true, 100000, 16, 15, 6668},
        {"rows 16 x 1e6 on 4", true, 16, 1000000, 4, 4},
        {"rows 16 x 1e6 on 16", true, 16, 1000000, 16, 1},
        {"rows 16 x 1e6 on 15", true, 16, 1000000, 15, 2},
        {"rows 30 x 1e6 on 15", true, 30, 1000000, 15, 2},
        {"rows 16 x 3e6 on 8: slices longer than a block", true, 16, 3000000, 8, 2},
        {"rows 16 x 2^22 on 8", true, 16, 1 << 22, 8, 2},
        {"rows 3 x 1e6 on 3", true, 3, 1000000, 3, 1},
        {"rows 7 x 1e6 on 2: the last part takes the rest", true, 7, 1000000, 2, 4},
        {"rows 256 x 4096 alone", true, 256, 4096, 1, 256},
        {"time-major 256 x 4096 on 8", false, 256, 4096, 8, 2},
        {"time-major 4096 x 256 on 15", false, 4096, 256, 15, 18},
        {"time-major 100000 x 16 on 15", false, 100000, 16, 15, 417},
        {"time-major 16 x 1e6 alone", false, 16, 1000000, 1, 1},
    };
    for (const Case &c : cases) {
        const Plan p = plan_of(c.rows, c.count, c.length);
        const Layout l = lay_out(p, c.participants);
        const std::int64_t most = busiest(l, c.cell);
        expect(most <= c.most, "the busiest part", c.cell, static_cast<long>(most));
        expect(l.parts <= c.participants, "no more parts than participants", c.cell, l.parts);
        if (c.rows && grouped(p.units, c.participants))
            expect(l.per % kTileRows == 0, "blocks of whole tiles", c.cell,
                   static_cast<long>(l.per));
        if (c.rows && !grouped(p.units, c.participants) && most < kRows)
            expect(l.per >= most, "a part of a few slices one block, stepped together", c.cell,
                   static_cast<long>(l.per));
        if (c.participants > 1 && most >= 8 * l.per)
            expect(l.part_blocks(0) >= 8, "parts cut for others to take from", c.cell,
                   static_cast<long>(l.part_blocks(0)));
    }
    // Every count of slices up to 300 on 1 to 16 participants: the units
    // covered, and grouped parts within a run of kRows of an even share.
    for (std::int64_t slices = 1; slices <= 300; ++slices)
        for (int n = 1; n <= 16; ++n) {
            const Plan p = plan_of(true, slices, 4096);
            const Layout l = lay_out(p, n);
            const std::int64_t most = busiest(l, "rows S x 4096");
            const std::int64_t even = (slices + l.parts - 1) / l.parts;
            expect(most <= even + (l.grain > 1 ? 2 * kRows : 0), "an even share", "rows S x 4096",
                   static_cast<long>(slices * 100 + n));
        }
    // Threads on narrow parts of long rows: blocks a cache line of lanes
    // wide; wide parts, or few rows, keep wider blocks.
    struct Strip {
        const char *cell;
        std::int64_t count, length;
        int participants;
        bool narrow;
    } strips[] = {
        {"time-major 256 x 4096 on 2", 256, 4096, 2, true},
        {"time-major 1024 x 1024 on 8", 1024, 1024, 8, true},
        {"time-major 4096 x 256 on 2: parts of 128 groups", 4096, 256, 2, false},
        {"time-major 100000 x 16 on 15: 16 rows", 100000, 16, 15, false},
    };
    for (const Strip &c : strips) {
        const Layout l = lay_out(plan_of(false, c.count, c.length), c.participants);
        expect((l.per <= 4) == c.narrow, "blocks of a cache line of lanes", c.cell,
               static_cast<long>(l.per));
    }
    // One thread streaming few lanes: a whole row of groups in a block.
    const Plan stream = plan_of(false, 40, 1000000);
    expect(lay_out(stream, 1).per >= stream.groups, "one pass over a stream", "time-major 40 x 1e6",
           static_cast<long>(lay_out(stream, 1).per));
}

void check_grouped()
{
    // slices, threads: stepped together?
    struct Case {
        std::int64_t slices;
        int threads;
        bool want;
    } cases[] = {{1, 1, true},     {16, 1, true},   {15, 15, false}, {16, 15, false},
                 {16, 16, false},  {3, 3, false},   {256, 15, true}, {30, 15, false},
                 {32, 15, true},   {45, 15, true},  {60, 15, true}};
    for (const Case &c : cases)
        expect(grouped(c.slices, c.threads) == c.want, "grouped", "slices",
               static_cast<long>(c.slices));
}

} // namespace

int main()
{
    check_threads();
    check_layouts();
    check_grouped();
    std::printf("%s: %d failures\n", failures ? "FAILED" : "ok", failures);
    return failures ? 1 : 0;
}
