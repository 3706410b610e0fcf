/* Built against the extracted .deb: smooths in place and checks the bits. */
#include <Trelvane.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    float series[] = {10, 11, 12};
    const float alpha[] = {0, 0.5f, 0.25f};
    const float want[] = {10, 10.5f, 10.875f};
    if (Trelvane(series, alpha, 3, series) != 3 || memcmp(series, want, sizeof want) != 0) {
        fprintf(stderr, "wrong result: %g %g %g\n", series[0], series[1], series[2]);
        return 1;
    }
    puts("ok");
    return 0;
}
