/* Calls each implemented operation on a generated signal and prints the results. */
#include <math.h>
#include <stdio.h>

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
    return 0;
}
