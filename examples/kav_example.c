/* Calls each implemented operation on a generated signal and prints the results. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "kav.h"

static void printVector(const char* label, const float* values, int count) {
    printf("%-30s", label);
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

    /* Natural logarithm of 1..7 into another vector: elements 3..6 are one
     * group of four (SSE path), the first 7 % 4 = 3 go through the x87 path. */
    float counting[7], logs[7];
    for (int i = 0; i < 7; ++i) counting[i] = (float)(i + 1);
    kavsbLn2(counting, logs, 7);
    printVector("kavsbLn2 of 1..7:", logs, 7);

    /* The signal as the real part of complex samples with a quarter-cycle
     * shifted imaginary part, to polar form and back. (-1, 0) and (2, 0)
     * take the real-axis cases: magnitude |re| and phase pi or 0. */
    KavCplxFloat samples[count], back[count];
    for (int i = 0; i < count; ++i) {
        samples[i].re = signal[i];
        samples[i].im = signal[(i + 2) % count];
    }
    samples[6].re = -1.0f;
    samples[6].im = 0.0f;
    samples[7].re = 2.0f;
    samples[7].im = 0.0f;
    float magnitudes[count], phases[count];
    kavcbCartToPolar(samples, magnitudes, phases, count);
    printVector("kavcbCartToPolar magnitude:", magnitudes, count);
    printVector("kavcbCartToPolar phase:", phases, count);
    kavcbPolarToCart(magnitudes, phases, back, count);
    printVector("kavcbPolarToCart back (re, im):", &back[0].re, 2 * count);

    /* A one-pole low-pass y[n] = x[n] + 0.5 y[n-1], in place on the caller's
     * taps (iirType 0), then as one biquad section with kernel tables
     * (iirType 2: the library allocates the tap block and keeps the caller's
     * taps as they are). */
    float pole[4] = {1.0f, 0.0f, 1.0f, -0.5f};
    float poleDelay[1];
    KavIirTapState poleTaps;
    KavIirDlyState poleLine;
    kavsIirlInit(0, pole, 1, &poleTaps);
    kavsIirlInitDlyl(&poleTaps, poleDelay, &poleLine);
    kavsbIirl(&poleTaps, &poleLine, signal, work, count);
    printVector("kavsbIirl one pole:", work, count);

    const float section[6] = {1.0f, 0.0f, 0.0f, 1.0f, -0.5f, 0.0f};
    float sectionCopy[6];
    memcpy(sectionCopy, section, sizeof section);
    float* sectionTaps = sectionCopy;
    float sectionDelay[2];
    KavIirTapState biquadTaps;
    KavIirDlyState biquadLine;
    kavsIirlInitBq(2, (float*)&sectionTaps, 1, &biquadTaps);
    kavsIirlInitDlyl(&biquadTaps, sectionDelay, &biquadLine);
    kavsbIirl(&biquadTaps, &biquadLine, signal, work, count);
    printVector("kavsbIirl biquad kernel:", work, count);
    /* The block now belongs to this program; the low-level interface has no
     * release operation, so it stays allocated until the process ends. */

    /* The same biquad as a filter object, which owns its blocks: start from a
     * cleared record, filter the signal in two calls (the state carries
     * over), free it. Then a complex object of the one-pole direct form:
     * the signal as real parts, its negation as imaginary parts. */
    KavIirState filter = {0};
    kavsIirInitBq(0, section, 1, &filter);
    kavsbIir(&filter, signal, work, 3);
    kavsbIir(&filter, signal + 3, work + 3, count - 3);
    kavIirFree(&filter);
    printVector("kavsbIir biquad object:", work, count);

    const float onePole[4] = {1.0f, 0.0f, 1.0f, -0.5f};
    KavCplxFloat complexIn[count], complexOut[count];
    for (int i = 0; i < count; ++i) {
        complexIn[i].re = signal[i];
        complexIn[i].im = -signal[i];
    }
    kavcsIirInit(0, onePole, 1, &filter);
    kavcsbIir(&filter, complexIn, complexOut, count);
    kavIirFree(&filter);
    for (int i = 0; i < count; ++i) work[i] = complexOut[i].re;
    printVector("kavcsbIir one pole, re:", work, count);
    for (int i = 0; i < count; ++i) work[i] = complexOut[i].im;
    printVector("kavcsbIir one pole, im:", work, count);

    /* FIR: a three-tap moving average over the caller's arrays, in two
     * blocks that continue one stream, starting from silence. The delay line
     * then holds the last three inputs, newest first. */
    float average[3] = {1.0f / 3, 1.0f / 3, 1.0f / 3};
    float averageDelay[3];
    KavFirTapState firTaps;
    KavFirDlyState firLine;
    kavsFirlInit(average, 3, &firTaps);
    kavsFirlInitDlyl(&firTaps, averageDelay, &firLine);
    kavsFirlSetDlyl(&firTaps, NULL, &firLine);
    kavsbFirl(&firTaps, &firLine, signal, work, 5);
    kavsbFirl(&firTaps, &firLine, signal + 5, work + 5, count - 5);
    printVector("kavsbFirl moving average:", work, count);

    /* The same record interpolating by 2 with linear-interpolation taps
     * 0.5, 1, 0.5: the program writes the rate fields, then attaches the
     * delay line again (ceil(3 / 2) = 2 elements) and loads it with the
     * history 0, signal[0]. Four cycles read 4 inputs and write 8 outputs;
     * every second output is an input, the others midpoints. */
    float halfBand[3] = {0.5f, 1.0f, 0.5f};
    float history[2] = {0.0f, signal[0]};
    kavsFirlSetTaps(halfBand, &firTaps); /* overwrites average[] */
    firTaps.multiRate = 1;
    firTaps.upFactor = 2;
    kavsFirlInitDlyl(&firTaps, averageDelay, &firLine);
    kavsFirlSetDlyl(&firTaps, history, &firLine);
    kavsbFirl(&firTaps, &firLine, signal + 1, work, 4);
    printVector("kavsbFirl interpolate by 2:", work, count);

    /* Real FFT of the signal: 8 samples give bins 0..4 in CCS layout
     * (re, im pairs, 10 floats). A sine of amplitude 2 at bin 1 shows as
     * X[1] = -8i. The inverse returns the signal. */
    float spectrum[count + 2];
    memcpy(spectrum, signal, sizeof signal);
    kavsRealFft(spectrum, 3, KAV_FFT_FORWARD);
    printVector("kavsRealFft forward (CCS):", spectrum, count + 2);
    kavsCcsFft(spectrum, 3, KAV_FFT_INVERSE);
    printVector("kavsCcsFft inverse:", spectrum, count);
    kavsRealFft(NULL, 3, KAV_FFT_RELEASE);
    kavsCcsFft(NULL, 3, KAV_FFT_RELEASE);

    /* Rate change by 3 without filtering. Up-sampling puts each sample at
     * offset `phase` of its own group of 3 (zeros elsewhere) and leaves the
     * phase as it is. Down-sampling the 8-sample signal in blocks of 5 and 3
     * with one phase variable keeps samples 1, 4 and 7, as one call on all 8
     * would: the variable carries the position of the next kept sample. */
    {
        float upSampled[3 * 4];
        int upLen = 0, upPhase = 1;
        kavsUpSample(signal, 4, upSampled, &upLen, 3, &upPhase);
        printVector("kavsUpSample x3, phase 1:", upSampled, upLen);

        float kept[count];
        int keptLen = 0, firstLen = 0, secondLen = 0, downPhase = 1;
        kavsDownSample(signal, 5, kept, &firstLen, 3, &downPhase);
        kavsDownSample(signal + 5, 3, kept + firstLen, &secondLen, 3, &downPhase);
        keptLen = firstLen + secondLen;
        printVector("kavsDownSample /3, phase 1:", kept, keptLen);
        printf("%-30s %d then %d samples, next phase %d\n", "  in blocks of 5 and 3:", firstLen, secondLen,
               downPhase);
    }
    return 0;
}
