/* Rational resampling by 3/2 (16 kHz to 24 kHz) with a polyphase FIR filter.
 *
 * kavsbFirl's multi-rate mode up-samples by upFactor (zeros inserted),
 * filters and down-samples by downFactor in one pass, computing only the
 * outputs that are kept and never multiplying by an inserted zero. It is
 * selected by writing the multi-rate fields of the tap state after
 * kavsFirlInit and before kavsFirlInitDlyl (which sizes the delay line as
 * ceil(taps / upFactor) past inputs). One call of `cycles` cycles reads
 * 2 * cycles inputs and writes 3 * cycles outputs.
 * The filter: a 144-tap windowed-sinc low-pass at 6 kHz at the up-sampled
 * rate of 48 kHz, with gain 3 for the inserted zeros. The input: tones at
 * 1 kHz and 3.5 kHz, resampled in blocks of 40 cycles.
 * Writes, into the current folder:
 *   resample_demo.svg  input and output samples on one time axis (the
 *                      output shifted back by the filter's delay)
 *   resample_demo.csv  series,time_s,value for every sample */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "dsp_design.h"
#include "kav.h"
#include "svg_plot.h"

enum {
    upFactor = 3,
    downFactor = 2,
    taps = 144,
    inputLength = 480,
    cyclesPerBlock = 40
};
enum {
    cycles = inputLength / downFactor,
    outputLength = cycles * upFactor
};
static const double inputRate = 16000.0, outputRate = 24000.0, upRate = 48000.0;

static double signalAt(double t) {
    return 0.8 * sin(2.0 * EXAMPLE_PI * 1000.0 * t) + 0.3 * sin(2.0 * EXAMPLE_PI * 3500.0 * t + 0.5);
}

int main(void) {
    float tapValues[taps];
    windowedSincLowPass(tapValues, taps, 6000.0 / upRate, upFactor);

    /* ceil(taps / upFactor) past inputs: all the history one output reads. */
    float line[(taps + upFactor - 1) / upFactor];
    KavFirTapState tapState;
    KavFirDlyState dlyState;
    kavsFirlInit(tapValues, taps, &tapState);
    tapState.upFactor = upFactor; /* the multi-rate fields are the caller's to set */
    tapState.downFactor = downFactor;
    tapState.upPhase = 0;
    tapState.downPhase = 0;
    tapState.multiRate = 1;
    kavsFirlInitDlyl(&tapState, line, &dlyState);
    kavsFirlSetDlyl(&tapState, NULL, &dlyState);

    static float input[inputLength], output[outputLength];
    static double inputTime[inputLength], inputValue[inputLength], outputTime[outputLength], outputValue[outputLength];
    for (int j = 0; j < inputLength; ++j) {
        inputTime[j] = j / inputRate;
        input[j] = (float)signalAt(inputTime[j]);
        inputValue[j] = input[j];
    }
    for (int c = 0; c < cycles; c += cyclesPerBlock)
        kavsbFirl(&tapState, &dlyState, input + downFactor * c, output + upFactor * c, cyclesPerBlock);

    /* Output r stands at up-sampled time r * downFactor, the filter's delay
     * (taps - 1) / 2 up-sampled steps after the input it reproduces. */
    double delay = (taps - 1) / 2.0 / upRate, worst = 0.0;
    for (int r = 0; r < outputLength; ++r) {
        outputTime[r] = r / outputRate - delay;
        outputValue[r] = output[r];
        if (r * downFactor >= taps && fabs(output[r] - signalAt(outputTime[r])) > worst)
            worst = fabs(output[r] - signalAt(outputTime[r]));
    }

    FILE* csv = fopen("resample_demo.csv", "w");
    if (!csv) {
        fprintf(stderr, "cannot write resample_demo.csv\n");
        return 1;
    }
    fprintf(csv, "series,time_s,value\n");
    for (int j = 0; j < inputLength; ++j) fprintf(csv, "input_16k,%.8f,%.7g\n", inputTime[j], inputValue[j]);
    for (int r = 0; r < outputLength; ++r) fprintf(csv, "output_24k,%.8f,%.7g\n", outputTime[r], outputValue[r]);
    if (fclose(csv) != 0) return 1;

    /* The curve the samples lie on, drawn finely for reference. */
    enum { fine = 1200 };
    static double fineTime[fine], fineValue[fine];
    for (int i = 0; i < fine; ++i) {
        fineTime[i] = 0.008 * i / (fine - 1);
        fineValue[i] = signalAt(fineTime[i]);
    }
    for (int j = 0; j < inputLength; ++j) inputTime[j] *= 1000.0;
    for (int r = 0; r < outputLength; ++r) outputTime[r] *= 1000.0;
    for (int i = 0; i < fine; ++i) fineTime[i] *= 1000.0;

    SvgPlot plot;
    if (svgOpen(&plot, "resample_demo.svg", 900, 520, "kavsbFirl multi-rate: 16 kHz to 24 kHz (up 3, down 2)") != 0)
        return 1;
    SvgPanel panel = svgPanel(&plot, 80, 60, 780, 380, 0.0, 8.0, -1.3, 1.3,
                              "144-tap polyphase low-pass; output shifted back by its delay of 1.49 ms",
                              "time (ms)", "amplitude");
    SvgStyle styles[3] = {{"#bbbbbb", 1.0, "4,3", "1 kHz + 3.5 kHz tones"},
                          {"#1f5fbf", 1.0, "", "input, 16 kHz"},
                          {"#d9730d", 1.0, "", "output, 24 kHz"}};
    svgLine(&plot, &panel, fineTime, fineValue, fine, styles[0]);
    svgLine(&plot, &panel, outputTime, outputValue, outputLength, styles[2]);
    svgDots(&plot, &panel, inputTime, inputValue, inputLength, 3.2, styles[1]);
    svgDots(&plot, &panel, outputTime, outputValue, outputLength, 2.0, styles[2]);
    svgLegend(&plot, &panel, styles, 3);
    if (svgClose(&plot) != 0) return 1;

    printf(
        "%d inputs at 16 kHz -> %d outputs at 24 kHz; after the first %d taps' start-up the output is within %.2g of "
        "the tones\n",
        inputLength, outputLength, taps, worst);
    printf("wrote resample_demo.svg and resample_demo.csv\n");
    return 0;
}
