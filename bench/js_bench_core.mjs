// The JavaScript benchmark's measurements, the same in Node and in a page:
// the package against a plain JavaScript loop (the loop a user would write,
// with Math.fround for the float32 roundings), on the shapes of the table
// in docs/javascript.md. Median of repeated runs, in ns per call or per element.

const now = () => performance.now();

export function data(n) {
  const x = new Float32Array(n);
  const a = new Float32Array(n);
  for (let i = 0; i < n; i++) { // as bench/js_native.cpp makes them
    x[i] = Math.sin(i * 0.001) * 100 + (i % 7);
    a[i] = ((i % 1000) / 1000) * 0.5 + 0.01;
  }
  return [x, a];
}

// The plain loops.
export function plainOne(x, a, o, lo = 0, n = x.length) {
  let r = x[lo];
  o[lo] = r;
  for (let i = lo + 1; i < lo + n; i++) {
    const keep = Math.fround(1 - a[i]);
    const take = Math.fround(a[i] * x[i]);
    r = r * keep + take;
    o[i] = r;
  }
}
export function plainRows(x, a, o, count) {
  const n = x.length / count;
  for (let s = 0; s < count; s++) plainOne(x, a, o, s * n, n);
}
export function plainTimeMajor(x, a, o, count) {
  const r = new Float64Array(count);
  for (let s = 0; s < count; s++) o[s] = r[s] = x[s];
  for (let i = count; i < x.length; i += count) {
    for (let s = 0; s < count; s++) {
      const keep = Math.fround(1 - a[i + s]);
      const take = Math.fround(a[i + s] * x[i + s]);
      o[i + s] = r[s] = r[s] * keep + take;
    }
  }
}

function median(fn, reps, per) {
  const t = [];
  for (let i = 0; i < reps; i++) {
    const t0 = now();
    fn();
    t.push(((now() - t0) * 1e6) / per);
  }
  t.sort((p, q) => p - q);
  return t[reps >> 1];
}

// Interleaved, so that the machine's state touches both alike.
function pair(fa, fb, reps, per) {
  fa();
  fb();
  const ta = [];
  const tb = [];
  for (let i = 0; i < reps; i++) {
    ta.push(median(fa, 1, per));
    tb.push(median(fb, 1, per));
  }
  const m = (v) => v.sort((p, q) => p - q)[v.length >> 1];
  return [m(ta), m(tb)];
}

// [{ case, package, plain }] in ns; quick: fewer repetitions.
export function measure(trelvane, { quick = false } = {}) {
  const reps = quick ? 5 : 21;
  const rows = [];
  for (const n of [1, 100]) {
    const [x, a] = data(n);
    const o = new Float32Array(n);
    const calls = n === 1 ? 200000 : 20000;
    const [p, q] = pair(
      () => { for (let i = 0; i < calls; i++) trelvane.smooth(x, a, o); },
      () => { for (let i = 0; i < calls; i++) plainOne(x, a, o); },
      reps, calls);
    rows.push({ case: `call ${n}`, package: p, plain: q });
  }
  {
    // One tick of one series: a Smoother's push of one element, against a
    // closure that keeps the running value.
    const ticks = 200000;
    const [x] = data(ticks);
    const one = x.subarray(0, 1);
    const o = new Float32Array(1);
    const smoother = new trelvane.Smoother();
    const closure = () => {
      let r;
      return (v, alpha) => {
        if (r === undefined) return (r = v);
        r = r * Math.fround(1 - alpha) + Math.fround(alpha * v);
        return Math.fround(r);
      };
    };
    const plainTick = closure();
    let sink = 0;
    const [p, q] = pair(
      () => { for (let i = 0; i < ticks; i++) { one[0] = x[i]; smoother.push(one, 0.25, o); } },
      () => { for (let i = 0; i < ticks; i++) sink += plainTick(x[i], 0.25); },
      reps, ticks);
    rows.push({ case: "tick", package: p, plain: q + sink * 0 });
  }
  {
    const [x, a] = data(1e6);
    const o = new Float32Array(1e6);
    const [p, q] = pair(() => trelvane.smooth(x, a, o), () => plainOne(x, a, o), reps, 1e6);
    rows.push({ case: "1-D 1000000", package: p, plain: q });
  }
  for (const [count, steps] of [[4096, 256], [100000, 16]]) {
    const [x, a] = data(count * steps);
    const o = new Float32Array(x.length);
    for (const layout of ["rows", "time-major"]) {
      const plain = layout === "rows" ? plainRows : plainTimeMajor;
      const [p, q] = pair(
        () => trelvane.smoothMany(x, a, { series: count, layout, out: o }),
        () => plain(x, a, o, count),
        reps, x.length);
      rows.push({ case: `many ${count}x${steps} ${layout}`, package: p, plain: q });
    }
  }
  // Where the kernel starts to pay: time-major calls of 8 series, and of
  // 4, against the JavaScript engine, by size (smoothMany's WASM_FROM).
  for (const count of [4, 8]) {
    for (const steps of [16, 64, 128, 512]) {
      const [x, a] = data(count * steps);
      const o = new Float32Array(x.length);
      const calls = Math.ceil(100000 / x.length);
      const [p, q] = pair(
        () => { for (let i = 0; i < calls; i++) trelvane.smoothMany(x, a, { series: count, layout: "time-major", out: o, engine: "wasm" }); },
        () => { for (let i = 0; i < calls; i++) trelvane.smoothMany(x, a, { series: count, layout: "time-major", out: o, engine: "js" }); },
        reps, calls * x.length);
      rows.push({ case: `crossover ${count}x${steps}`, package: p, plain: q });
    }
  }
  return rows;
}
