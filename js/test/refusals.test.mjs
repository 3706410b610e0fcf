// Bad input is refused with an error that names the argument and the fix,
// before anything is written.
import test from "node:test";
import assert from "node:assert/strict";
import { trelvane, f32 } from "./support.mjs";

const { smooth, smoothMany, Smoother } = trelvane;
const x = f32(1, 2, 3, 4);
const shared = new Float32Array(8);

// [what, call, error class, message pattern]
const refusals = [
  ["a plain Array as series", () => smooth([1, 2], 0.5), TypeError, /^series must be a Float32Array, not an Array: .*Float32Array\.from\(series\)/],
  ["a Float64Array as series", () => smooth(new Float64Array(2), 0.5), TypeError, /not a Float64Array: pass a Float32Array: new Float32Array\(series\) rounds/],
  ["a DataView as series", () => smooth(new DataView(new ArrayBuffer(8)), 0.5), TypeError, /^series must be a Float32Array, not a DataView/],
  ["no series", () => smooth(undefined, 0.5), TypeError, /^series must be a Float32Array, not a undefined/],
  ["a string as alpha", () => smooth(x, "0.5"), TypeError, /^alpha must be a Float32Array of one factor per element, or a number/],
  ["a plain Array as alpha", () => smooth(x, [0, 0.5, 0.5, 0.5]), TypeError, /^alpha must be .* not an Array/],
  ["a Float64Array as alpha", () => smooth(x, new Float64Array(4)), TypeError, /^alpha must be .* not a Float64Array/],
  ["alpha of another length", () => smooth(x, f32(0, 0.5)), RangeError, /^alpha has 2 elements and series 4: give one factor per element/],
  ["out of another length", () => smooth(x, 0.5, new Float32Array(3)), RangeError, /^out has 3 elements and series 4/],
  ["a plain Array as out", () => smooth(x, 0.5, [0, 0, 0, 0]), TypeError, /^out must be a Float32Array, not an Array: leave it out/],
  ["out overlapping series in part", () => smooth(shared.subarray(0, 4), 0.5, shared.subarray(1, 5)), RangeError, /^out overlaps series in part .*pass series itself/],
  ["out overlapping alpha in part", () => smooth(x, shared.subarray(4, 8), shared.subarray(2, 6)), RangeError, /^out overlaps alpha in part/],
  ["no options for many", () => smoothMany(x, 0.5), TypeError, /^options must be an object such as \{ series: 4 \}/],
  ["no series count", () => smoothMany(x, 0.5, {}), TypeError, /^options\.series must be a whole number of series, at least 1, not undefined/],
  ["a fractional series count", () => smoothMany(x, 0.5, { series: 1.5 }), TypeError, /^options\.series must be a whole number/],
  ["a series count of 0", () => smoothMany(x, 0.5, { series: 0 }), TypeError, /at least 1, not 0/],
  ["a series count that does not divide the length", () => smoothMany(x, 0.5, { series: 3 }), RangeError, /^series has 4 elements, which 3 series do not divide: options\.series must divide the length/],
  ["an unknown layout", () => smoothMany(x, 0.5, { series: 2, layout: "columns" }), RangeError, /^options\.layout must be "rows" .* or "time-major" .* not "columns"/],
  ["an unknown engine", () => smoothMany(x, 0.5, { series: 2, engine: "gpu" }), RangeError, /^options\.engine must be "auto", "js" or "wasm", not "gpu"/],
  ["many: out overlapping series in part", () => smoothMany(shared.subarray(0, 4), 0.5, { series: 2, out: shared.subarray(2, 6) }), RangeError, /^out overlaps series in part/],
  ["a Smoother of 0 series", () => new Smoother({ series: 0 }), TypeError, /^options\.series must be a whole number/],
  ["a Smoother's chunk that its series do not divide", () => new Smoother({ series: 3 }).push(x, 0.5), RangeError, /^series has 4 elements, which 3 series do not divide/],
  ["a Smoother's chunk as a plain Array", () => new Smoother().push([1], 0.5), TypeError, /^series must be a Float32Array, not an Array/],
];

test("refusals", async (t) => {
  for (const [what, call, kind, message] of refusals) {
    await t.test(what, () => assert.throws(call, (e) => e instanceof kind && e.constructor === kind && message.test(e.message)));
  }
});

test("a refused call writes nothing", () => {
  const out = shared.subarray(1, 5);
  shared.fill(7);
  assert.throws(() => smooth(shared.subarray(0, 4), 0.5, out), RangeError);
  assert.deepEqual(Array.from(shared), [7, 7, 7, 7, 7, 7, 7, 7]);
});

test("allowed: out is series or alpha itself; series and alpha overlap; views of other realms", async () => {
  const b = f32(1, 2, 3, 4, 5);
  assert.doesNotThrow(() => smooth(b.subarray(0, 4), b.subarray(1, 5))); // both only read
  assert.doesNotThrow(() => smooth(b, 0.5, b));
  const { runInNewContext } = await import("node:vm");
  const foreign = runInNewContext("new Float32Array([10, 11, 12])");
  assert.deepEqual(Array.from(smooth(foreign, f32(0, 0.5, 0.25))), [10, 10.5, 10.875]);
});

test("views of a SharedArrayBuffer: the same rules", () => {
  const v = new Float32Array(new SharedArrayBuffer(32));
  assert.throws(() => smooth(v.subarray(0, 4), 0.5, v.subarray(2, 6)), /^RangeError: out overlaps series in part/);
  v.set([10, 11, 12]);
  smooth(v.subarray(0, 3), f32(0, 0.5, 0.25), v.subarray(0, 3));
  assert.deepEqual(Array.from(v.subarray(0, 3)), [10, 10.5, 10.875]);
  const many = new Float32Array(new SharedArrayBuffer(4 * 4096));
  many.fill(1);
  assert.deepEqual(Array.from(smoothMany(many, 0.5, { series: 8, engine: "wasm", out: many }).subarray(0, 3)), [1, 1, 1]);
});
