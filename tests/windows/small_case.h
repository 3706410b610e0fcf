/* One case for the consumers, chosen so that every step is exact in float
 * and in double: any convention mix-up shows as a wrong value or a crash. */
#define N 5
static const float series[N] = {1.0f, 2.0f, 3.0f, 1.0f, -4.0f};
static const float alpha[N] = {0.0f, 0.5f, 0.5f, 0.25f, 1.0f};
static const float want[N] = {1.0f, 1.5f, 2.25f, 1.9375f, -4.0f};
