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
constexpr int largestDesignedSections = 12;
// Pole radii of the designs: the error bound below grows with the gain of
// 1/A(z), which for N poles clustered at radius r peaks near 1/(1 - r)^N.
constexpr double directPoleRadius = 0.5;
constexpr double sectionPoleRadius = 0.9;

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

// A normalised section: b[0..degree] over a[0..degree], a[0] = 1.
struct Section {
    std::vector<double> b, a;
};

inline std::vector<double> runSection(const Section& section, const std::vector<double>& x, bool poles) {
    const int degree = (int)section.a.size() - 1;
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        double sum = 0;
        for (int k = 0; k <= degree && (size_t)k <= n; ++k) sum += (poles ? (k == 0) : section.b[k]) * x[n - k];
        for (int k = 1; k <= degree && (size_t)k <= n; ++k) sum -= section.a[k] * y[n - k];
        y[n] = sum;
    }
    return y;
}

inline double peakOf(const std::vector<double>& v) {
    double peak = 0;
    for (double x : v) peak = std::fmax(peak, std::fabs(x));
    return peak;
}

inline double sumOfMagnitudes(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += std::fabs(x);
    return sum;
}

// The filter in double from the taps the library filters with (divided by
// the leading taps in single precision as it normalises them: a direct form
// with clustered poles moves far more under a one-ulp change of its
// coefficients than under the recurrence's rounding; a cascade's gain
// G = prod(b0 / a0) is formed at higher precision and applied first), and a
// bound on what single-precision rounding can add to it.
//
// The bound: each step of section s rounds values no larger than
// (sum |b| + sum |a| + sum |a - b|) times the largest of its input, its
// internal state x / A(z) and its output, a few times per coefficient; that
// error reaches the output through 1/A_s(z) and every later section, so it
// is multiplied by the l1 norm of that chain's impulse response. A lost
// state term or a wrong coefficient breaks the bound by orders of magnitude.
struct Reference {
    std::vector<double> out;
    double bound;
};

inline Reference reference(const Design& design, const std::vector<float>& signal) {
    const int sectionCount = design.cascade ? design.count : 1;
    const int degree = design.cascade ? 2 : design.count;
    std::vector<Section> sections;
    float gain = 1.0f;
    for (int s = 0; s < sectionCount; ++s) {
        const float* t = design.taps.data() + s * (2 * degree + 2);
        const float ra = 1.0f / t[degree + 1];
        const float rb = design.cascade ? 1.0f / t[0] : ra;
        Section section{std::vector<double>(degree + 1), std::vector<double>(degree + 1)};
        for (int k = 0; k <= degree; ++k) {
            section.b[k] = design.cascade && k == 0 ? 1.0 : (double)(float)(t[k] * rb);
            section.a[k] = k == 0 ? 1.0 : (double)(float)(t[degree + 1 + k] * ra);
        }
        if (design.cascade) gain = (float)((long double)gain * t[0] * ra);
        sections.push_back(section);
    }
    const double unit = std::ldexp(1.0, -24);
    std::vector<double> x(signal.size());
    for (size_t i = 0; i < x.size(); ++i) x[i] = design.cascade ? (double)(float)(gain * signal[i]) : signal[i];
    double bound = design.cascade ? unit * peakOf(x) : 0.0;
    // Long enough for the impulse response of poles within radius 0.9 to die
    // out (0.9^512 < 1e-23); a cluster of many poles rings longer, and the
    // bound's factor of 4 covers the tail left out.
    constexpr size_t horizon = 512;
    for (size_t s = 0; s < sections.size(); ++s) {
        const Section& section = sections[s];
        const std::vector<double> y = runSection(section, x, false), w = runSection(section, x, true);
        double coefficients = 0;
        for (int k = 0; k <= degree; ++k) {
            coefficients += std::fabs(section.b[k]) + std::fabs(section.a[k]) + std::fabs(section.a[k] - section.b[k]);
        }
        const double local =
            unit * 4 * (degree + 1) * coefficients * std::fmax(peakOf(x), std::fmax(peakOf(w), peakOf(y)));
        std::vector<double> impulse(horizon, 0.0);
        impulse[0] = 1;
        std::vector<double> throughPoles = runSection(section, impulse, true), later = impulse;
        for (size_t k = s + 1; k < sections.size(); ++k) {
            throughPoles = runSection(sections[k], throughPoles, false);
            later = runSection(sections[k], later, false);
        }
        bound += local * std::fmax(sumOfMagnitudes(throughPoles), sumOfMagnitudes(later));
        x = y;
    }
    return {x, bound};
}

// Largest distance of `got` from the reference against its bound; passes
// only when every sample lies within it (a NaN never does).
inline bool withinReference(const float* got, const Reference& want) {
    for (size_t i = 0; i < want.out.size(); ++i) {
        if (!(std::fabs((double)got[i] - want.out[i]) <= want.bound + 1e-30)) return false;
    }
    return true;
}

}  // namespace iir_designs

#endif
