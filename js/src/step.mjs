// The step and its loops in JavaScript: the one JavaScript copy of the
// arithmetic. From the running value r (a double), with the element x and
// its factor a (both float32):
//   keep = 1 - a and take = a * x, each rounded to float32 (Math.fround:
//   the double result of one operation on two float32 values, rounded to
//   float32, is the float32 result);
//   r = r * keep, then r = r + take: two double operations, each rounded
//   (JavaScript never fuses them);
//   the output is r rounded to float32 (the store into a Float32Array).

export function step(r, x, a) {
  const keep = Math.fround(1 - a);
  const take = Math.fround(a * x);
  r = r * keep;
  return r + take;
}

// One series: n elements at x[xi + i * stride], likewise a and o, from the
// running value r (undefined: element 0 starts it). a is null for the one
// factor k. Returns the running value.
export function runOne(x, a, k, o, xi, n, stride, r) {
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

// Many series: running values in run (a Float64Array, one per series),
// started already unless first.
export function manyJs(x, a, k, o, count, steps, layout, run, first) {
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
