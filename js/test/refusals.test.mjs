// Bad input is refused with an error that names the argument and the fix,
// before anything is written.
import test from "node:test";
import assert from "node:assert/strict";
import { trelvane, f32 } from "./support.mjs";

const { smooth, smoothMany, Smoother, factor } = trelvane;
const x = f32(1, 2, 3, 4);
const shared = new Float32Array(8);
const detached = () => {
  const d = f32(1, 2, 3, 4);
  structuredClone(d.buffer, { transfer: [d.buffer] });
  return d;
};

// [what, call, error class, message pattern]
const refusals = [
  ["a plain Array as series", () => smooth([1, 2], 0.5), TypeError, /^series must be a Float32Array, not an Array: .*Float32Array\.from\(series\)/],
  ["a Float64Array as series", () => smooth(new Float64Array(2), 0.5), TypeError, /not a Float64Array: pass a Float32Array: new Float32Array\(series\) rounds/],
  ["a DataView as series", () => smooth(new DataView(new ArrayBuffer(8)), 0.5), TypeError, /^series must be a Float32Array, not a DataView/],
  ["no series", () => smooth(undefined, 0.5), TypeError, /^series must be a Float32Array, not undefined: /],
  ["no alpha", () => smooth(x), TypeError, /^alpha must be a Float32Array of one factor per element, or a number for all of them, not undefined$/],
  ["a string as alpha", () => smooth(x, "0.5"), TypeError, /^alpha must be a Float32Array of one factor per element, or a number/],
  ["a plain Array as alpha", () => smooth(x, [0, 0.5, 0.5, 0.5]), TypeError, /^alpha must be .* not an Array/],
  ["a Float64Array as alpha", () => smooth(x, new Float64Array(4)), TypeError, /^alpha must be .* not a Float64Array: new Float32Array\(alpha\) rounds each element to float32$/],
  ["alpha of another length", () => smooth(x, f32(0, 0.5)), RangeError, /^alpha has 2 elements and series 4: give one factor per element/],
  ["out of another length", () => smooth(x, 0.5, new Float32Array(3)), RangeError, /^out has 3 elements and series 4/],
  ["a plain Array as out", () => smooth(x, 0.5, [0, 0, 0, 0]), TypeError, /^out must be a Float32Array, not an Array: leave it out/],
  ["no options for many", () => smoothMany(x, 0.5), TypeError, /^options must be an object such as \{ series: 4 \}/],
  ["no series count", () => smoothMany(x, 0.5, {}), TypeError, /^options\.series must be a whole number of series, at least 1, not undefined/],
  ["a fractional series count", () => smoothMany(x, 0.5, { series: 1.5 }), TypeError, /^options\.series must be a whole number/],
  ["a series count of 0", () => smoothMany(x, 0.5, { series: 0 }), RangeError, /^options\.series must be from 1 to 2\*\*53 - 1 \(Number\.MAX_SAFE_INTEGER\), not 0$/],
  ["a negative series count", () => smoothMany(x, 0.5, { series: -2 }), RangeError, /^options\.series must be from 1 .*, not -2$/],
  ["a series count as a string", () => smoothMany(x, 0.5, { series: "2" }), TypeError, /^options\.series must be a whole number of series, at least 1, not "2" \(a string\)$/],
  ["a series count beyond 2**53", () => new Smoother({ series: 2 ** 53 }), RangeError, /^options\.series must be from 1 .*, not 9007199254740992$/],
  ["a series count that does not divide the length", () => smoothMany(x, 0.5, { series: 3 }), RangeError, /^series has 4 elements, which 3 series do not divide: options\.series must divide the length/],
  ["an unknown layout", () => smoothMany(x, 0.5, { series: 2, layout: "columns" }), RangeError, /^options\.layout must be "rows" .* or "time-major" .* not "columns"/],
  ["an unknown engine", () => smoothMany(x, 0.5, { series: 2, engine: "gpu" }), RangeError, /^options\.engine must be "auto", "js" or "wasm", not "gpu"/],
  ["a bigint layout", () => smoothMany(x, 0.5, { series: 2, layout: 1n }), RangeError, /^options\.layout must be .*, not 1n \(a bigint\)$/],
  ["an engine that is no string", () => new Smoother({ engine: Symbol("wasm") }), RangeError, /^options\.engine must be .*, not a symbol$/],
  ["a Smoother of 0 series", () => new Smoother({ series: 0 }), RangeError, /^options\.series must be from 1 /],
  ["a Smoother's options as a number", () => new Smoother(4), TypeError, /^options must be an object such as \{ series: 4 \}, not a number$/],
  ["a detached series", () => smooth(detached(), 0.5), TypeError, /^series is a view of a detached ArrayBuffer \(transferred away, by postMessage or structuredClone\): pass an array whose buffer is still here$/],
  ["a detached alpha", () => smooth(x, detached()), TypeError, /^alpha is a view of a detached ArrayBuffer/],
  ["a detached out", () => smooth(x, 0.5, detached()), TypeError, /^out is a view of a detached ArrayBuffer/],
  ["a Proxy of a Float32Array", () => smooth(new Proxy(f32(1, 2), {}), 0.5), TypeError, /^series must be a Float32Array, not an object \(\[object Object\]\)/],
  ["step() of a string", () => new Smoother().step("1", 0.5), TypeError, /^step\(x, alpha\) takes numbers: x is "1" \(a string\)$/],
  ["step() of many series", () => new Smoother({ series: 2 }).step(1, 0.5), TypeError, /^step\(\) takes one element of one series; this Smoother has 2: use push\(\)$/],
  ["factor(null)", () => factor(null), TypeError, /^factor's argument must be an object such as \{ span: 10 \}, not null$/],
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
  assert.throws(() => smooth(shared.subarray(0, 4), f32(0, 0.5), out), RangeError);
  assert.throws(() => smoothMany(shared.subarray(0, 4), 0.5, { series: 2, layout: "columns", out }), RangeError);
  assert.deepEqual(Array.from(shared), [7, 7, 7, 7, 7, 7, 7, 7]);
});

test("allowed: out is series or alpha itself, or overlaps either in part; views of other realms", async () => {
  const b = f32(1, 2, 3, 4, 5);
  assert.doesNotThrow(() => smooth(b.subarray(0, 4), b.subarray(1, 5))); // both only read
  assert.doesNotThrow(() => smooth(b, 0.5, b));
  // As in Python: smooth(buf[:-1], 0.5, out=buf[1:]) is [10, 10, 10.5, 11.25].
  const buf = f32(10, 11, 12, 13);
  assert.deepEqual(Array.from(smooth(buf.subarray(0, 3), 0.5, buf.subarray(1))), [10, 10.5, 11.25]);
  assert.deepEqual(Array.from(buf), [10, 10, 10.5, 11.25]);
  const { runInNewContext } = await import("node:vm");
  const foreign = runInNewContext("new Float32Array([10, 11, 12])");
  assert.deepEqual(Array.from(smooth(foreign, f32(0, 0.5, 0.25))), [10, 10.5, 10.875]);
});

test("views of a SharedArrayBuffer: the same rules", () => {
  const v = new Float32Array(new SharedArrayBuffer(32));
  v.set([10, 11, 12, 13]);
  assert.deepEqual(Array.from(smooth(v.subarray(0, 4), 0.5, v.subarray(2, 6))), [10, 10.5, 11.25, 12.125]);
  v.set([10, 11, 12]);
  smooth(v.subarray(0, 3), f32(0, 0.5, 0.25), v.subarray(0, 3));
  assert.deepEqual(Array.from(v.subarray(0, 3)), [10, 10.5, 10.875]);
  const many = new Float32Array(new SharedArrayBuffer(4 * 4096));
  many.fill(1);
  assert.deepEqual(Array.from(smoothMany(many, 0.5, { series: 8, engine: "wasm", out: many }).subarray(0, 3)), [1, 1, 1]);
});
