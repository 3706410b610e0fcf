// Many series: the kernel's chunks, groups and tails against the JavaScript
// engine (itself held to the library's outputs in arithmetic.test.mjs), in
// place, and the JavaScript fallback where WebAssembly or its SIMD is missing.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { trelvane, packageDir } from "./support.mjs";
import { compare } from "./checks.mjs";

const { smoothMany } = trelvane;

// Deterministic data with specials now and then.
function data(n, seed) {
  let s = seed >>> 0 || 1;
  const next = () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296);
  const x = new Float32Array(n);
  const a = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const u = next();
    x[i] = u < 0.001 ? Infinity : u < 0.002 ? 1e-42 : (next() - 0.5) * 2000;
    a[i] = u > 0.999 ? 2 : u > 0.998 ? -0.5 : next();
  }
  return [x, a];
}

// [series, elements of each]: around the elements of one kernel call
// (16384), its blocks of long rows (4096) and of many time-major series
// (4096 wide, from 4097 series on), groups of 8 and 4 and their tails.
const shapes = [
  [4, 1], [4, 2], [5, 5], [8, 9], [9, 4097], [12, 16384], [4, 16385], [3, 40000], [16384, 2],
  [16385, 2], [8192, 3], [4095, 5], [4096, 5], [4097, 37], [8193, 5], [12289, 3], [11, 4095], [4, 8193], [6, 1],
];

test("the kernel equals the JavaScript engine across chunks, groups and tails", async (t) => {
  for (const [count, steps] of shapes) {
    const [x, a] = data(count * steps, count * 31 + steps);
    for (const layout of ["rows", "time-major"]) {
      await t.test(`${count} x ${steps}, ${layout}`, () => {
        const want = smoothMany(x, a, { series: count, layout, engine: "js" });
        assert.equal(compare(smoothMany(x, a, { series: count, layout, engine: "wasm" }), want, "wasm"), "");
        assert.equal(compare(smoothMany(x, 0.25, { series: count, layout, engine: "wasm" }),
          smoothMany(x, 0.25, { series: count, layout, engine: "js" }), "one factor"), "");
      });
    }
  }
});

test("many series in place: out is series, or out is alpha", async (t) => {
  const [x, a] = data(8 * 5000, 7);
  for (const engine of ["js", "wasm"]) {
    for (const layout of ["rows", "time-major"]) {
      await t.test(`${engine}, ${layout}`, () => {
        const want = smoothMany(x, a, { series: 8, layout, engine });
        const x2 = x.slice();
        smoothMany(x2, a, { series: 8, layout, engine, out: x2 });
        assert.equal(compare(x2, want, "out is series"), "");
        const a2 = a.slice();
        smoothMany(x, a2, { series: 8, layout, engine, out: a2 });
        assert.equal(compare(a2, want, "out is alpha"), "");
      });
    }
  }
});

test("one series, or none, through smoothMany equals smooth", () => {
  const [x, a] = data(1000, 3);
  assert.equal(compare(smoothMany(x, a, { series: 1 }), trelvane.smooth(x, a), "one"), "");
  assert.equal(smoothMany(new Float32Array(0), 0.5, { series: 3 }).length, 0);
});

// A fresh Node with the environment broken first: the package must fall back
// to JavaScript and still give the same bits.
const probe = (prelude, flags = []) => {
  const url = pathToFileURL(join(packageDir, "index.mjs")).href;
  const script = `${prelude}
const t = await import(${JSON.stringify(url)});
const name = await t.ready;
const n = 64 * 300, x = new Float32Array(n), a = new Float32Array(n);
for (let i = 0; i < n; i++) { x[i] = Math.sin(i) * 100; a[i] = (i % 97) / 96; }
const o = t.smoothMany(x, a, { series: 64, layout: "time-major" });
let h = 0; for (const b of new Uint32Array(o.buffer)) h = (h * 31 + b) >>> 0;
console.log(JSON.stringify({ name, many: t.engines().many, h }));`;
  return JSON.parse(execFileSync(process.execPath, [...flags, "--input-type=module", "-e", script], { encoding: "utf8" }));
};

test("the JavaScript fallback: no SIMD, or no WebAssembly at all", () => {
  const here = probe("");
  assert.equal(here.many, "wasm-simd");
  const noSimd = probe("WebAssembly.validate = () => false;");
  assert.deepEqual([noSimd.name, noSimd.many, noSimd.h], ["js", "js", here.h]);
  const noWasm = probe("", ["--jitless"]);
  assert.deepEqual([noWasm.name, noWasm.many, noWasm.h], ["js", "js", here.h]);
  const asyncOnly = probe("WebAssembly.Module = function () { throw new RangeError('too large for the main thread'); };");
  assert.deepEqual([asyncOnly.name, asyncOnly.many, asyncOnly.h], ["wasm-simd", "wasm-simd", here.h]);
});
