/* Calls each implemented operation on a generated signal and prints the results. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "kav.h"

static void printVector(const char* label, const float* values, int count) {
    printf("%-28s", label);
    for (int i = 0; i < count; ++i) printf(" %9.5f", values[i]);
    printf("\n");
}

int main(void) {
    enum { count = 8 };
    float signal[count];
    for (int i = 0; i < count; ++i) signal[i] = (float)sin(2.0 * 3.14159265358979 * i / count) * 2.0f;
    printVector("signal 2 sin(2 pi i/8):", signal, count);

    float work[count];
    memcpy(work, signal, sizeof work);
    kavsbAbs1(work, count);
    printVector("kavsbAbs1:", work, count);

    /* The square root of a vector with a negative element would end the
     * process (after rewriting the vector), so it runs on the magnitudes. */
    kavsbSqrt1(work, count);
    printVector("kavsbSqrt1 of |signal|:", work, count);

    memcpy(work, signal, sizeof work);
    kavsbThresh1(work, count, -1.0f, 0);
    printVector("kavsbThresh1 raise to -1:", work, count);

    memcpy(work, signal, sizeof work);
    kavsbThresh1(work, count, 1.0f, 1);
    printVector("kavsbThresh1 lower to 1:", work, count);

    memcpy(work, signal, sizeof work);
    kavsbMpy1(0.25f, work, count);
    printVector("kavsbMpy1 by 0.25:", work, count);
    return 0;
}
