// The kernel's tiles at each of their edges, against the library's own
// outputs for random inputs (NaN, infinities, subnormals, factors outside
// 0..1): rows step as lanes, a pair of series to a register and four pairs
// side by side, four elements at a time; time-major steps groups of eight
// and of four series. Each shape is cut from one case of the library's
// outputs: its first `count` series, the first `steps` elements of each (the
// average of a prefix is the prefix of the average).
import test from "node:test";
import assert from "node:assert/strict";
import { trelvane, differentialBytes } from "./support.mjs";
import { compare, differentialCases, transpose } from "./checks.mjs";

const { smoothMany, Smoother } = trelvane;

const source = differentialCases(differentialBytes()).find((c) => c.count === 64 && c.length >= 67 && !c.fixed);
assert.ok(source, "the library's outputs have no case of 64 series of 67 elements or more (test/expected.cpp)");

// The first `count` series of `steps` elements of each, in rows.
function cut(v, count, steps) {
  const out = new Float32Array(count * steps);
  for (let s = 0; s < count; s++) out.set(v.subarray(s * source.length, s * source.length + steps), s * steps);
  return out;
}

// Series: one; one pair, and one with a series left over; a group of
// eight less one, and one more; the pairs left over beside a group (1 to
// 3), with and without a last series alone; two groups and around them.
const counts = [1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 23, 25];
// Elements: one (only the first, which starts the series); tails of one to
// three beside none, one or two blocks of four, from element 0 or 1; longer.
const stepCounts = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 31, 64, 67];

test("rows and time-major: the kernel at every edge of its tiles", async (t) => {
  for (const count of counts) {
    for (const steps of stepCounts) {
      await t.test(`${count} x ${steps}`, () => {
        const x = cut(source.series, count, steps);
        const a = cut(source.alpha, count, steps);
        const want = cut(source.output, count, steps);
        assert.equal(compare(smoothMany(x, a, { series: count, engine: "wasm" }), want, "rows"), "");
        const tm = smoothMany(transpose(x, count, steps), transpose(a, count, steps), {
          series: count,
          layout: "time-major",
          engine: "wasm",
        });
        assert.equal(compare(tm, transpose(want, count, steps), "time-major"), "");
      });
    }
  }
});

// Chunks of rows: each push hands over `chunk` elements of each series, so
// that the tiles start one, three or five elements into the series, and
// go on from the running values of the last push.
test("rows in chunks: tiles that start part-way through a series", async (t) => {
  const steps = 23;
  for (const count of [1, 3, 8, 11, 17]) {
    for (const chunk of [1, 3, 5, 6]) {
      await t.test(`${count} series, chunks of ${chunk}`, () => {
        const x = cut(source.series, count, steps);
        const a = cut(source.alpha, count, steps);
        const want = cut(source.output, count, steps);
        const smoother = new Smoother({ series: count, layout: "rows", engine: "wasm" });
        const got = new Float32Array(x.length);
        for (let t0 = 0; t0 < steps; t0 += chunk) {
          const n = Math.min(chunk, steps - t0);
          const part = (v) => {
            const p = new Float32Array(count * n);
            for (let s = 0; s < count; s++) p.set(v.subarray(s * steps + t0, s * steps + t0 + n), s * n);
            return p;
          };
          const out = smoother.push(part(x), part(a));
          for (let s = 0; s < count; s++) got.set(out.subarray(s * n, (s + 1) * n), s * steps + t0);
        }
        assert.equal(compare(got, want, "chunks"), "");
      });
    }
  }
});
