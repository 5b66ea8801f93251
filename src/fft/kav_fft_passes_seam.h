// Test seam for the choice between the x87 and the SSE2 radix-2 passes. The
// library itself never calls these.
#ifndef KAV_FFT_PASSES_SEAM_H
#define KAV_FFT_PASSES_SEAM_H

enum class KavPassesPath { none, x87, sse2 };

// Every later kavFftPassesUseSse2 answers for the given implementation,
// whatever the settings and data; none restores the choice by settings and data.
void kavFftPassesForce(KavPassesPath path);
// The implementation the latest kavFftPassesUseSse2 chose (none before the first).
KavPassesPath kavFftPassesLastPath();

#endif
