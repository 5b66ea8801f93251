// The radix-2 passes' entry point: the one choice of the unit they run on,
// and the part of the table each call reads, handed to that unit's passes.
#include <atomic>
#include <cstdint>

#include "fft/kav_fft_kernel.h"
#include "fft/kav_fft_passes.h"
#include "fft/kav_fft_passes_seam.h"
#include "fft/kav_fft_sizes.h"
#include "frame/kav_fp_environment.h"

namespace {

constexpr int notForced = -1;
std::atomic<int> forcedUnit{notForced};  // the test seam's choice

}  // namespace

void kavFftPassesForce(KavPassesUnit unit) { forcedUnit.store((int)unit, std::memory_order_relaxed); }

void kavFftPassesChooseFreely() { forcedUnit.store(notForced, std::memory_order_relaxed); }

KavPassesUnit kavFftPassesUnit(bool inputHeldNaN) {
    const int forced = forcedUnit.load(std::memory_order_relaxed);
    if (forced != notForced) return (KavPassesUnit)forced;
    const KavFpEnvironment settings = KavFpEnvironment::read();
    if (inputHeldNaN || !settings.sse2MayStandInForX87()) return KavPassesUnit::x87;
    if (settings.x87Precision53()) return KavPassesUnit::sse2Exact;
    if (settings.x87Precision64()) return KavPassesUnit::sse2Checked;
    return KavPassesUnit::x87;  // 24-bit precision: no double path gives its bits
}

int64_t kavcFftPasses(KavCplxFloat* data, int32_t total, int32_t blockLength, const float* twiddles, int32_t order,
                      int32_t direction, KavPassesMode mode) {
    // Passes inside a 16384-sample chunk of a longer transform read the
    // supplement (the 16384-point twiddles behind the N/4 main pairs), whose
    // stride is small enough to keep a strip's twiddles in few cache lines.
    // The table's double copy, where it has one, holds the same pairs.
    const int32_t n = (int32_t)1 << order;
    const float* table = twiddles;
    const double* wide = kavFftPassTableWide(twiddles, order);
    int32_t period = n;
    if (n > kavFftChunkLength && blockLength < kavFftChunkLength) {
        table = twiddles + n / 2;
        if (wide) wide += n / 2;  // behind the n/4 main pairs, two doubles each
        period = kavFftChunkLength;
    }
    float* y = reinterpret_cast<float*>(data);
    if (mode.unit == KavPassesUnit::x87) {
        kavcFftPassesX87(y, total, blockLength, table, period, direction);
        return 0;
    }
    return kavcFftPassesSse2(y, total, blockLength, table, wide, period, direction, mode);
}
