# The wrong cores: plausible mistakes in the arithmetic, each written as a
# replacement of text that occurs exactly once in the sources the check
# mutates: src/trelvane_step.h (the step itself, which the library's
# function and the Python engine's kernels share: a core there must be
# caught in both), src/Trelvane.cpp (the library's loop) or
# python/engine/kernels.h (the engine's loops); with the unit tests that
# should catch it in the library ("-" for a core of the engine alone).
#
#   wrong_core(NAME GTEST_FILTER FROM TO)

# 1 - a in double, never rounded to float.
wrong_core(double_keep "*/KeepIsSingle:*/DoubleKeep"
  [=[const F keep = 1.0f - a;
    const F take = a * x;
    r = r * trelvane_widen(keep);]=]
  [=[const F take = a * x;
    r = r * (1.0 - trelvane_widen(a));]=])

# a * x in double, never rounded to float.
wrong_core(double_take "Differential.*"
  [=[r = r + trelvane_widen(take);
    return r;]=]
  [=[r = r + trelvane_widen(a) * trelvane_widen(x);
    return r;]=])

# r * keep + take in one rounding.
wrong_core(fused_step "*/FusedCancellation*"
  [=[r = r * trelvane_widen(keep);
    r = r + trelvane_widen(take);]=]
  [=[D k2 = trelvane_widen(keep), t2 = trelvane_widen(take);
    for (unsigned k = 0; k < sizeof(D) / sizeof(double); ++k)
        reinterpret_cast<double *>(&r)[k] = __builtin_fma(
            reinterpret_cast<double *>(&r)[k], reinterpret_cast<double *>(&k2)[k], reinterpret_cast<double *>(&t2)[k]);]=])

# The running value kept in float.
wrong_core(float_running_value "*/RunningValueIsDouble:*/FloatRunningValue"
  [=[double r = trelvane_start(series[0]);]=]
  [=[float r = trelvane_narrow(trelvane_start(series[0]));]=])

# Each step restarts from the rounded output instead of the running value.
wrong_core(restart_from_output "*/RunningValueIsDouble"
  [=[r = r + trelvane_widen(take);
    return r;
}]=]
  [=[r = r + trelvane_widen(take);
    return trelvane_widen(trelvane_narrow(r));
}]=])

# The factor of the previous element.
wrong_core(factor_off_by_one "Alpha.*:*/WorkedExample"
  [=[r = trelvane_step(r, series[i], alpha[i]);]=]
  [=[r = trelvane_step(r, series[i], alpha[i - 1]);]=])

# Length 0 reads series[0] and writes output[0].
wrong_core(reads_at_length_zero "Length.NonPositive*"
  [=[if (length <= 0)]=]
  [=[if (length < 0)]=])

# A plain widening at step 0, which the compiler may drop: a signalling NaN
# stays signalling, DAZ does not see a subnormal start.
wrong_core(plain_widening "Length.OneCopies*:*/DAZ"
  [=[volatile decltype(trelvane_widen(x)) start = trelvane_widen(x);
    return start;]=]
  [=[return trelvane_widen(x);]=])

# The delta form r + a * (x - r).
wrong_core(delta_form "Differential.*"
  [=[r = r * trelvane_widen(keep);
    r = r + trelvane_widen(take);]=]
  [=[r = r + trelvane_widen(a) * (trelvane_widen(x) - r);]=])

# The two steps swapped: add take, then multiply by keep.
wrong_core(steps_swapped "Documented/*"
  [=[r = r * trelvane_widen(keep);
    r = r + trelvane_widen(take);]=]
  [=[r = r + trelvane_widen(take);
    r = r * trelvane_widen(keep);]=])

# The engine's loops. One series: the factor of the previous element.
wrong_core(slice_factor_off_by_one "-"
  [=[r = trelvane_step(r, xt, a[t * sa]);]=]
  [=[r = trelvane_step(r, xt, a[(t - 1) * sa]);]=])

# Series stepped together: the factor of the previous element.
wrong_core(rows_factor_off_by_one "-"
  [=[const auto [xi, ai] = held(x[k][i * ss], a[k][i * sa]);]=]
  [=[const auto [xi, ai] = held(x[k][i * ss], a[k][(i - 1) * sa]);]=])

# Series stepped together: each starts from the first one's element 0.
wrong_core(rows_one_start "-"
  [=[r[k] = trelvane_start(x[k][0]);]=]
  [=[r[k] = trelvane_start(x[0][0]);]=])

# Series side by side, two rows at a time: the second row with the first's factors.
wrong_core(lanes_factor_off_by_one "-"
  [=[const auto [x1, a1] = in(xu + j, load<F>(au + j));]=]
  [=[const auto [x1, a1] = in(xu + j, load<F>(at + j));]=])

# Series side by side, two rows at a time: the second row not written.
wrong_core(lanes_second_row_lost "-"
  [=[                    store(ou + j, trelvane_narrow(after));]=]
  [=[]=])

# One factor for every series: row 0's in every row.
wrong_core(lanes_broadcast_first_row "-"
  [=[const F factor = splat<F>(*at);]=]
  [=[const F factor = splat<F>(*a);]=])

# Series side by side: the first row written, not started from.
wrong_core(lanes_plain_start "-"
  [=[const D start = trelvane_start(load<F>(x + j));]=]
  [=[const D start = trelvane_widen(load<F>(x + j + 1));]=])

# skipna. A missing element's step adding the zero of the other sign (-0 +
# +0 is +0; rounding down, +0 + -0 is -0).
wrong_core(skip_hold_sign "-"
  [=[return {std::signbit(sum) ? 1.0f : -1.0f, tiny * one != 0.0};]=]
  [=[return {std::signbit(sum) ? -1.0f : 1.0f, tiny * one != 0.0};]=])

# A missing element's step in one series reads its factor.
wrong_core(skip_reads_factor "-"
  [=[r = trelvane_step(r, pick(present, xt, hold.x), pick(present, a[t * sa], 0.0f));]=]
  [=[r = trelvane_step(r, pick(present, xt, hold.x), a[t * sa]);]=])

# Series side by side: a missing element's step reads its factor.
wrong_core(lanes_skip_reads_factor "-"
  [=[return std::make_pair(present ? xv : hold_x, F(J(factor) & present));]=]
  [=[return std::make_pair(present ? xv : hold_x, factor);]=])

# Series side by side: the first number a step from the unstarted value.
wrong_core(lanes_skip_no_start "-"
  [=[return __builtin_convertvector(go, I) ? next : (begins ? start : r);]=]
  [=[return __builtin_convertvector(present, I) ? next : r;]=])

# The hold taken under FTZ/DAZ too, where r * 1 flushes a subnormal r.
wrong_core(skip_hold_flushes "-"
  [=[return {std::signbit(sum) ? 1.0f : -1.0f, tiny * one != 0.0};]=]
  [=[return {std::signbit(sum) ? 1.0f : -1.0f, true};]=])

# Rows as lanes: every element of a tile with the factors of its first.
wrong_core(tiles_first_factors "-"
  [=[: trelvane_step(lanes[h], part(xs[i], h), part(as[i], h));]=]
  [=[: trelvane_step(lanes[h], part(xs[i], h), part(as[0], h));]=])

# Rows as lanes: the outputs stored as stepped, not transposed back.
wrong_core(tiles_not_transposed_back "-"
  [=[    for (int b = 0; b < 4 * Blocks; b += 4)
        transpose_blocks(os + b);
}]=]
  [=[}]=])

# Few lanes side by side: the running values of a block of rows not kept
# for the next block.
wrong_core(group_running_lost "-"
  [=[    for (int v = 0; v < V; ++v)
        store(r + v * kWidth, rv[v]);]=]
  [=[]=])

# Series stepped together, skipna: a missing element's step reads its factor.
wrong_core(rows_skip_reads_factor "-"
  [=[return Skip ? std::make_pair(pick(present, xv, hold_x), pick(present, av, 0.0f))]=]
  [=[return Skip ? std::make_pair(pick(present, xv, hold_x), av)]=])

# Rows as lanes, skipna: a missing element's step reads its factor.
wrong_core(tiles_skip_reads_factor "-"
  [=[as[i] = present ? as[i] : T{};]=]
  [=[as[i] = present ? as[i] : as[i];]=])

# Rows as lanes: a vector's second block read from its first block's series.
wrong_core(tiles_second_block_series "-"
  [=[load<trelvane_f4>(x[4] + t),]=]
  [=[load<trelvane_f4>(x[0] + t),]=])

# Rows as lanes: the second chain of W series from element 0 when resumed.
wrong_core(tiles_later_series_restart "-"
  [=[        std::int64_t t = t0;
        for (; t + W <= n; t += W) {]=]
  [=[        std::int64_t t = q ? 0 : t0;
        for (; t + W <= n; t += W) {]=])

# Rows as lanes, rows 4 KiB apart (skewed): the last element of a series
# not stepped.
wrong_core(tiles_skew_tail_short "-"
  [=[part(k, end + lead(k) - 1, lead(W - 1) - lead(k));]=]
  [=[part(k, end + lead(k) - 1, lead(W - 1) - lead(k) - 1);]=])

# Rows as lanes: the elements after half a tile (four of each series)
# start their series again.
wrong_core(tiles_half_restarts "-"
  [=[        m -= 4;
        start = false;]=]
  [=[        m -= 4;]=])
