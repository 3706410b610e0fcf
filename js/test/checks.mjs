// Checks shared by the Node tests and the browser page: each takes the
// package's module and the data, and returns the list of what went wrong
// (empty: all well). Any NaN matches any NaN (wasm leaves its sign and
// payload open); every other output must have the library's bits.

const bitsOf = (v) => new Uint32Array(v.buffer, v.byteOffset, v.length);
const isNaNBits = (b) => (b & 0x7fffffff) > 0x7f800000;

// Where got differs from want: "" or a description of the first difference.
export function compare(got, want, what) {
  if (got.length !== want.length) return `${what}: ${got.length} elements, not ${want.length}`;
  const g = bitsOf(got);
  const w = bitsOf(want);
  for (let i = 0; i < g.length; i++) {
    if (g[i] !== w[i] && !(isNaNBits(g[i]) && isNaNBits(w[i]))) {
      const hex = (b) => b.toString(16).padStart(8, "0");
      return `${what}: element ${i} is ${hex(g[i])}, not ${hex(w[i])}`;
    }
  }
  return "";
}

const fromBits = (words) => new Float32Array(Uint32Array.from(words).buffer);

// The round-to-nearest cases of the conformance vectors' text:
// [{ name, series, alpha, output }].
export function nearestVectors(text) {
  const cases = [];
  let current = null;
  for (const line of text.split("\n")) {
    const f = line.trim().split(/\s+/);
    if (f[0] === "case") {
      current = f[2] === "nearest" ? { name: f[1], length: Number(f[3]) } : null;
      if (current) cases.push(current);
    } else if (current && (f[0] === "s" || f[0] === "a" || f[0] === "o")) {
      const v = fromBits(f.slice(1).map((h) => parseInt(h, 16)));
      current[{ s: "series", a: "alpha", o: "output" }[f[0]]] = v;
    }
  }
  return cases;
}

// The cases that the library's program wrote (test/expected.cpp):
// [{ count, length, fixed, series, alpha, output }], rows layout.
export function differentialCases(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (String.fromCharCode(...bytes.subarray(0, 4)) !== "TRVD") throw new Error("not a differential file");
  const n = view.getUint32(4, true);
  let at = 8;
  const cases = [];
  const floats = (k) => {
    const v = new Float32Array(bytes.slice(at, at + 4 * k).buffer);
    at += 4 * k;
    return v;
  };
  for (let c = 0; c < n; c++) {
    const count = view.getUint32(at, true);
    const length = view.getUint32(at + 4, true);
    const fixed = view.getUint32(at + 8, true) === 1;
    at += 12;
    const k = count * length;
    cases.push({ count, length, fixed, series: floats(k), alpha: floats(k), output: floats(k) });
  }
  return cases;
}

// Rows (series after series) to time-major, and back.
export function transpose(v, count, length) {
  const out = new Float32Array(v.length);
  for (let s = 0; s < count; s++) for (let t = 0; t < length; t++) out[t * count + s] = v[s * length + t];
  return out;
}

// Every vector through smooth(), and through smoothMany() in both engines
// and layouts (nine copies of it: two groups of four and a tail).
export function vectorCheck(trelvane, text, engines = ["js", "wasm"]) {
  const bad = [];
  const cases = nearestVectors(text);
  if (cases.length === 0) return ["no round-to-nearest vectors"];
  for (const c of cases) {
    const note = (m) => m && bad.push(`${c.name}: ${m}`);
    note(compare(trelvane.smooth(c.series, c.alpha), c.output, "smooth"));
    const copies = 9;
    const n = c.length;
    const x = new Float32Array(copies * n);
    const a = new Float32Array(copies * n);
    const want = new Float32Array(copies * n);
    for (let k = 0; k < copies; k++) {
      x.set(c.series, k * n);
      a.set(c.alpha, k * n);
      want.set(c.output, k * n);
    }
    for (const engine of engines) {
      note(compare(trelvane.smoothMany(x, a, { series: copies, engine }), want, `smoothMany rows ${engine}`));
      const tm = trelvane.smoothMany(transpose(x, copies, n), transpose(a, copies, n), {
        series: copies,
        layout: "time-major",
        engine,
      });
      note(compare(tm, transpose(want, copies, n), `smoothMany time-major ${engine}`));
    }
  }
  return bad;
}

// The library's outputs for random inputs, through every way in: smooth()
// on each series, with the number where the case has one factor for all;
// smoothMany() in both layouts and every engine; a Smoother fed in chunks
// that cross the kernel's.
export function differentialCheck(trelvane, bytes, engines = ["js", "wasm", "auto"]) {
  const bad = [];
  let elements = 0;
  for (const c of differentialCases(bytes)) {
    const what = `${c.count} x ${c.length}${c.fixed ? ", one factor" : ""}`;
    const note = (m) => m && bad.push(`${what}: ${m}`);
    const alpha = c.fixed && c.length > 1 ? c.alpha[1] : c.alpha;
    elements += c.series.length;
    const one = new Float32Array(c.series.length);
    for (let s = 0; s < c.count; s++) {
      const part = (v) => v.subarray(s * c.length, (s + 1) * c.length);
      trelvane.smooth(part(c.series), typeof alpha === "number" ? alpha : part(alpha), part(one));
    }
    note(compare(one, c.output, "smooth"));
    const tx = transpose(c.series, c.count, c.length);
    const ta = typeof alpha === "number" ? alpha : transpose(alpha, c.count, c.length);
    const twant = transpose(c.output, c.count, c.length);
    for (const engine of engines) {
      note(compare(trelvane.smoothMany(c.series, alpha, { series: c.count, engine }), c.output, `rows ${engine}`));
      note(compare(trelvane.smoothMany(tx, ta, { series: c.count, layout: "time-major", engine }), twant,
        `time-major ${engine}`));
    }
    // Time-major chunks of 1, 7 and 5003 elements of each series.
    for (const steps of [1, 7, 5003]) {
      for (const engine of engines) {
        const sm = new trelvane.Smoother({ series: c.count, engine });
        const out = new Float32Array(tx.length);
        for (let t = 0; t < c.length; t += steps) {
          const lo = t * c.count;
          const hi = Math.min(c.length, t + steps) * c.count;
          sm.push(tx.subarray(lo, hi), typeof ta === "number" ? ta : ta.subarray(lo, hi), out.subarray(lo, hi));
        }
        note(compare(out, twant, `Smoother time-major, chunks of ${steps}, ${engine}`));
      }
      if (c.length > 40000) break; // (the long single series: once is enough)
    }
  }
  if (elements === 0) bad.push("no differential cases");
  return bad;
}
