/** The package's version (that of the C library it matches). */
export declare const version: string;

/** Resolves, once the engine for many series is ready, to its name. */
export declare const ready: Promise<"wasm-simd" | "js">;

/** The engines that calls use now. */
export declare function engines(): { one: "js"; many: "wasm-simd" | "js" };

/**
 * One series: out[i] is the average up to element i, with the library's
 * rounding. alpha: one factor per element (that of element 0 is never
 * read), or one number for all of them (rounded to float32). out may be
 * series or alpha itself, or share memory with either: the call then
 * computes through a temporary.
 */
export declare function smooth(series: Float32Array, alpha: Float32Array | number, out?: Float32Array): Float32Array;

export type Layout = "rows" | "time-major";
export type Engine = "auto" | "js" | "wasm";

export interface ManyOptions {
  /** How many series the array holds; it must divide the length. */
  series: number;
  /** "rows" (default): series after series; "time-major": element t of every series together. */
  layout?: Layout;
  out?: Float32Array;
  /** "auto" (default) picks by size; "wasm" throws where SIMD is missing. */
  engine?: Engine;
}

/** Many series of one length in one array, each smoothed as smooth() would. */
export declare function smoothMany(series: Float32Array, alpha: Float32Array | number, options: ManyOptions): Float32Array;

export interface SmootherOptions {
  /** How many series each chunk holds (default 1). */
  series?: number;
  /** The layout of a chunk of many series (default "time-major"). */
  layout?: Layout;
  engine?: Engine;
}

/** An average fed in chunks, going on from the exact double running values. */
export declare class Smoother {
  constructor(options?: SmootherOptions);
  /** The next chunk, smoothed; for many series a whole number of elements of each. */
  push(series: Float32Array, alpha: Float32Array | number, out?: Float32Array): Float32Array;
  /** One element of one series: what push() of a one-element chunk gives, as a number. */
  step(x: number, alpha: number): number;
  /** The running values (a copy), or null before the first element. */
  readonly running: Float64Array | null;
  /** Forget the running values: the next push() starts afresh. */
  reset(): void;
}

export type FactorOptions =
  | { alpha: number; span?: undefined; com?: undefined; halflife?: undefined }
  | { span: number; alpha?: undefined; com?: undefined; halflife?: undefined }
  | { com: number; alpha?: undefined; span?: undefined; halflife?: undefined }
  | { halflife: number; alpha?: undefined; span?: undefined; com?: undefined };

/** The factor pandas' ewm means by exactly one of alpha, span, com or halflife, as a float32 number. */
export declare function factor(options: FactorOptions): number;
