// The arguments: what is accepted, and for anything else an error that
// names the argument and the fix, thrown before anything is written. A
// TypeError for the wrong kind of value, a RangeError for a wrong size or
// choice.
import { lengthOf, bufferOf, offsetOf, tagOf, isFloat32Array, isShared, isDetached } from "./views.mjs";

export function kindOf(v) {
  if (v === undefined) return "undefined";
  if (v === null) return "null";
  if (Array.isArray(v)) return "an Array";
  const tag = tagOf(v);
  if (tag !== undefined) return `a ${tag}`;
  if (ArrayBuffer.isView(v)) return "a DataView";
  return typeof v === "object" ? `an object (${Object.prototype.toString.call(v)})` : `a ${typeof v}`;
}

// A value as a message shows it: numbers as they print, anything else with
// its kind (so that "2", the string, never reads as 2).
export function shown(v) {
  if (typeof v === "number") return String(v);
  if (typeof v === "string") return `${JSON.stringify(v)} (a string)`;
  if (typeof v === "bigint") return `${v}n (a bigint)`;
  if (typeof v === "boolean") return `${v} (a boolean)`;
  return kindOf(v);
}

function refuseDetached(name) {
  throw new TypeError(
    `${name} is a view of a detached ArrayBuffer (transferred away, by postMessage or structuredClone): ` +
      "pass an array whose buffer is still here",
  );
}

// The length of the Float32Array v, named name in messages. (An empty view
// may be one of a detached buffer.)
export function float32Length(name, v) {
  if (!isFloat32Array(v)) refuseArray(name, v);
  const n = lengthOf(v);
  if (n === 0 && isDetached(bufferOf(v))) refuseDetached(name);
  return n;
}

function refuseArray(name, v) {
  const kind = kindOf(v);
  let fix = `pass a Float32Array (Float32Array.from(${name}) converts one)`;
  if (kind === "a Float64Array") fix = `pass a Float32Array: new Float32Array(${name}) rounds each element to float32`;
  throw new TypeError(`${name} must be a Float32Array, not ${kind}: ${fix}`);
}

// The factors: a Float32Array of one per element (returned), or a number
// for all of them (null: the caller rounds it to float32 once).
export function factors(alpha, length) {
  if (typeof alpha === "number") return null;
  if (!isFloat32Array(alpha)) {
    const kind = kindOf(alpha);
    const fix = kind === "a Float64Array" ? ": new Float32Array(alpha) rounds each element to float32" : "";
    throw new TypeError(
      `alpha must be a Float32Array of one factor per element, or a number for all of them, not ${kind}${fix}`,
    );
  }
  const n = lengthOf(alpha);
  if (n === 0 && isDetached(bufferOf(alpha))) refuseDetached("alpha");
  if (n !== length) {
    throw new RangeError(
      `alpha has ${n} elements and series ${length}: give one factor per element ` +
        "(that of element 0 is never read), or one number for all of them",
    );
  }
  return alpha;
}

// Whether out may share memory with other (an input) without being the
// same elements: then the call computes through a temporary. Two views of
// one buffer overlap by their bytes; two views of one shared memory may be
// views of two SharedArrayBuffer objects (one posted to a worker arrives as
// another), which cannot be told apart from two memories: any two shared
// buffers may overlap. Exactly the same elements run in place.
function mayOverlap(out, outBuffer, other) {
  if (other === null || other === out) return false;
  const buffer = bufferOf(other);
  if (buffer !== outBuffer) return isShared(buffer) && isShared(outBuffer);
  const o0 = offsetOf(out);
  const o1 = o0 + 4 * lengthOf(out);
  const p0 = offsetOf(other);
  const p1 = p0 + 4 * lengthOf(other);
  if (o0 === p0 && o1 === p1) return false;
  return o0 < p1 && p0 < o1;
}

// out, checked against series (length elements) and alpha (an array of
// as many, or null). Returns whether the call must compute through a
// temporary (see mayOverlap).
export function checkOut(out, series, length, alpha) {
  if (!isFloat32Array(out)) {
    throw new TypeError(`out must be a Float32Array, not ${kindOf(out)}: leave it out to get a new one`);
  }
  const n = lengthOf(out);
  if (n === 0 && isDetached(bufferOf(out))) refuseDetached("out");
  if (n !== length) {
    throw new RangeError(`out has ${n} elements and series ${length}: they must be the same`);
  }
  if (n > REMEMBER_UP_TO) return overlaps(out, series, alpha);
  const known = recalled(out, series, alpha, n);
  if (known !== undefined) return known;
  const through = overlaps(out, series, alpha);
  remember(out, series, alpha, n, through);
  return through;
}

function overlaps(out, series, alpha) {
  const buffer = bufferOf(out);
  return mayOverlap(out, buffer, series) || mayOverlap(out, buffer, alpha);
}

// What overlaps() found for the arrays of short calls, so that a call with
// the same arrays again need not read their buffers (in V8 a call into the
// runtime, slower than the steps of a short call). Weakly held, by out, then
// series, then alpha: a view's buffer and offset never change; its length
// can (a resizable buffer), so the length, which the three share once
// checked, must match too.
const REMEMBER_UP_TO = 4096;
const NO_ALPHA = {};
const checked = new WeakMap();
function recalled(out, series, alpha, n) {
  const bySeries = checked.get(out);
  const byAlpha = bySeries === undefined ? undefined : bySeries.get(series);
  const known = byAlpha === undefined ? undefined : byAlpha.get(alpha === null ? NO_ALPHA : alpha);
  return known !== undefined && known.n === n ? known.through : undefined;
}
function remember(out, series, alpha, n, through) {
  let bySeries = checked.get(out);
  if (bySeries === undefined) checked.set(out, (bySeries = new WeakMap()));
  let byAlpha = bySeries.get(series);
  if (byAlpha === undefined) bySeries.set(series, (byAlpha = new WeakMap()));
  byAlpha.set(alpha === null ? NO_ALPHA : alpha, { n, through });
}

// A count of series: a whole number, from 1 to 2**53 - 1 (beyond it a
// number no longer counts one by one).
export function seriesCount(count) {
  if (typeof count !== "number" || !Number.isInteger(count)) {
    throw new TypeError(`options.series must be a whole number of series, at least 1, not ${shown(count)}`);
  }
  if (count < 1 || count > Number.MAX_SAFE_INTEGER) {
    throw new RangeError(`options.series must be from 1 to 2**53 - 1 (Number.MAX_SAFE_INTEGER), not ${shown(count)}`);
  }
  return count;
}

export function divides(count, length) {
  if (length % count !== 0) {
    throw new RangeError(
      `series has ${length} elements, which ${count} series do not divide: ` +
        `options.series must divide the length (${length} = series * elements per series)`,
    );
  }
}

export function layoutOf(layout, otherwise) {
  if (layout === undefined) return otherwise;
  if (layout !== "rows" && layout !== "time-major") {
    throw new RangeError(
      `options.layout must be "rows" (each series whole, one after another) or "time-major" ` +
        `(element t of every series together), not ${typeof layout === "string" ? JSON.stringify(layout) : shown(layout)}`,
    );
  }
  return layout;
}

export function engineOf(engine) {
  if (engine === undefined) return "auto";
  if (engine !== "auto" && engine !== "js" && engine !== "wasm") {
    throw new RangeError(`options.engine must be "auto", "js" or "wasm", not ${typeof engine === "string" ? JSON.stringify(engine) : shown(engine)}`);
  }
  return engine;
}

export function optionsOf(options, name, example) {
  if (options === null || typeof options !== "object") {
    throw new TypeError(`${name} must be an object such as ${example}, not ${kindOf(options)}`);
  }
  return options;
}
