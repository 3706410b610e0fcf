// The arithmetic against its exact reference: the known answers, every
// round-to-nearest conformance vector (through each engine and layout), and
// the library's own outputs for random inputs.
import test from "node:test";
import assert from "node:assert/strict";
import { trelvane, vectorsText, differentialBytes, f32, bits } from "./support.mjs";
import { compare, vectorCheck, differentialCheck } from "./checks.mjs";

const { smooth } = trelvane;
const near = Math.fround;

test("the engine for many series is the SIMD kernel here", () => {
  assert.equal(trelvane.engines().many, "wasm-simd");
});

// [what, series, alpha, expected output]; any NaN matches any NaN.
const known = [
  ["the worked example", f32(10, 11, 12), f32(NaN, 0.5, 0.25), f32(10, 10.5, 10.875)],
  ["keep is rounded to float32", f32(10, 1), f32(0, near(0.1)), f32(10, 9.09999942779541015625)],
  ["the running value is a double", f32(2 ** 24, 1, 1), f32(0, 0.5, 0.5), f32(16777216, 8388608, 4194305)],
  ["factor 0 holds the value", f32(2, 4, 8), f32(0, 0.5, 0), f32(2, 3, 3)],
  ["factor 0 times infinity is NaN", f32(2, 4, Infinity), f32(0, 0.5, 0), f32(2, 3, NaN)],
  ["factor 1 takes the input", f32(3, -7.25, 1e30, 0.1), f32(0, 1, 1, 1), f32(3, -7.25, 1e30, 0.1)],
  ["factor 2 extrapolates", f32(5, 9), f32(0, 2), f32(5, 13)],
  ["factor -1 extrapolates", f32(5, 9), f32(0, -1), f32(5, 1)],
  ["alpha[0] is never read", f32(7, 8), f32(Infinity, 0.5), f32(7, 7.5)],
  ["a NaN first element makes every output NaN", f32(NaN, 1, 2), f32(0, 0.5, 0.5), f32(NaN, NaN, NaN)],
  ["one element", f32(-0), f32(NaN), f32(-0)],
  ["no element", f32(), f32(), f32()],
];

test("known answers", async (t) => {
  for (const [what, series, alpha, want] of known) {
    await t.test(what, () => assert.equal(compare(smooth(series, alpha), want, what), ""));
  }
});

test("out of range and back: +inf, then finite again", () => {
  const out = smooth(f32(3e38, -3e38, 0), f32(0, -1, 0.75));
  assert.equal(out[1], Infinity);
  assert.ok(Number.isFinite(out[2]) && Math.abs(out[2] - 2.25e38) < 1e33, `${out[2]}`);
});

test("one number for all factors equals the array of it", () => {
  const x = f32(1, 5, -3, 8, 2.5);
  assert.deepEqual(bits(smooth(x, 0.1)), bits(smooth(x, new Float32Array(5).fill(0.1))));
});

test("in place: out is series, or out is alpha", () => {
  const x = f32(10, 1, 4, 9);
  const a = f32(0, near(0.1), 0.5, 0.25);
  const want = bits(smooth(x, a));
  const x2 = x.slice();
  assert.equal(smooth(x2, a, x2), x2);
  assert.deepEqual(bits(x2), want);
  const a2 = a.slice();
  smooth(x, a2, a2);
  assert.deepEqual(bits(a2), want);
});

test("views with an offset into a larger buffer", () => {
  const buffer = new ArrayBuffer(64);
  const x = new Float32Array(buffer, 4, 3);
  x.set([10, 11, 12]);
  const a = new Float32Array(buffer, 20, 3);
  a.set([0, 0.5, 0.25]);
  const out = new Float32Array(buffer, 40, 3);
  smooth(x, a, out);
  assert.deepEqual(Array.from(out), [10, 10.5, 10.875]);
});

test("every round-to-nearest conformance vector, in each engine and layout", () => {
  assert.deepEqual(vectorCheck(trelvane, vectorsText()), []);
});

test("the library's outputs for random inputs (NaN, +-inf, subnormals, factors outside 0..1)", () => {
  assert.deepEqual(differentialCheck(trelvane, differentialBytes()), []);
});
