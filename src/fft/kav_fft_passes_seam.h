// Test seam for the radix-2 passes' choice of unit and for the test of the
// checked SSE2 passes. The library itself never calls these.
#ifndef KAV_FFT_PASSES_SEAM_H
#define KAV_FFT_PASSES_SEAM_H

#include "fft/kav_fft_kernel.h"

// Every later kavFftPassesUnit answers unit, whatever the settings and data.
void kavFftPassesForce(KavPassesUnit unit);
// kavFftPassesUnit chooses by the settings and the data again.
void kavFftPassesChooseFreely();
// The checked SSE2 passes test their values against their bound times factor
// (1: the bound itself; 0 claims every double result is the x87 one), to show
// that the tests catch a bound too small.
void kavFftPassesScaleBound(double factor);

#endif
