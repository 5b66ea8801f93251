/* Low-pass filtering with an IIR biquad cascade and a FIR filter.
 *
 * IIR: a 4th-order Butterworth low-pass at 3 kHz (48 kHz sampling) as two
 * biquads from the bilinear transform with pre-warping, run by a filter
 * object (kavsIirInitBq, kavsbIir, kavIirFree).
 * FIR: a 63-tap windowed-sinc low-pass at 3 kHz, run with caller-owned
 * records (kavsFirlInit, kavsFirlInitDlyl, kavsFirlSetDlyl, kavsbFirl).
 * A linear chirp from 0 to 12 kHz goes through both, in blocks of 240
 * samples. Each filter's magnitude response is measured with kavsRealFft of
 * its impulse response and drawn with the design's exact response over it.
 * Writes, into the current folder:
 *   filter_demo_signals.svg, .csv   input and both outputs over time
 *   filter_demo_response.svg, .csv  measured and designed magnitude responses */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "dsp_design.h"
#include "kav.h"
#include "svg_plot.h"

static const double sampleRate = 48000.0, cutoff = 3000.0;
enum {
    sections = 2,
    firTaps = 63,
    chirpLength = 2400,
    block = 240,
    responseOrder = 13
};
enum {
    responseLength = 1 << responseOrder,
    responseBins = responseLength / 2 + 1
};

/* Butterworth 4th order = two sections with Q = 1 / (2 cos(pi (2k + 1) / 8)).
 * Each section: the analog prototype 1 / (s^2 + s/Q + 1) through the
 * bilinear transform, pre-warped to the cutoff. */
static void designButterworth(float taps[6 * sections]) {
    double w0 = 2.0 * EXAMPLE_PI * cutoff / sampleRate, cosW0 = cos(w0);
    for (int k = 0; k < sections; ++k) {
        double q = 1.0 / (2.0 * cos(EXAMPLE_PI * (2 * k + 1) / 8.0));
        double alpha = sin(w0) / (2.0 * q);
        float* t = taps + 6 * k;
        t[0] = (float)((1.0 - cosW0) / 2.0); /* b0 */
        t[1] = (float)(1.0 - cosW0);         /* b1 */
        t[2] = (float)((1.0 - cosW0) / 2.0); /* b2 */
        t[3] = (float)(1.0 + alpha);         /* a0 */
        t[4] = (float)(-2.0 * cosW0);        /* a1 */
        t[5] = (float)(1.0 - alpha);         /* a2 */
    }
}

/* |H(e^jw)| of the cascade as designed (the float taps, in double). */
static double cascadeDesignDb(const float taps[6 * sections], double w) {
    double magnitude = 1.0;
    for (int k = 0; k < sections; ++k) {
        const float* t = taps + 6 * k;
        double numRe = t[0] + t[1] * cos(w) + t[2] * cos(2 * w), numIm = -t[1] * sin(w) - t[2] * sin(2 * w);
        double denRe = t[3] + t[4] * cos(w) + t[5] * cos(2 * w), denIm = -t[4] * sin(w) - t[5] * sin(2 * w);
        magnitude *= sqrt((numRe * numRe + numIm * numIm) / (denRe * denRe + denIm * denIm));
    }
    return 20.0 * log10(magnitude);
}

/* |H(e^jw)| of the FIR taps. */
static double firDesignDb(const float taps[firTaps], double w) {
    double re = 0.0, im = 0.0;
    for (int k = 0; k < firTaps; ++k) {
        re += taps[k] * cos(w * k);
        im -= taps[k] * sin(w * k);
    }
    return magnitudeDb(re, im, 1.0);
}

/* The FIR records over caller-owned arrays, with a cleared history. */
typedef struct FirFilter {
    KavFirTapState tapState;
    KavFirDlyState dlyState;
    float line[firTaps];
} FirFilter;

static void firStart(FirFilter* fir, float taps[firTaps]) {
    kavsFirlInit(taps, firTaps, &fir->tapState);
    kavsFirlInitDlyl(&fir->tapState, fir->line, &fir->dlyState);
    kavsFirlSetDlyl(&fir->tapState, NULL, &fir->dlyState); /* null: silence as the past */
}

/* The magnitude of a filter's response in dB, from kavsRealFft of its
 * impulse response (responseLength samples, n + 2 floats of room). */
static void measuredDb(float* impulseResponse, double* db) {
    kavsRealFft(impulseResponse, responseOrder, KAV_FFT_FORWARD);
    for (int k = 0; k < responseBins; ++k)
        db[k] = magnitudeDb(impulseResponse[2 * k], impulseResponse[2 * k + 1], 1.0);
}

static int writeSignals(const double* timeMs, double* const signals[3]) {
    FILE* csv = fopen("filter_demo_signals.csv", "w");
    if (!csv) return -1;
    fprintf(csv, "time_s,chirp,iir_output,fir_output\n");
    for (int i = 0; i < chirpLength; ++i)
        fprintf(csv, "%.7f,%.7g,%.7g,%.7g\n", timeMs[i] / 1000.0, signals[0][i], signals[1][i], signals[2][i]);
    if (fclose(csv) != 0) return -1;

    static const char* const titles[3] = {
        "input: linear chirp, 0 to 12 kHz in 50 ms (0.24 kHz per ms)",
        "kavsbIir: 4th-order Butterworth low-pass, 3 kHz (two biquads)",
        "kavsbFirl: 63-tap windowed-sinc low-pass, 3 kHz"};
    static const char* const colors[3] = {"#444444", "#1f5fbf", "#d9730d"};
    SvgPlot plot;
    if (svgOpen(&plot, "filter_demo_signals.svg", 900, 760, "A chirp through the IIR and FIR low-pass filters") != 0)
        return -1;
    for (int s = 0; s < 3; ++s) {
        SvgPanel panel = svgPanel(&plot, 80, 70 + 230.0 * s, 780, 160, 0.0, 1000.0 * chirpLength / sampleRate, -1.3,
                                  1.3, titles[s], s == 2 ? "time (ms)" : "", "amplitude");
        SvgStyle style = {colors[s], 0.8, "", ""};
        svgLine(&plot, &panel, timeMs, signals[s], chirpLength, style);
    }
    return svgClose(&plot);
}

static int writeResponses(const double* frequencyKhz, double* const curves[4]) {
    FILE* csv = fopen("filter_demo_response.csv", "w");
    if (!csv) return -1;
    fprintf(csv, "frequency_hz,iir_measured_db,iir_design_db,fir_measured_db,fir_design_db\n");
    for (int k = 0; k < responseBins; ++k)
        fprintf(csv, "%.4f,%.4f,%.4f,%.4f,%.4f\n", frequencyKhz[k] * 1000.0, curves[0][k], curves[1][k], curves[2][k],
                curves[3][k]);
    if (fclose(csv) != 0) return -1;

    SvgPlot plot;
    if (svgOpen(&plot, "filter_demo_response.svg", 900, 540,
                "Magnitude responses: measured with kavsRealFft, and as designed") != 0)
        return -1;
    SvgPanel panel = svgPanel(&plot, 80, 60, 780, 400, 0.0, sampleRate / 2000.0, -140.0, 10.0,
                              "impulse responses of 8192 samples, 4097 bins", "frequency (kHz)", "magnitude (dB)");
    SvgStyle styles[4] = {{"#1f5fbf", 2.5, "", "IIR measured (kavsbIir impulse response)"},
                          {"#000000", 1.2, "6,4", "IIR design (bilinear Butterworth)"},
                          {"#d9730d", 2.5, "", "FIR measured (kavsbFirl impulse response)"},
                          {"#7a3d00", 1.2, "2,3", "FIR design (DTFT of the taps)"}};
    for (int c = 0; c < 4; ++c) svgLine(&plot, &panel, frequencyKhz, curves[c], responseBins, styles[c]);
    svgLegend(&plot, &panel, styles, 4);
    return svgClose(&plot);
}

int main(void) {
    float iirTaps[6 * sections], firTapValues[firTaps];
    designButterworth(iirTaps);
    windowedSincLowPass(firTapValues, firTaps, cutoff / sampleRate, 1.0);

    float* chirp = malloc(chirpLength * sizeof(float));
    float* iirOut = malloc(chirpLength * sizeof(float));
    float* firOut = malloc(chirpLength * sizeof(float));
    double* timeMs = malloc(chirpLength * sizeof(double));
    double* signals[3];
    for (int s = 0; s < 3; ++s) signals[s] = malloc(chirpLength * sizeof(double));
    float* iirImpulse = calloc(responseLength + 2, sizeof(float));
    float* firImpulse = calloc(responseLength + 2, sizeof(float));
    float* unitImpulse = calloc(responseLength, sizeof(float));
    double* frequencyKhz = malloc(responseBins * sizeof(double));
    double* curves[4];
    for (int c = 0; c < 4; ++c) curves[c] = malloc(responseBins * sizeof(double));
    if (!chirp || !iirOut || !firOut || !timeMs || !iirImpulse || !firImpulse || !unitImpulse || !frequencyKhz)
        return 1;

    double duration = chirpLength / sampleRate, sweepRate = 12000.0 / duration;
    for (int i = 0; i < chirpLength; ++i) {
        double t = i / sampleRate;
        chirp[i] = (float)sin(2.0 * EXAMPLE_PI * 0.5 * sweepRate * t * t);
        timeMs[i] = 1000.0 * t;
    }

    /* The chirp in blocks: each call continues the signal of the one before. */
    KavIirState iir = {0}; /* a cleared record: not yet initialised */
    kavsIirInitBq(KAV_IIR_IN_PLACE, iirTaps, sections, &iir);
    FirFilter fir;
    firStart(&fir, firTapValues);
    for (int start = 0; start < chirpLength; start += block) {
        kavsbIir(&iir, chirp + start, iirOut + start, block);
        kavsbFirl(&fir.tapState, &fir.dlyState, chirp + start, firOut + start, block);
    }
    kavIirFree(&iir);

    /* Impulse responses from new filters, then their spectra. */
    unitImpulse[0] = 1.0f;
    kavsIirInitBq(KAV_IIR_IN_PLACE, iirTaps, sections, &iir);
    kavsbIir(&iir, unitImpulse, iirImpulse, responseLength);
    kavIirFree(&iir);
    firStart(&fir, firTapValues);
    kavsbFirl(&fir.tapState, &fir.dlyState, unitImpulse, firImpulse, responseLength);
    measuredDb(iirImpulse, curves[0]);
    measuredDb(firImpulse, curves[2]);
    kavsRealFft(NULL, responseOrder, KAV_FFT_RELEASE);

    double worstIir = 0.0, worstFir = 0.0; /* largest |measured - design| where the design is above -80 dB */
    for (int k = 0; k < responseBins; ++k) {
        double w = EXAMPLE_PI * k / (responseBins - 1);
        frequencyKhz[k] = k * sampleRate / responseLength / 1000.0;
        curves[1][k] = cascadeDesignDb(iirTaps, w);
        curves[3][k] = firDesignDb(firTapValues, w);
        if (curves[1][k] > -80.0 && fabs(curves[0][k] - curves[1][k]) > worstIir)
            worstIir = fabs(curves[0][k] - curves[1][k]);
        if (curves[3][k] > -80.0 && fabs(curves[2][k] - curves[3][k]) > worstFir)
            worstFir = fabs(curves[2][k] - curves[3][k]);
    }
    for (int i = 0; i < chirpLength; ++i) {
        signals[0][i] = chirp[i];
        signals[1][i] = iirOut[i];
        signals[2][i] = firOut[i];
    }
    if (writeSignals(timeMs, signals) != 0 || writeResponses(frequencyKhz, curves) != 0) {
        fprintf(stderr, "cannot write the output files\n");
        return 1;
    }
    printf(
        "measured against designed magnitude, where the design is above -80 dB: "
        "IIR within %.2g dB, FIR within %.2g dB\n",
        worstIir, worstFir);
    printf("wrote filter_demo_signals.svg, filter_demo_response.svg and their .csv files\n");

    free(chirp);
    free(iirOut);
    free(firOut);
    free(timeMs);
    for (int s = 0; s < 3; ++s) free(signals[s]);
    free(iirImpulse);
    free(firImpulse);
    free(unitImpulse);
    free(frequencyKhz);
    for (int c = 0; c < 4; ++c) free(curves[c]);
    return 0;
}
