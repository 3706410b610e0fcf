// Trelvane for JavaScript: the exponential moving average with a factor per
// element, bit for bit the library's, on Float32Array. The API: every
// option is read once, before any array is checked, so that nothing a
// getter does can change an array between its check and its use.
import { step, runOne } from "./step.mjs";
import { many } from "./wasm.mjs";
import { copyInto, lengthOf } from "./views.mjs";
import {
  float32Length, factors, checkOut, seriesCount, divides, layoutOf, engineOf, optionsOf, shown,
} from "./refusals.mjs";

export { VERSION as version } from "./generated.mjs";
export { ready, engines } from "./wasm.mjs";
export { factor } from "./factor.mjs";

// One series: out[i] is the average up to element i. alpha: a Float32Array
// of one factor per element (that of element 0 is never read), or a number.
export function smooth(series, alpha, out) {
  const n = float32Length("series", series);
  const a = factors(alpha, n);
  const k = a === null ? Math.fround(alpha) : 0;
  const through = out !== undefined && checkOut(out, series, n, a);
  const result = out === undefined ? new Float32Array(n) : out;
  const target = through ? new Float32Array(n) : result;
  runOne(series, a, k, target, 0, n, 1, undefined);
  if (through) copyInto(result, target);
  return result;
}

// Many series of one length in one array: options.series of them, laid out
// as "rows" (series after series) or "time-major" (element after element).
export function smoothMany(series, alpha, options) {
  const opts = optionsOf(options, "options", "{ series: 4 }");
  const [count, layout, engine, out] = [opts.series, opts.layout, opts.engine, opts.out];
  const n = float32Length("series", series);
  divides(seriesCount(count), n);
  const run = n === 0 ? null : new Float64Array(count);
  return manyInto(series, n, alpha, out, count, layoutOf(layout, "rows"), engineOf(engine), run, true);
}

// Steps count series of series (n elements in all) into out (or a new
// array), through a temporary where out may overlap an input; run holds the
// running values, started unless first (null for an empty chunk).
function manyInto(series, n, alpha, out, count, layout, engine, run, first) {
  const a = factors(alpha, n);
  const k = a === null ? Math.fround(alpha) : 0;
  const through = out !== undefined && checkOut(out, series, n, a);
  const result = out === undefined ? new Float32Array(n) : out;
  const target = through ? new Float32Array(n) : result;
  if (n > 0) many(series, a, k, target, count, n / count, layout, run, first, engine);
  if (through) copyInto(result, target);
  return result;
}

const NOTHING_LAST = { out: undefined, series: undefined, alpha: undefined, n: -1, through: false };

// The average of one series, or of options.series of them, fed in chunks:
// each push() goes on from the exact double running values of the last,
// and changes them only once the whole chunk is done.
export class Smoother {
  #count;
  #layout;
  #engine;
  #r = 0; // one series: the running value
  #run = null; // many: a Float64Array of them, made by the first chunk
  #started = false;
  #last = NOTHING_LAST; // the arrays of the last short chunk, its length, whether out overlapped

  constructor(options = {}) {
    const opts = optionsOf(options, "options", "{ series: 4 }");
    const [count, layout, engine] = [opts.series, opts.layout, opts.engine];
    this.#count = count === undefined ? 1 : seriesCount(count);
    this.#layout = layoutOf(layout, "time-major");
    this.#engine = engineOf(engine);
  }

  // The next chunk: for many series, a whole number of elements of each
  // (time-major: element after element; rows: each series' part in turn).
  push(series, alpha, out) {
    const n = float32Length("series", series);
    const count = this.#count;
    if (n % count !== 0) divides(count, n);
    if (count === 1) {
      const a = factors(alpha, n);
      const k = a === null ? Math.fround(alpha) : 0;
      const through = out !== undefined && this.#checkOut(out, series, n, a);
      const result = out === undefined ? new Float32Array(n) : out;
      const target = through ? new Float32Array(n) : result;
      const r = runOne(series, a, k, target, 0, n, 1, this.#started ? this.#r : undefined);
      if (through) copyInto(result, target);
      if (n > 0) {
        this.#r = r;
        this.#started = true;
      }
      return result;
    }
    // The running values of this chunk in a copy, kept once it is done.
    const run = n === 0 ? null : this.#started ? Float64Array.from(this.#run) : new Float64Array(count);
    const result = manyInto(series, n, alpha, out, count, this.#layout, this.#engine, run, !this.#started);
    if (n > 0) {
      this.#run = run;
      this.#started = true;
    }
    return result;
  }

  // checkOut() for a chunk of one series, but for the same out, series
  // and alpha as the last chunk, of the same length: then they are
  // Float32Arrays still (what a typed array is never changes), and overlap
  // as they did (a view's buffer and offset never change either). A tick
  // after a tick then costs no lookup. Held only for chunks of 1 to 64
  // elements, until the next chunk or reset().
  #checkOut(out, series, n, a) {
    const last = this.#last;
    if (out === last.out && series === last.series && a === last.alpha && n === last.n && lengthOf(out) === n) {
      return last.through;
    }
    const through = checkOut(out, series, n, a);
    this.#last = n > 0 && n <= 64 ? { out, series, alpha: a, n, through } : NOTHING_LAST;
    return through;
  }

  // One element of one series (numbers in, a number out): what push() of a
  // one-element chunk gives, without the arrays.
  step(x, alpha) {
    if (typeof x !== "number" || typeof alpha !== "number" || this.#count !== 1) this.#refuseStep(x, alpha);
    const r = this.#started ? step(this.#r, Math.fround(x), Math.fround(alpha)) : Math.fround(x);
    this.#r = r;
    this.#started = true;
    return Math.fround(r);
  }

  #refuseStep(x, alpha) {
    if (this.#count !== 1) {
      throw new TypeError(`step() takes one element of one series; this Smoother has ${this.#count}: use push()`);
    }
    const [name, v] = typeof x !== "number" ? ["x", x] : ["alpha", alpha];
    throw new TypeError(`step(x, alpha) takes numbers: ${name} is ${shown(v)}`);
  }

  // The running values (a copy), or null before the first element.
  get running() {
    if (!this.#started) return null;
    return this.#count === 1 ? Float64Array.of(this.#r) : Float64Array.from(this.#run);
  }

  // Forget the running values: the next push() starts afresh.
  reset() {
    this.#last = NOTHING_LAST;
    this.#started = false;
    this.#r = 0;
    this.#run = null;
  }
}
