// The WebAssembly engine: the kernel (js/wasm/kernels.cpp, embedded as hex
// by the build), its memory, and the loops that copy many series through
// it in chunks; many(), which picks the engine for a call.
import { WASM_HEX } from "./generated.mjs";
import { manyJs } from "./step.mjs";
import { plain } from "./views.mjs";

// Elements per array in one call of a kernel: its three arrays stay in the
// cache, and V8 moves a module that returns often to its optimised tier.
const CHUNK = 16384;
// Series in one block of a time-major call with many of them.
const COLUMNS = 4096;
// From this many elements on, and four series or more, smoothMany() goes to
// the WebAssembly kernel: below it the copies in and out cost more than the
// kernel saves (bench/js_bench.mjs, "crossover").
const WASM_FROM = 256;

function hexBytes(hex) {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.substr(2 * i, 2), 16);
  return bytes;
}

let kernel = null; // { timeMajor, rows, memory, base }: the instance's exports

// The kernel from its compiled module; "js" where no instance can be made:
// its memory is refused (a limit on address space, which V8 reserves
// several GB of for each WebAssembly memory).
function install(module) {
  let instance;
  try {
    instance = new WebAssembly.Instance(module, {});
  } catch {
    return "js";
  }
  const e = instance.exports;
  kernel = { timeMajor: e.time_major, rows: e.rows, memory: e.memory, base: (e.__heap_base.value + 15) & ~15 };
  return "wasm-simd";
}

function startEngine() {
  if (typeof WebAssembly !== "object" || WebAssembly === null) return Promise.resolve("js");
  const bytes = hexBytes(WASM_HEX);
  let valid = false;
  try {
    valid = WebAssembly.validate(bytes);
  } catch {
    valid = false;
  }
  if (!valid) return Promise.resolve("js"); // no SIMD here: JavaScript throughout
  try {
    return Promise.resolve(install(new WebAssembly.Module(bytes)));
  } catch {
    // A browser's main thread compiles only small modules at once: until
    // the module is ready, JavaScript steps (the same bits).
    return WebAssembly.compile(bytes).then(install, () => "js");
  }
}

// Resolves, once the engine for many series is ready, to its name:
// "wasm-simd", or "js" where WebAssembly or its SIMD is missing.
export const ready = startEngine();

// The engines that calls use now.
export function engines() {
  return { one: "js", many: kernel ? "wasm-simd" : "js" };
}

// Views of the kernel's memory, grown to hold the running values of `count`
// series and three arrays of `chunk` floats.
// The arrays lie 1088 bytes (17 cache lines) off from one another modulo
// 4 KiB: a store to o[i] and a load from x[i + count] would otherwise look
// alike to the processor's memory disambiguation, and wait on each other.
// (The gap after each also takes the rows kernel's reads past a row's end.)
function arena(count, chunk) {
  const rBytes = (count * 8 + 15) & ~15;
  const aBytes = (((chunk * 4 + 4095) >> 12) << 12) + 1088;
  const need = kernel.base + rBytes + 3 * aBytes;
  const memory = kernel.memory;
  if (memory.buffer.byteLength < need) memory.grow(Math.ceil((need - memory.buffer.byteLength) / 65536));
  const buffer = memory.buffer;
  const rp = kernel.base;
  const xp = rp + rBytes;
  const ap = xp + aBytes;
  const op = ap + aBytes;
  return {
    rp, xp, ap, op,
    r: new Float64Array(buffer, rp, count),
    x: new Float32Array(buffer, xp, chunk),
    a: new Float32Array(buffer, ap, chunk),
    o: new Float32Array(buffer, op, chunk),
  };
}

function manyWasm(x, a, k, o, count, steps, layout, run, first) {
  if (layout === "rows") return rowsWasm(x, a, k, o, count, steps, run, first);
  // A block of columns (series) at a time, COLUMNS wide when the series
  // are many: each call then steps every series of the block through four
  // elements, its running values in registers (bench/js_bench.mjs: wider
  // blocks of fewer elements, or narrower of more, were slower).
  const width = count * 4 <= CHUNK ? count : COLUMNS;
  const rowsPerCall = Math.floor(CHUNK / width);
  const m = arena(count, rowsPerCall * width);
  if (!first) m.r.set(run);
  if (a === null) m.a.fill(k);
  for (let s = 0; s < count; s += width) {
    const w = Math.min(width, count - s);
    for (let t = 0; t < steps; t += rowsPerCall) {
      const n = Math.min(rowsPerCall, steps - t);
      if (w === count) {
        const lo = t * count;
        m.x.set(x.subarray(lo, lo + n * count));
        if (a !== null) m.a.set(a.subarray(lo, lo + n * count));
      } else {
        for (let j = 0; j < n; j++) {
          const lo = (t + j) * count + s;
          m.x.set(x.subarray(lo, lo + w), j * w);
          if (a !== null) m.a.set(a.subarray(lo, lo + w), j * w);
        }
      }
      kernel.timeMajor(m.xp, m.ap, m.op, m.rp + 8 * s, w, n, first && t === 0 ? 1 : 0);
      if (w === count) {
        o.set(m.o.subarray(0, n * count), t * count);
      } else {
        for (let j = 0; j < n; j++) o.set(m.o.subarray(j * w, (j + 1) * w), (t + j) * count + s);
      }
    }
  }
  run.set(m.r);
}

function rowsWasm(x, a, k, o, count, steps, run, first) {
  if (steps <= CHUNK) {
    // Whole rows: a block of series is one contiguous copy.
    const group = Math.max(1, Math.floor(CHUNK / steps));
    const m = arena(count, group * steps);
    if (!first) m.r.set(run);
    if (a === null) m.a.fill(k);
    for (let s = 0; s < count; s += group) {
      const g = Math.min(group, count - s);
      const lo = s * steps;
      const hi = lo + g * steps;
      m.x.set(x.subarray(lo, hi));
      if (a !== null) m.a.set(a.subarray(lo, hi));
      kernel.rows(m.xp, m.ap, m.op, m.rp + 8 * s, g, steps, steps, first ? 1 : 0);
      o.set(m.o.subarray(0, hi - lo), lo);
    }
    run.set(m.r);
    return;
  }
  // Long rows: four series at a time, a block of elements of each.
  const group = 4;
  const block = CHUNK / group;
  const m = arena(count, CHUNK);
  if (!first) m.r.set(run);
  if (a === null) m.a.fill(k);
  for (let s = 0; s < count; s += group) {
    const g = Math.min(group, count - s);
    for (let t = 0; t < steps; t += block) {
      const n = Math.min(block, steps - t);
      for (let j = 0; j < g; j++) {
        const lo = (s + j) * steps + t;
        m.x.set(x.subarray(lo, lo + n), j * block);
        if (a !== null) m.a.set(a.subarray(lo, lo + n), j * block);
      }
      kernel.rows(m.xp, m.ap, m.op, m.rp + 8 * s, g, n, block, first && t === 0 ? 1 : 0);
      for (let j = 0; j < g; j++) {
        const lo = (s + j) * steps + t;
        o.set(m.o.subarray(j * block, j * block + n), lo);
      }
    }
  }
  run.set(m.r);
}

// x, a and o as the user gave them (a may be null for the one factor k):
// the kernel's loops take plain views of them, which no subclass or own
// property of theirs can change.
export function many(x, a, k, o, count, steps, layout, run, first, engine) {
  const wasm =
    engine === "wasm" || (engine === "auto" && kernel !== null && count >= 4 && count * steps >= WASM_FROM);
  if (!wasm) {
    manyJs(x, a, k, o, count, steps, layout, run, first);
    return;
  }
  if (kernel === null) {
    throw new RangeError('engine "wasm": WebAssembly SIMD is not available here (await ready, or use "auto")');
  }
  manyWasm(plain(x), a === null ? null : plain(a), k, plain(o), count, steps, layout, run, first);
}
