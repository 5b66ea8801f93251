#!/usr/bin/env python3
"""Error bounds of the polynomials of the polar conversions' SSE2 path
(src/vector/polar_kernels.cpp), in 60-digit arithmetic (mpmath).

  python3 tests/vector/polar_polynomial_bounds.py

For each polynomial it prints, as powers of two relative to the function:
  approximation  |polynomial - function| over the whole interval, with the
                 coefficients as the kernel's doubles;
  evaluation     a bound on Horner's rounding errors in double, gamma(3n)
                 times sum |c_j| s^j over the least value of the polynomial,
                 u = 2^-52 per operation (directed rounding included).
The arctangent's bound is rigorous without sampling gaps: Q minus the Taylor
polynomial T of degree N - 1 of atan(sqrt s)/sqrt s is a polynomial q of
degree N - 1, so by Markov's inequality |q'| <= 2 (N-1)^2 / S max|q| on
[0, S], and max|q| <= (sampled max) / (1 - (N-1)^2 / K) for K + 1 equally
spaced samples; T's remainder is below S^N / (2N + 1) (alternating series
with decreasing terms, S < 1). Sine and cosine use their Taylor series,
whose remainders are bounded the same way.
"""
from mpmath import mp, mpf, atan, sqrt, tan, pi, factorial, log, floor, nint

mp.dps = 60
u = mpf(2) ** -52


def log2(x):
    return float(log(x, 2)) if x > 0 else float("-inf")


def gamma(k):
    return k * u / (1 - k * u)


def horner_bound(coefficients, s_max, least_value):
    n = len(coefficients)
    return gamma(3 * n) * sum(abs(mpf(c)) * s_max**j for j, c in enumerate(coefficients)) / least_value


ARCTANGENT = [0.999999999999999, -0.33333333333221343, 0.1999999997837687, -0.14285712660659053,
              0.11111048820585145, -0.09089529357362555, 0.07673529098467827, -0.06505944155503311,
              0.050246342455960435, -0.02531472973194233]


def arctangent_bound():
    # b up to 1.0001 tan(pi/8): the kernel's choice of region may push b a
    # few ulps past tan(pi/8).
    b_max = tan(pi / 8) * mpf("1.0001")
    S = b_max**2
    N, K = 40, 20000
    Q = [mpf(c) for c in ARCTANGENT]
    T = [(-1) ** j / mpf(2 * j + 1) for j in range(N)]
    q = [(Q[j] if j < len(Q) else 0) - T[j] for j in range(N)]
    sampled = mpf(0)
    for i in range(K + 1):
        s = S * i / K
        value = mpf(0)
        for c in reversed(q):
            value = value * s + c
        sampled = max(sampled, abs(value))
    q_max = sampled / (1 - mpf((N - 1) ** 2) / K)
    remainder = S**N / (2 * N + 1)
    least = atan(b_max) / b_max  # atan(b)/b decreases in b
    approximation = (q_max + remainder) / least
    evaluation = horner_bound(ARCTANGENT, S, least)
    print(f"arctangent |b| <= {float(b_max):.6f}: approximation 2^{log2(approximation):.2f}, "
          f"evaluation 2^{log2(evaluation):.2f} of atan(b)")


def taylor_bound(name, first_power, terms, r_max, least_value):
    # sum_{j < terms} (-1)^j r^(2j + first_power) / (2j + first_power)!, its
    # next term bounding the remainder; coefficients rounded to double as in
    # the kernel (each 1/k! is a correctly rounded double quotient).
    coefficients = [float((-1) ** j / factorial(2 * j + first_power)) for j in range(terms)]
    s_max = r_max**2
    rounding = sum(abs(mpf(c) - (-1) ** j / factorial(2 * j + first_power)) * s_max**j
                   for j, c in enumerate(coefficients))
    remainder = s_max**terms / factorial(2 * terms + first_power)
    approximation = (remainder + rounding) / least_value
    evaluation = horner_bound(coefficients, s_max, least_value)
    print(f"{name} |r| <= {float(r_max)}: approximation 2^{log2(approximation):.2f}, "
          f"evaluation 2^{log2(evaluation):.2f} of the function")


def nearest_phase_to_quarter_turns():
    # The float phases from pi/4 to 4 pi_f nearest the multiples k pi/2,
    # k = 1..8: the least |r| the reduction meets away from k = 0.
    least = None
    for k in range(1, 9):
        target = k * pi / 2
        exponent = int(floor(log(target, 2)))
        spacing = mpf(2) ** (exponent - 23)
        nearest = nint(target / spacing) * spacing
        distance = abs(nearest - target)
        least = distance if least is None else min(least, distance)
    print(f"least |phase - k pi/2| over float phases, k = 1..8: 2^{log2(least):.2f}")


if __name__ == "__main__":
    arctangent_bound()
    r_max = mpf("0.786")
    # sin r / r >= 1 - r^2/6 and cos r >= cos(0.786) on |r| <= 0.786.
    taylor_bound("sine r S(r^2)", 1, 8, r_max, 1 - r_max**2 / 6)
    from mpmath import cos
    taylor_bound("cosine C(r^2)", 0, 8, r_max, cos(r_max))
    nearest_phase_to_quarter_turns()
