/* A consumer whose default calling convention is stdcall (-mrtd, as MSVC's
 * /Gz), built with -fomit-frame-pointer so that nothing restores the stack
 * pointer behind the caller's back. It calls Trelvane through the header: the
 * header's __cdecl must make the caller pop the arguments. Without it the
 * caller expects the callee to pop them, every call leaves the stack 16 bytes
 * lower, and a return through the shifted stack crashes. */
#include "Trelvane.h"
#include "small_case.h"

#include <stdint.h>
#include <stdio.h>

int __cdecl main(void)
{
    float out[N];
    uintptr_t before, after;
    int32_t result;
    int failed = 0;

    for (int call = 0; call < 3; ++call) {
        __asm__ volatile("movl %%esp, %0" : "=r"(before));
        result = Trelvane(series, alpha, N, out);
        __asm__ volatile("movl %%esp, %0" : "=r"(after));
        if (before != after) {
            printf("FAIL call %d moved the stack pointer by %ld bytes\n", call,
                   (long)(before - after));
            failed = 1;
        }
        if (result != N) {
            printf("FAIL call %d returned %ld\n", call, (long)result);
            failed = 1;
        }
        for (int i = 0; i < N; ++i)
            if (out[i] != want[i]) {
                printf("FAIL call %d: output[%d] is %g, want %g\n", call, i, out[i], want[i]);
                failed = 1;
            }
    }
    if (!failed)
        printf("stdcall-default consumer: results right, stack balanced\n");
    return failed;
}
