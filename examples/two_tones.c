/* Magnitude spectrum of a test signal with kavsRealFft.
 *
 * Two tones (1 kHz at full scale, 7.35 kHz at -40 dBFS) plus white noise
 * (-80 dBFS rms), 4096 samples at 48 kHz, under a Blackman-Harris window,
 * transformed in place by kavsRealFft into the CCS spectrum (X[k] for
 * k = 0 .. n/2 in samps[2k], samps[2k+1]). Writes, into the current folder,
 *   spectrum.svg  the spectrum in dBFS over 0 .. 24 kHz
 *   spectrum.csv  frequency_hz,magnitude_dbfs for the 2049 bins
 * and prints the two strongest peaks. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "dsp_design.h"
#include "kav.h"
#include "svg_plot.h"

enum {
    order = 12,
    n = 1 << order,
    bins = n / 2 + 1
};
static const double sampleRate = 48000.0;

int main(void) {
    /* n + 2 floats: the transform writes n/2 + 1 complex bins in place. */
    float* samps = malloc((n + 2) * sizeof(float));
    float* window = malloc(n * sizeof(float));
    double* frequencyKhz = malloc(bins * sizeof(double));
    double* levelDb = malloc(bins * sizeof(double));
    if (!samps || !window || !frequencyKhz || !levelDb) return 1;

    unsigned long long noiseState = 2026;
    blackmanHarrisWindow(window, n);
    double windowSum = 0.0;
    for (int j = 0; j < n; ++j) {
        double t = j / sampleRate;
        /* Uniform noise of amplitude a has rms a/sqrt(3): 1.732e-4 gives 1e-4 (-80 dBFS). */
        double x = sin(2 * EXAMPLE_PI * 1000.0 * t) + 0.01 * sin(2 * EXAMPLE_PI * 7350.0 * t) +
                   1.732e-4 * exampleNoise(&noiseState);
        samps[j] = (float)x * window[j];
        windowSum += window[j];
    }

    kavsRealFft(samps, order, KAV_FFT_FORWARD);

    /* A full-scale sine at a bin's centre reads 0 dBFS: |X| = A * sum(w) / 2. */
    int strongest = 0, second = -1;
    for (int k = 0; k < bins; ++k) {
        frequencyKhz[k] = k * sampleRate / n / 1000.0;
        levelDb[k] = magnitudeDb(samps[2 * k], samps[2 * k + 1], windowSum / 2.0);
        if (levelDb[k] > levelDb[strongest]) strongest = k;
    }
    /* The second peak: the strongest bin more than 10 bins from the first. */
    for (int k = 1; k < bins - 1; ++k)
        if (abs(k - strongest) > 10 && levelDb[k] >= levelDb[k - 1] && levelDb[k] >= levelDb[k + 1] &&
            (second < 0 || levelDb[k] > levelDb[second]))
            second = k;
    kavsRealFft(NULL, order, KAV_FFT_RELEASE);

    FILE* csv = fopen("spectrum.csv", "w");
    if (!csv) {
        fprintf(stderr, "cannot write spectrum.csv\n");
        return 1;
    }
    fprintf(csv, "frequency_hz,magnitude_dbfs\n");
    for (int k = 0; k < bins; ++k) fprintf(csv, "%.4f,%.3f\n", frequencyKhz[k] * 1000.0, levelDb[k]);
    if (fclose(csv) != 0) return 1;

    SvgPlot plot;
    if (svgOpen(&plot, "spectrum.svg", 900, 520, "kavsRealFft: two tones and noise, 4096 samples at 48 kHz") != 0)
        return 1;
    SvgPanel panel = svgPanel(&plot, 80, 60, 780, 380, 0.0, sampleRate / 2000.0, -160.0, 10.0,
                              "Blackman-Harris window, 2049 bins of 11.7 Hz", "frequency (kHz)", "magnitude (dBFS)");
    SvgStyle line = {"#1f5fbf", 1.2, "", "kavsRealFft magnitude"};
    svgLine(&plot, &panel, frequencyKhz, levelDb, bins, line);
    svgLegend(&plot, &panel, &line, 1);
    if (svgClose(&plot) != 0) return 1;

    printf("strongest peak %.1f Hz at %.1f dBFS; next %.1f Hz at %.1f dBFS\n", frequencyKhz[strongest] * 1000.0,
           levelDb[strongest], second >= 0 ? frequencyKhz[second] * 1000.0 : 0.0, second >= 0 ? levelDb[second] : 0.0);
    printf("wrote spectrum.svg and spectrum.csv\n");
    free(samps);
    free(window);
    free(frequencyKhz);
    free(levelDb);
    return 0;
}
