/*
 * Computes window and low-pass tap values in double and narrows them to float on storing, and
 * gives decibel and noise helpers that keep no state of their own.
 */
#include "dsp_design.h"

#include <math.h>

void blackmanHarrisWindow(float* window, int n) {
    for (int i = 0; i < n; ++i) {
        double phase = 2.0 * EXAMPLE_PI * i / (n - 1);
        window[i] = (float)(0.35875 - 0.48829 * cos(phase) + 0.14128 * cos(2 * phase) - 0.01168 * cos(3 * phase));
    }
}

/* One tap of the windowed sinc, before scaling. */
static double windowedSinc(int i, int count, double cutoff) {
    double t = i - (count - 1) / 2.0;
    /* t is a whole or half number, so the zero test is exact; with 63 taps, i = 31 would otherwise
       divide 0 by 0. */
    double sinc = t == 0.0 ? 2.0 * cutoff : sin(2.0 * EXAMPLE_PI * cutoff * t) / (EXAMPLE_PI * t);
    /* For a single tap, pi makes the window 0.42 + 0.5 + 0.08 = 1 and avoids dividing by zero. */
    double phase = count > 1 ? 2.0 * EXAMPLE_PI * i / (count - 1) : EXAMPLE_PI;
    return sinc * (0.42 - 0.5 * cos(phase) + 0.08 * cos(2 * phase));
}

void windowedSincLowPass(float* taps, int count, double cutoff, double gain) {
    double sum = 0.0;
    /* The unscaled sum must be complete first, as dividing by it makes the taps add up to gain. */
    for (int i = 0; i < count; ++i) sum += windowedSinc(i, count, cutoff);
    for (int i = 0; i < count; ++i) taps[i] = (float)(windowedSinc(i, count, cutoff) * gain / sum);
}

double magnitudeDb(double re, double im, double reference) {
    return 20.0 * log10(sqrt(re * re + im * im) / reference);
}

double exampleNoise(unsigned long long* state) {
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    /* The low 11 bits are dropped because an LCG modulo 2^64 has its shortest periods there. */
    return (double)(*state >> 11) / 4503599627370496.0 - 1.0; /* 53 bits -> [0, 2) - 1 */
}
