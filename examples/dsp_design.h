/* Design helpers the examples share: windows, a windowed-sinc low-pass,
 * decibels. Double-precision formulas; the filters they design run in kav. */
#ifndef KAV_EXAMPLES_DSP_DESIGN_H
#define KAV_EXAMPLES_DSP_DESIGN_H

#define EXAMPLE_PI 3.14159265358979323846

/* 4-term Blackman-Harris window (side lobes below -92 dB), symmetric over n points. */
void blackmanHarrisWindow(float* window, int n);

/* Low-pass FIR taps: sinc of the given cutoff (cycles per sample, 0 to 0.5)
 * under a Blackman window, scaled to a DC gain of `gain`. Linear phase,
 * delay (count - 1)/2 samples. */
void windowedSincLowPass(float* taps, int count, double cutoff, double gain);

/* 20 log10 |re + i im| relative to reference; -inf dB for zero. */
double magnitudeDb(double re, double im, double reference);

/* A repeatable uniform random number in [-1, 1) (a 64-bit LCG), so every
 * run writes the same files. */
double exampleNoise(unsigned long long* state);

#endif
