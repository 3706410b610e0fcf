/* TRELVANE_VERSION, which the header makes from its three numbers, is the
 * version CMake read from them (PROJECT_VERSION, passed as EXPECTED). */
#include <stdio.h>
#include <string.h>

#include "Trelvane.h"

int main(void)
{
    printf("TRELVANE_VERSION \"%s\", CMake's %s\n", TRELVANE_VERSION, EXPECTED);
    return strcmp(TRELVANE_VERSION, EXPECTED) != 0;
}
