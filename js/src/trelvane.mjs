// Trelvane for JavaScript: the exponential moving average with a factor per
// element, bit for bit the library's, on Float32Array.
//
// One step, from the running value r (a double) with the element x and its
// factor a (both float32):
//   keep = 1 - a and take = a * x, each rounded to float32 (Math.fround:
//   the double result of one operation on two float32 values, rounded to
//   float32, is the float32 result);
//   r = r * keep, then r = r + take: two double operations, each rounded
//   (JavaScript never fuses them);
//   the output is r rounded to float32 (the store into a Float32Array).
// The WebAssembly kernels step many series at once with the same rounding;
// the module is embedded below, so no file is fetched.

const WASM_HEX = "@TRELVANE_WASM_HEX@";

export const version = "@TRELVANE_VERSION@";

// Elements per array in one call of a kernel: its three arrays stay in the
// cache, and V8 moves a module that returns often to its optimised tier.
const CHUNK = 16384;
// Series in one block of a time-major call with many of them.
const COLUMNS = 4096;
// From this many elements on, and four series or more, smoothMany() goes to
// the WebAssembly kernel: below it the copies in and out cost more than the
// kernel saves (bench/js_bench.mjs, "crossover").
const WASM_FROM = 256;

// --- the step: the one JavaScript copy of the arithmetic -------------------

function step(r, x, a) {
  const keep = Math.fround(1 - a);
  const take = Math.fround(a * x);
  r = r * keep;
  return r + take;
}

// One series: n elements at x[xi + i * stride], likewise a and o, from the
// running value r (undefined: element 0 starts it). Returns the running value.
function runOne(x, a, k, o, xi, n, stride, r) {
  let i = 0;
  let j = xi;
  if (r === undefined) {
    if (n === 0) return r;
    r = x[j];
    o[j] = r;
    i = 1;
    j += stride;
  }
  if (a === null) {
    for (; i < n; i++, j += stride) {
      r = step(r, x[j], k);
      o[j] = r;
    }
  } else {
    for (; i < n; i++, j += stride) {
      r = step(r, x[j], a[j]);
      o[j] = r;
    }
  }
  return r;
}

// Many series in JavaScript: running values in run (Float64Array, one per
// series), started already unless first.
function manyJs(x, a, k, o, count, steps, layout, run, first) {
  if (layout === "rows") {
    for (let s = 0; s < count; s++) {
      run[s] = runOne(x, a, k, o, s * steps, steps, 1, first ? undefined : run[s]);
    }
    return;
  }
  let t = 0;
  if (first && steps > 0) {
    for (let s = 0; s < count; s++) {
      run[s] = x[s];
      o[s] = run[s];
    }
    t = 1;
  }
  for (; t < steps; t++) {
    const b = t * count;
    if (a === null) {
      for (let s = 0; s < count; s++) {
        const r = step(run[s], x[b + s], k);
        run[s] = r;
        o[b + s] = r;
      }
    } else {
      for (let s = 0; s < count; s++) {
        const r = step(run[s], x[b + s], a[b + s]);
        run[s] = r;
        o[b + s] = r;
      }
    }
  }
}

// --- the WebAssembly engine ------------------------------------------------

function hexBytes(hex) {
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.substr(2 * i, 2), 16);
  return bytes;
}

let kernel = null; // { time_major, rows, memory, base }

function install(module) {
  const instance = new WebAssembly.Instance(module, {});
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
  } catch (e) {
    valid = false;
  }
  if (!valid) return Promise.resolve("js"); // no SIMD here: JavaScript throughout
  try {
    return Promise.resolve(install(new WebAssembly.Module(bytes)));
  } catch (e) {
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

function many(x, a, k, o, count, steps, layout, run, first, engine) {
  const wasm =
    engine === "wasm" || (engine === "auto" && kernel !== null && count >= 4 && count * steps >= WASM_FROM);
  if (wasm) {
    if (kernel === null) {
      throw new RangeError('engine "wasm": WebAssembly SIMD is not available here (await ready, or use "auto")');
    }
    manyWasm(x, a, k, o, count, steps, layout, run, first);
  } else {
    manyJs(x, a, k, o, count, steps, layout, run, first);
  }
}

// --- arguments -------------------------------------------------------------

const typedArrayTag = Object.getOwnPropertyDescriptor(
  Object.getPrototypeOf(Float32Array.prototype),
  Symbol.toStringTag,
).get;

function kindOf(v) {
  if (v === null) return "null";
  if (Array.isArray(v)) return "an Array";
  const tag = ArrayBuffer.isView(v) ? typedArrayTag.call(v) : undefined;
  if (tag !== undefined) return `a ${tag}`;
  if (ArrayBuffer.isView(v)) return "a DataView";
  return typeof v === "object" ? `an object (${Object.prototype.toString.call(v)})` : `a ${typeof v}`;
}

// (instanceof first: it is the fast test; the tag also takes the arrays of
// another realm, a frame or a vm context.)
function isFloat32Array(v) {
  return v instanceof Float32Array || (ArrayBuffer.isView(v) && typedArrayTag.call(v) === "Float32Array");
}

function float32Array(name, v) {
  if (isFloat32Array(v)) return v;
  const kind = kindOf(v);
  let fix = `pass a Float32Array (Float32Array.from(${name}) converts one)`;
  if (kind === "a Float64Array") fix = `pass a Float32Array: new Float32Array(${name}) rounds each element to float32`;
  throw new TypeError(`${name} must be a Float32Array, not ${kind}: ${fix}`);
}

// The factors: a Float32Array of one per element, or a number for all of
// them (rounded to float32 once). [array or null, the number].
function factors(alpha, length) {
  if (typeof alpha === "number") return [null, Math.fround(alpha)];
  if (!isFloat32Array(alpha)) {
    throw new TypeError(
      `alpha must be a Float32Array of one factor per element, or a number for all of them, not ${kindOf(alpha)}`,
    );
  }
  if (alpha.length !== length) {
    throw new RangeError(
      `alpha has ${alpha.length} elements and series ${length}: give one factor per element ` +
        "(that of element 0 is never read), or one number for all of them",
    );
  }
  return [alpha, 0];
}

// out: the same elements as series or alpha, or none of theirs. (Reading
// a view's buffer is slow in V8, a call of its own: once for each array.)
function checkOverlap(out, outBuffer, other, name) {
  if (other === null || other === out || outBuffer !== other.buffer) return;
  const o0 = out.byteOffset;
  const o1 = o0 + out.byteLength;
  const p0 = other.byteOffset;
  const p1 = p0 + other.byteLength;
  if ((o0 === p0 && o1 === p1) || o1 <= p0 || p1 <= o0) return;
  throw new RangeError(
    `out overlaps ${name} in part (bytes ${o0}..${o1} and ${p0}..${p1} of one buffer): ` +
      `pass ${name} itself to smooth in place, or an array that shares none of its elements`,
  );
}

function output(out, series, alpha) {
  if (out === undefined) return new Float32Array(series.length);
  if (!isFloat32Array(out)) {
    throw new TypeError(`out must be a Float32Array, not ${kindOf(out)}: leave it out to get a new one`);
  }
  if (out.length !== series.length) {
    throw new RangeError(`out has ${out.length} elements and series ${series.length}: they must be the same`);
  }
  if (out.length > REMEMBER_UP_TO || !seen(out, series, alpha)) {
    const buffer = out.buffer;
    checkOverlap(out, buffer, series, "series");
    checkOverlap(out, buffer, alpha, "alpha");
    if (out.length <= REMEMBER_UP_TO) remember(out, series, alpha);
  }
  return out;
}

// The arrays of short calls that passed checkOverlap(), so that a call
// with the same arrays again need not read their buffers (slower than the
// steps of a short call). Weakly held, by out, then series, then alpha: a
// view's buffer and offset never change; its length can (a resizable
// buffer, a detached one), so the lengths must match too (length, not
// byteLength, which V8 reads slowly).
const REMEMBER_UP_TO = 4096;
const NO_ALPHA = {};
const checked = new WeakMap();
function seen(out, series, alpha) {
  const bySeries = checked.get(out);
  const byAlpha = bySeries === undefined ? undefined : bySeries.get(series);
  const lengths = byAlpha === undefined ? undefined : byAlpha.get(alpha === null ? NO_ALPHA : alpha);
  return (
    lengths !== undefined &&
    lengths[0] === out.length &&
    lengths[1] === series.length &&
    lengths[2] === (alpha === null ? 0 : alpha.length)
  );
}
function remember(out, series, alpha) {
  let bySeries = checked.get(out);
  if (bySeries === undefined) checked.set(out, (bySeries = new WeakMap()));
  let byAlpha = bySeries.get(series);
  if (byAlpha === undefined) bySeries.set(series, (byAlpha = new WeakMap()));
  byAlpha.set(alpha === null ? NO_ALPHA : alpha, [out.length, series.length, alpha === null ? 0 : alpha.length]);
}

function seriesCount(count, length) {
  if (typeof count !== "number" || !Number.isInteger(count) || count < 1) {
    throw new TypeError(`options.series must be a whole number of series, at least 1, not ${String(count)}`);
  }
  if (length % count !== 0) {
    throw new RangeError(
      `series has ${length} elements, which ${count} series do not divide: ` +
        `options.series must divide the length (${length} = series * elements per series)`,
    );
  }
  return count;
}

function layoutOf(layout) {
  if (layout === undefined) return "rows";
  if (layout !== "rows" && layout !== "time-major") {
    throw new RangeError(
      `options.layout must be "rows" (each series whole, one after another) or "time-major" ` +
        `(element t of every series together), not ${JSON.stringify(layout)}`,
    );
  }
  return layout;
}

function engineOf(engine) {
  if (engine === undefined) return "auto";
  if (engine !== "auto" && engine !== "js" && engine !== "wasm") {
    throw new RangeError(`options.engine must be "auto", "js" or "wasm", not ${JSON.stringify(engine)}`);
  }
  return engine;
}

function optionsOf(options, name) {
  if (options === null || typeof options !== "object") {
    throw new TypeError(`${name} must be an object such as { series: 4 }, not ${kindOf(options)}`);
  }
  return options;
}

// --- the API ---------------------------------------------------------------

// One series: out[i] is the average up to element i. alpha: a Float32Array
// of one factor per element (that of element 0 is never read), or a number.
export function smooth(series, alpha, out) {
  series = float32Array("series", series);
  const [a, k] = factors(alpha, series.length);
  out = output(out, series, a);
  runOne(series, a, k, out, 0, series.length, 1, undefined);
  return out;
}

// Many series of one length in one array: options.series of them, laid out
// as "rows" (series after series) or "time-major" (element after element).
export function smoothMany(series, alpha, options) {
  series = float32Array("series", series);
  const opts = optionsOf(options, "options");
  const count = seriesCount(opts.series, series.length);
  const layout = layoutOf(opts.layout);
  const engine = engineOf(opts.engine);
  const [a, k] = factors(alpha, series.length);
  const out = output(opts.out, series, a);
  const run = new Float64Array(count);
  many(series, a, k, out, count, series.length / count, layout, run, true, engine);
  return out;
}

// The average of one series, or of options.series of them, fed in chunks:
// each push() goes on from the exact double running values of the last.
export class Smoother {
  #count;
  #layout;
  #engine;
  #run;
  #started = false;

  constructor(options = {}) {
    const opts = optionsOf(options, "options");
    this.#count = opts.series === undefined ? 1 : seriesCount(opts.series, 0);
    this.#layout = opts.layout === undefined ? "time-major" : layoutOf(opts.layout);
    this.#engine = engineOf(opts.engine);
    this.#run = new Float64Array(this.#count);
  }

  // The next chunk: for many series, a whole number of elements of each
  // (time-major: element after element; rows: each series' part in turn).
  push(series, alpha, out) {
    series = float32Array("series", series);
    const count = this.#count;
    if (series.length % count !== 0) seriesCount(count, series.length);
    const [a, k] = factors(alpha, series.length);
    out = output(out, series, a);
    const steps = series.length / count;
    if (steps === 0) return out;
    if (count === 1) {
      this.#run[0] = runOne(series, a, k, out, 0, steps, 1, this.#started ? this.#run[0] : undefined);
    } else {
      many(series, a, k, out, count, steps, this.#layout, this.#run, !this.#started, this.#engine);
    }
    this.#started = true;
    return out;
  }

  // The running values (a copy), or null before the first element.
  get running() {
    return this.#started ? Float64Array.from(this.#run) : null;
  }

  // Forget the running values: the next push() starts afresh.
  reset() {
    this.#started = false;
    this.#run.fill(0);
  }
}

// --- factors by pandas' conventions ------------------------------------------

const view = new DataView(new ArrayBuffer(8));

// A finite double x > 0 as an exact fraction [numerator, denominator].
function ratio(x) {
  view.setFloat64(0, x);
  const hi = view.getUint32(0);
  const biased = (hi >>> 20) & 0x7ff;
  let m = (BigInt(hi & 0xfffff) << 32n) | BigInt(view.getUint32(4));
  let e = -1074;
  if (biased !== 0) {
    m |= 1n << 52n;
    e = biased - 1075;
  }
  return e >= 0 ? [m << BigInt(e), 1n] : [m, 1n << BigInt(-e)];
}

const bits = (n) => n.toString(2).length;

// The float32 nearest p / q (p, q > 0), ties to even: rounded once.
function nearestFloat32(p, q) {
  let e = bits(p) - bits(q) - 24; // p / q / 2**e in [2**22, 2**24)
  if (e < -149) e = -149;
  const num = e >= 0 ? p : p << BigInt(-e);
  const den = e >= 0 ? q << BigInt(e) : q;
  let m = num / den;
  if (m >= 1n << 24n) return nearestFloat32(p, q << 1n) * 2; // one more bit than assumed
  const twice = 2n * (num - m * den);
  if (twice > den || (twice === den && (m & 1n) === 1n)) m += 1n;
  return Number(m) * 2 ** e;
}

// 1 - 2**-t for t >= 0, in double precision from basic operations only (a
// polynomial for 2**-f on [-1/2, 1/2]), so that every engine gives its bits.
const DECAY = [
  "-1.c4a29324a1038p-36", "1.e9ec1fcb69a7fp-32", "-1.e4cf10dec0f59p-28", "1.b524ebd13a55fp-24",
  "-1.62c02242b879cp-20", "1.ffcbfc6da6ed1p-17", "-1.430912f86b7dbp-13", "1.5d87fe78a3f9cp-10",
  "-1.3b2ab6fba4e79p-7", "1.c6b08d704a0c6p-5", "-1.ebfbdff82c58fp-3", "1.62e42fefa39efp-1",
].map((c) => {
  const [, sign, digits, exponent] = /^(-?)1\.([0-9a-f]{13})p(-?\d+)$/.exec(c);
  return (sign ? -1 : 1) * parseInt(`1${digits}`, 16) * 2 ** (Number(exponent) - 52);
});

function decay(t) {
  t = Math.min(t, 64);
  let k = Math.round(t);
  if (k - t === 0.5 && k % 2 !== 0) k -= 1; // ties to even
  const f = t - k;
  let p = DECAY[0];
  for (let i = 1; i < DECAY.length; i++) p = p * f + DECAY[i];
  const scale = 2 ** -k;
  return 1 - scale + scale * (p * f);
}

// The factor that pandas' ewm means by exactly one of alpha, span, com or
// halflife, as a float32 number: alpha, 2 / (span + 1) and 1 / (1 + com)
// rounded once from their exact values; 1 - 2**(-1/halflife) from a double
// computation, then rounded.
export function factor(options) {
  const opts = optionsOf(options, "factor's argument");
  const given = ["alpha", "span", "com", "halflife"].filter((n) => opts[n] !== undefined);
  if (given.length !== 1) {
    throw new TypeError(
      `factor needs exactly one of alpha, span, com or halflife, as in { span: 10 } (got ${given.join(" and ") || "none"})`,
    );
  }
  const name = given[0];
  const v = opts[name];
  if (typeof v !== "number") throw new TypeError(`${name} must be a number, not ${kindOf(v)}`);
  if (!Number.isFinite(v)) throw new RangeError(`${name} must be finite, not ${v}`);
  const rules = {
    alpha: ["0 < alpha <= 1", v > 0 && v <= 1, "alpha", () => Math.fround(v)],
    span: ["span >= 1", v >= 1, "2/(span+1)", () => {
      const [p, q] = ratio(v);
      return nearestFloat32(2n * q, p + q);
    }],
    com: ["com >= 0", v >= 0, "1/(1+com)", () => {
      if (v === 0) return 1;
      const [p, q] = ratio(v);
      return nearestFloat32(q, p + q);
    }],
    halflife: ["halflife > 0", v > 0, "1 - 2**(-1/halflife)", () => Math.fround(decay(1 / v))],
  };
  const [range, ok, formula, compute] = rules[name];
  if (!ok) throw new RangeError(`${name} must satisfy ${range}, not ${v}`);
  const result = compute();
  if (result === 0) {
    throw new RangeError(
      `${name}=${v} gives the factor ${formula}, which is 0 in float32 (below 1.4e-45): ` +
        "the average would hold its first value forever",
    );
  }
  return result;
}
