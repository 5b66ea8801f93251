/* A call the library refuses (a length of 0): the process ends with exit
 * status 1 inside it, printing nothing, or one line in a diagnostics build. */
#include <kav.h>

int main(void) {
    float vec[1] = {1.0f};
    kavsbAbs1(vec, 0);
    return 0; /* not reached */
}
