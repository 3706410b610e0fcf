// factor(): the factor that pandas' ewm means by alpha, span, com or
// halflife, as a float32 number, with the Python package's bits.
import { DECAY_HEX } from "./generated.mjs";
import { kindOf, optionsOf } from "./refusals.mjs";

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
// polynomial for 2**-f on [-1/2, 1/2], the Python package's coefficients), so that every engine gives its bits.
const DECAY = DECAY_HEX.map((c) => {
  const [, sign, digits, exponent] = /^(-?)0x1\.([0-9a-f]{13})p(-?\d+)$/.exec(c);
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
  const opts = optionsOf(options, "factor's argument", "{ span: 10 }");
  const values = ["alpha", "span", "com", "halflife"].map((n) => [n, opts[n]]); // each read once
  const given = values.filter(([, v]) => v !== undefined).map(([n]) => n);
  if (given.length !== 1) {
    throw new TypeError(
      `factor needs exactly one of alpha, span, com or halflife, as in { span: 10 } (got ${given.join(" and ") || "none"})`,
    );
  }
  const name = given[0];
  const v = values.find(([n]) => n === name)[1];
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
