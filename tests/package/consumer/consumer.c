/* A program as a user of the installed library writes it: kav.h from the
 * include folder, the shared library from the link line. It checks that the
 * header's version is the package's and that two operations compute what
 * they should, and exits 0 only then. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <kav.h>

#define KAV_STRINGIFY2(x) #x
#define KAV_STRINGIFY(x) KAV_STRINGIFY2(x)
#define HEADER_MINOR_PATCH KAV_STRINGIFY(KAV_VERSION_MINOR) "." KAV_STRINGIFY(KAV_VERSION_PATCH)
#define HEADER_VERSION KAV_STRINGIFY(KAV_VERSION_MAJOR) "." HEADER_MINOR_PATCH

int main(void) {
    int failures = 0;
    printf("kav.h version %s", HEADER_VERSION);
#ifdef EXPECTED_VERSION
    printf(", package version %s", EXPECTED_VERSION);
    if (strcmp(HEADER_VERSION, EXPECTED_VERSION) != 0) {
        printf(": MISMATCH");
        ++failures;
    }
#endif
    printf("\n");

    float vec[4] = {-1.5f, 2.0f, -0.0f, 3.25f};
    kavsbAbs1(vec, 4);
    if (vec[0] != 1.5f || vec[1] != 2.0f || vec[2] != 0.0f || signbit(vec[2]) || vec[3] != 3.25f) {
        printf("kavsbAbs1: wrong result\n");
        ++failures;
    }

    /* cos(2 pi 2 j / 8) has all its energy in bin 2: X[2] = 4, others 0. */
    float samps[8 + 2];
    for (int j = 0; j < 8; ++j) samps[j] = (float)cos(2.0 * 3.14159265358979323846 * 2.0 * j / 8.0);
    kavsRealFft(samps, 3, KAV_FFT_FORWARD);
    for (int k = 0; k <= 4; ++k) {
        float expected = k == 2 ? 4.0f : 0.0f;
        if (fabsf(samps[2 * k] - expected) > 1e-5f || fabsf(samps[2 * k + 1]) > 1e-5f) {
            printf("kavsRealFft: bin %d is %g%+gi, expected %g\n", k, samps[2 * k], samps[2 * k + 1], expected);
            ++failures;
        }
    }
    kavsRealFft(0, 3, KAV_FFT_RELEASE);

    printf(failures ? "consumer: FAILED\n" : "consumer: kavsbAbs1 and kavsRealFft correct\n");
    return failures ? 1 : 0;
}
