"""The relations kav.h states between the C interface and scipy/numpy,
checked on the library itself through ctypes: the low-level IIR delay
lines against the states of scipy.signal.sosfilt and lfilter, and the FFT
directions that kav.h spells out (kavsRealFft inverse, kavsCcsFft forward)."""
import ctypes

import numpy as np
import pytest
import scipy.signal as signal

import kav  # noqa: F401 (loads libkav.so, found below among the process's mappings)
from conftest import noise

FLOATS = ctypes.POINTER(ctypes.c_float)


class IirTapState(ctypes.Structure):
    _fields_ = [("order", ctypes.c_int), ("taps", FLOATS), ("iirType", ctypes.c_int), ("form", ctypes.c_int)]


class IirDlyState(ctypes.Structure):
    _fields_ = [("dlyl", FLOATS)]


@pytest.fixture(scope="module")
def lib():
    with open("/proc/self/maps") as maps:
        paths = {line.split()[-1] for line in maps if "libkav.so" in line}
    assert len(paths) == 1, paths
    return ctypes.CDLL(paths.pop())


def pointer(array):
    return array.ctypes.data_as(FLOATS)


def low_level(lib, init, taps, size, x):
    """Filters x through a low-level tap state (iirType 0) and returns the
    outputs and the delay line after them."""
    taps = np.array(taps, np.float32)  # normalised in place: a copy of its own
    tap_state, dly_state = IirTapState(), IirDlyState()
    init(0, pointer(taps), size, ctypes.byref(tap_state))
    line = np.zeros(tap_state.order, np.float32)
    lib.kavsIirlInitDlyl(ctypes.byref(tap_state), pointer(line), ctypes.byref(dly_state))
    y = np.zeros_like(x)
    lib.kavsbIirl(ctypes.byref(tap_state), ctypes.byref(dly_state), pointer(x), pointer(y), len(x))
    return y, line, taps, tap_state, dly_state


def test_cascade_delay_line_and_sosfilt_state(lib, rng):
    sos = signal.ellip(6, 0.5, 50, 0.3, output="sos")
    sos[:, :3] *= [[2.0], [0.5], [3.0]]  # sections whose b0 is not 1
    x = noise(rng, 500)
    sos32 = sos.astype(np.float32).astype(np.float64)
    y, line, _, _, _ = low_level(lib, lib.kavsIirlInitBq, sos32.ravel(), len(sos), x)
    want, zf = signal.sosfilt(sos32, x.astype(np.float64), zi=np.zeros((len(sos), 2)))
    assert np.max(np.abs(y - want)) < 1e-4
    # Section k's w, the internal signal on the input scaled by G, is
    # c_k w_s with c_k the product of b0/a0 of sections k..last and w_s the
    # section's internal signal in sosfilt's scale; sosfilt's state of the
    # section (a0 = 1) is z1 = (b1 - a1 b0) w1 + (b2 - a2 b0) w2,
    # z2 = (b2 - a2 b0) w1 + (a1 b2 - a2 b1) w2 (w1 newest).
    gains = sos32[:, 0] / sos32[:, 3]
    for k, (b0, b1, b2, a0, a1, a2) in enumerate(sos32):
        c = np.prod(gains[k:])
        w1, w2 = line[2 * k] / c, line[2 * k + 1] / c
        z1 = (b1 - a1 * b0) * w1 + (b2 - a2 * b0) * w2
        z2 = (b2 - a2 * b0) * w1 + (a1 * b2 - a2 * b1) * w2
        assert np.allclose([z1, z2], zf[k], rtol=1e-4, atol=1e-6), k


def test_cascade_resumes_from_a_sosfilt_state(lib, rng):
    # The other way round: a line written from sosfilt's zi continues its stream.
    sos = signal.butter(4, 0.2, output="sos").astype(np.float32).astype(np.float64)
    x = noise(rng, 300)
    _, zf = signal.sosfilt(sos, x[:200].astype(np.float64), zi=np.zeros((2, 2)))
    want, _ = signal.sosfilt(sos, x[200:].astype(np.float64), zi=zf)
    _, line, _, tap_state, dly_state = low_level(lib, lib.kavsIirlInitBq, sos.ravel(), 2, x[:0].copy())
    gains = sos[:, 0] / sos[:, 3]
    for k, (b0, b1, b2, a0, a1, a2) in enumerate(sos):
        m = np.array([[b1 - a1 * b0, b2 - a2 * b0], [b2 - a2 * b0, a1 * b2 - a2 * b1]])
        line[2 * k : 2 * k + 2] = np.prod(gains[k:]) * np.linalg.solve(m, zf[k])
    tail = x[200:].copy()
    y = np.zeros_like(tail)
    lib.kavsbIirl(ctypes.byref(tap_state), ctypes.byref(dly_state), pointer(tail), pointer(y), len(tail))
    assert np.max(np.abs(y - want)) < 1e-5


def test_direct_form_delay_line_is_lfilter_state(lib, rng):
    b, a = signal.butter(3, 0.25)
    b, a = 2.5 * b, 2.5 * a  # a0 = 2.5
    taps = np.concatenate([b, a]).astype(np.float32).astype(np.float64)
    x = noise(rng, 400)
    y, line, _, _, _ = low_level(lib, lib.kavsIirlInit, taps, 3, x)
    want, zf = signal.lfilter(taps[:4], taps[4:], x.astype(np.float64), zi=np.zeros(3))
    assert np.max(np.abs(y - want)) < 1e-5
    # lfilter keeps its state for the taps divided by a0, as the line does:
    # the two are the same numbers (a0 = 2.5 shows any scaling).
    assert np.allclose(line, zf, rtol=1e-4, atol=1e-6)


def test_fft_directions_kav_h_spells_out(lib, rng):
    n, order = 256, 8
    x = noise(rng, n)
    spectrum = np.fft.rfft(x.astype(np.float64))
    # kavsRealFft with KAV_FFT_INVERSE: the +i exponent and 1/n, conj(X[k]) / n.
    work = np.zeros(n + 2, np.float32)
    work[:n] = x
    lib.kavsRealFft(pointer(work), order, 2)
    assert np.max(np.abs(work.view(np.complex64) - np.conj(spectrum) / n)) < 1e-7
    work[:n] = x
    lib.kavsRealFft(pointer(work), order, 2 | 16)  # KAV_FFT_NOSCALE
    assert np.max(np.abs(work.view(np.complex64) - np.conj(spectrum))) < 1e-4
    # kavsCcsFft with KAV_FFT_FORWARD: the -i exponent, unscaled, n x[-j].
    work = spectrum.astype(np.complex64).view(np.float32).copy()
    lib.kavsCcsFft(pointer(work), order, 1)
    assert np.max(np.abs(work[:n] - n * x[(-np.arange(n)) % n])) < 1e-3
