// Stable IIR designs drawn from a fuzz input, and the filter they describe
// evaluated in double, for the low-level and the object fuzz targets.
#ifndef KAV_FUZZ_IIR_DESIGNS_H
#define KAV_FUZZ_IIR_DESIGNS_H

#include <cmath>
#include <complex>
#include <vector>

#include "fuzz_support.h"

namespace iir_designs {

constexpr int largestDesignedOrder = 8;
// The rounding of the recurrence reaches the output amplified by the gain of
// 1/A(z), which for N poles clustered at radius r peaks near 1/(1 - r)^N:
// poles of radius 0.5 at most keep it below 256 for a direct form of order
// 8, radius 0.9 below 100 per biquad section. The worst designs met measure
// 3e-4 of the output's peak (direct form, order 8) and 1.1e-3 (eight
// sections); 4e-3 leaves room, while a lost state term or a wrong
// coefficient gives errors of 1e-1 and more. Bit-level faults are caught by
// the comparison of cut and whole streams instead.
constexpr double directPoleRadius = 0.5;
constexpr double sectionPoleRadius = 0.9;
constexpr double tolerance = 4e-3;

struct Design {
    bool cascade;
    int count;  // order, or sections
    std::vector<float> taps;
};

// Polynomial coefficients (leading 1) from roots: conjugate pairs and one
// real root when the degree is odd.
inline std::vector<double> polynomial(FuzzedDataProvider& input, int degree, double maxRadius) {
    std::vector<std::complex<double>> coefficients{1.0};
    auto multiply = [&](std::complex<double> root) {
        coefficients.push_back(0.0);
        for (size_t i = coefficients.size() - 1; i > 0; --i) coefficients[i] -= root * coefficients[i - 1];
    };
    for (int i = 0; i + 1 < degree; i += 2) {
        const double radius = input.ConsumeFloatingPointInRange<double>(0.0, maxRadius);
        const double angle = input.ConsumeFloatingPointInRange<double>(0.0, M_PI);
        multiply(std::polar(radius, angle));
        multiply(std::polar(radius, -angle));
    }
    if (degree % 2) multiply(input.ConsumeFloatingPointInRange<double>(-maxRadius, maxRadius));
    std::vector<double> real;
    for (const auto& c : coefficients) real.push_back(c.real());
    return real;
}

inline Design stableDesign(FuzzedDataProvider& input, bool cascade, int count) {
    Design design{cascade, count, {}};
    const int sections = cascade ? count : 1;
    const int degree = cascade ? 2 : count;
    for (int s = 0; s < sections; ++s) {
        const std::vector<double> b = polynomial(input, degree, 1.2);
        const std::vector<double> a = polynomial(input, degree, cascade ? sectionPoleRadius : directPoleRadius);
        const double gain = input.ConsumeFloatingPointInRange<double>(0.25, 2.0);
        const double a0 = input.ConsumeFloatingPointInRange<double>(0.5, 2.0) * (input.ConsumeBool() ? 1 : -1);
        for (double v : b) design.taps.push_back((float)(gain * v));
        for (double v : a) design.taps.push_back((float)(a0 * v));
    }
    return design;
}

// The filter in double from the taps the library filters with: divided by
// the leading taps in single precision as it normalises them, so that only
// the rounding of the recurrence remains (the response of a direct form with
// clustered poles moves far more under a one-ulp change of its coefficients
// than the recurrence's rounding moves it). A cascade's sections are divided
// by their b0 and a0, the gain G = prod(b0 / a0) formed at higher precision.
inline std::vector<double> reference(const Design& design, const std::vector<float>& signal) {
    std::vector<double> x(signal.begin(), signal.end());
    const int sections = design.cascade ? design.count : 1;
    const int degree = design.cascade ? 2 : design.count;
    float gain = 1.0f;
    for (int s = 0; s < sections; ++s) {
        const float* t = design.taps.data() + s * (2 * degree + 2);
        const float ra = 1.0f / t[degree + 1];
        const float rb = design.cascade ? 1.0f / t[0] : ra;
        std::vector<double> b(degree + 1), a(degree + 1);
        for (int k = 0; k <= degree; ++k) {
            b[k] = design.cascade && k == 0 ? 1.0 : (double)(float)(t[k] * rb);
            a[k] = k == 0 ? 1.0 : (double)(float)(t[degree + 1 + k] * ra);
        }
        if (design.cascade) gain = (float)((long double)gain * t[0] * ra);
        std::vector<double> y(x.size());
        for (size_t n = 0; n < x.size(); ++n) {
            double sum = 0;
            for (int k = 0; k <= degree && (size_t)k <= n; ++k) sum += b[k] * x[n - k];
            for (int k = 1; k <= degree && (size_t)k <= n; ++k) sum -= a[k] * y[n - k];
            y[n] = sum;
        }
        x = y;
    }
    if (design.cascade) {
        for (double& v : x) v *= gain;
    }
    return x;
}

}  // namespace iir_designs

#endif
