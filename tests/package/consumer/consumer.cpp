// The C++ side of the installed package: kav.hpp from the include folder,
// exceptions for bad arguments instead of a process exit.
#include <kav.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

// Both checks add to one count, so a wrong spectrum does not keep the exception check from
// running.
int main() {
    int failures = 0;
    std::vector<float> signal(16);
    for (std::size_t j = 0; j < signal.size(); ++j)
        signal[j] = float(std::cos(2.0 * 3.14159265358979323846 * 3.0 * j / 16.0));
    std::vector<float> spectrum = kav::forwardSpectrum(signal);
    auto bins = kav::ccsBins(spectrum);
    for (std::size_t k = 0; k < bins.size(); ++k) {
        // Three whole cycles in 16 samples leave only bin 3 filled, with half the length: 16 / 2 =
        // 8, as the forward transform is unscaled.
        float expected = k == 3 ? 8.0f : 0.0f;
        if (std::abs(bins[k] - std::complex<float>(expected, 0.0f)) > 1e-5f) {
            std::printf("kav::forwardSpectrum: bin %zu wrong\n", k);
            ++failures;
        }
    }
    try {
        // Getting past this call counts as a failure; an exception not derived from
        // std::invalid_argument would leave main uncaught and end the program.
        kav::IirFilter::directForm(std::vector<float>{1.0f, 0.0f, 0.0f, 0.5f});  // a0 = 0
        std::printf("kav::IirFilter: a zero a0 was accepted\n");
        ++failures;
    } catch (const std::invalid_argument& e) {
        std::printf("caught as expected: %s\n", e.what());
    }
    std::printf(failures ? "consumer_cpp: FAILED\n" : "consumer_cpp: kav.hpp spectrum and exception correct\n");
    return failures ? 1 : 0;
}
