# The wrong cores: plausible mistakes in the arithmetic, each written as a
# replacement of text in src/Trelvane.cpp's body (the text must occur there
# exactly once), with the unit tests that should catch it.
#
#   wrong_core(NAME GTEST_FILTER FROM TO)

# 1 - a in double, never rounded to float.
wrong_core(double_keep "*/KeepIsSingle:*/DoubleKeep"
  [=[const float keep = 1.0f - a;]=]
  [=[const double keep = 1.0 - static_cast<double>(a);]=])

# a * x in double, never rounded to float.
wrong_core(double_take "Differential.*"
  [=[const float take = a * x;]=]
  [=[const double take = static_cast<double>(a) * x;]=])

# r * keep + take in one rounding.
wrong_core(fused_step "*/FusedCancellation*"
  [=[r = r * static_cast<double>(keep);
        r = r + static_cast<double>(take);]=]
  [=[r = __builtin_fma(r, static_cast<double>(keep), static_cast<double>(take));]=])

# The running value kept in float.
wrong_core(float_running_value "*/RunningValueIsDouble:*/FloatRunningValue"
  [=[double r = start;]=]
  [=[float r = static_cast<float>(start);]=])

# Each step restarts from the rounded output instead of the running value.
wrong_core(restart_from_output "*/RunningValueIsDouble"
  [=[output[i] = static_cast<float>(r);]=]
  [=[output[i] = static_cast<float>(r);
        r = output[i];]=])

# The factor of the previous element.
wrong_core(factor_off_by_one "Alpha.*:*/WorkedExample"
  [=[const float a = alpha[i];]=]
  [=[const float a = alpha[i - 1];]=])

# Length 0 reads series[0] and writes output[0].
wrong_core(reads_at_length_zero "Length.NonPositive*"
  [=[if (length <= 0)]=]
  [=[if (length < 0)]=])

# A plain widening at step 0, which the compiler may drop: a signalling NaN
# stays signalling, DAZ does not see a subnormal start.
wrong_core(plain_widening "Length.OneCopies*:*/DAZ"
  [=[volatile double start = series[0];
    double r = start;]=]
  [=[double r = series[0];]=])

# The delta form r + a * (x - r).
wrong_core(delta_form "Differential.*"
  [=[r = r * static_cast<double>(keep);
        r = r + static_cast<double>(take);]=]
  [=[r = r + static_cast<double>(a) * (static_cast<double>(x) - r);]=])

# The two steps swapped: add take, then multiply by keep.
wrong_core(steps_swapped "Documented/*"
  [=[r = r * static_cast<double>(keep);
        r = r + static_cast<double>(take);]=]
  [=[r = r + static_cast<double>(take);
        r = r * static_cast<double>(keep);]=])
