// The Smoother: chunks of every size give the whole call's bits, because
// the running values carried between them are the exact doubles.
import test from "node:test";
import assert from "node:assert/strict";
import { trelvane, f32 } from "./support.mjs";
import { compare, transpose } from "./checks.mjs";

const { Smoother, smooth, smoothMany } = trelvane;

function data(n) {
  const x = new Float32Array(n);
  const a = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    x[i] = Math.fround(Math.sin(i * 0.37) * 1000 + (i % 11));
    a[i] = Math.fround(((i * 7919) % 1000) / 999);
  }
  return [x, a];
}

// Pushes x (and a) in chunks of the given elements of each series.
function pushed(smoother, x, a, count, sizes, layout = "time-major") {
  const out = new Float32Array(x.length);
  const steps = x.length / count;
  let t = 0;
  for (let k = 0; t < steps; k++) {
    const n = Math.min(sizes[k % sizes.length], steps - t);
    if (layout === "time-major") {
      const [lo, hi] = [t * count, (t + n) * count];
      smoother.push(x.subarray(lo, hi), typeof a === "number" ? a : a.subarray(lo, hi), out.subarray(lo, hi));
    } else {
      const take = (v) => {
        const c = new Float32Array(count * n);
        for (let s = 0; s < count; s++) c.set(v.subarray(s * steps + t, s * steps + t + n), s * n);
        return c;
      };
      const o = smoother.push(take(x), typeof a === "number" ? a : take(a));
      for (let s = 0; s < count; s++) out.set(o.subarray(s * n, (s + 1) * n), s * steps + t);
    }
    t += n;
  }
  return out;
}

const sizes = [[1], [2, 3], [4095, 1, 4097], [16383, 2], [16384], [50000], [7, 0, 13]];

test("one series in chunks of every size equals one call", async (t) => {
  const [x, a] = data(40000);
  const want = smooth(x, a);
  for (const chunks of sizes) {
    await t.test(chunks.join(","), () => {
      assert.equal(compare(pushed(new Smoother(), x, a, 1, chunks), want, "factors"), "");
      assert.equal(compare(pushed(new Smoother(), x, 0.125, 1, chunks), smooth(x, 0.125), "one factor"), "");
    });
  }
});

test("many series in chunks equal one call, each engine, each layout", async (t) => {
  const count = 13;
  const [x, a] = data(count * 9000);
  const want = smoothMany(x, a, { series: count, layout: "time-major" });
  const rowsWant = transpose(want, 9000, count);
  for (const engine of ["js", "wasm"]) {
    for (const chunks of [[1], [5, 4096], [16384]]) {
      await t.test(`${engine}, ${chunks}`, () => {
        const tm = pushed(new Smoother({ series: count, engine }), x, a, count, chunks);
        assert.equal(compare(tm, want, "time-major"), "");
        const rx = transpose(x, 9000, count);
        const ra = transpose(a, 9000, count);
        const rows = pushed(new Smoother({ series: count, layout: "rows", engine }), rx, ra, count, chunks, "rows");
        assert.equal(compare(rows, rowsWant, "rows"), "");
      });
    }
  }
});

test("running: the exact double, null before the first element; reset starts afresh", () => {
  const s = new Smoother();
  assert.equal(s.running, null);
  s.push(f32(2 ** 24, 1), f32(0, 0.5));
  assert.deepEqual(Array.from(s.running), [8388608.5]); // not a float32 value
  assert.deepEqual(Array.from(s.push(f32(1), f32(0.5))), [4194305]);
  s.reset();
  assert.equal(s.running, null);
  assert.deepEqual(Array.from(s.push(f32(10, 11), f32(0.9, 0.5))), [10, 10.5]);
  const many = new Smoother({ series: 2 });
  many.push(f32(1, 2, 3, 4), f32(0, 0, 0.5, 0.5));
  assert.deepEqual(Array.from(many.running), [2, 3]);
});

test("an empty chunk changes nothing", () => {
  const s = new Smoother();
  assert.equal(s.push(f32(), f32()).length, 0);
  assert.equal(s.running, null);
  assert.deepEqual(Array.from(s.push(f32(10, 11), f32(0, 0.5))), [10, 10.5]);
});

test("step(): one element as numbers, the bits of push() of that element", () => {
  // Doubles in: each is rounded to float32 as a Float32Array would store it.
  const xs = Array.from({ length: 500 }, (_, i) => Math.sin(i * 0.37) * 1000 + i / 3);
  const as = Array.from({ length: 500 }, (_, i) => ((i * 7919) % 1000) / 999 + 1e-9);
  const stepped = new Smoother();
  const pushedOne = new Smoother();
  const got = xs.map((x, i) => stepped.step(x, as[i]));
  const want = xs.map((x, i) => pushedOne.push(f32(x), as[i])[0]);
  assert.equal(compare(f32(...got), f32(...want), "step"), "");
  assert.deepEqual(Array.from(stepped.running), Array.from(pushedOne.running));
  assert.deepEqual(Array.from(smooth(f32(...xs), Float32Array.from(as))), want);
});
