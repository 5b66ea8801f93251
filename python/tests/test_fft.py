"""kav.rfft and kav.irfft against numpy.fft on real-sized data."""
import numpy as np
import pytest

import kav
from conftest import noise


@pytest.mark.parametrize("order", [0, 1, 2, 3, 5, 8, 10, 12, 14, 16, 18])
def test_rfft_and_irfft_match_numpy(rng, order):
    n = 1 << order
    x = noise(rng, n)
    spectrum = kav.rfft(x)
    assert spectrum.dtype == np.complex64 and spectrum.shape == (n // 2 + 1,)
    reference = np.fft.rfft(x.astype(np.float64))
    # Single precision: errors grow with log n times the signal's energy per bin.
    tolerance = 1e-6 * np.sqrt(n) * (order + 1)
    assert np.max(np.abs(spectrum - reference)) <= tolerance
    assert np.all(spectrum.imag[[0, -1]] == 0)

    # The default length is numpy's, 2 (len(X) - 1): 0 for a single bin.
    assert kav.irfft(spectrum).shape == ((n,) if n > 1 else (0,))
    signal = kav.irfft(spectrum, n)
    assert signal.dtype == np.float32 and signal.shape == (n,)
    assert np.max(np.abs(signal - np.fft.irfft(reference, n))) <= 1e-6 * (order + 1)
    assert np.max(np.abs(signal - x)) <= 1e-6 * (order + 1)


def test_irfft_crops_and_pads_the_bins_as_numpy_does(rng):
    bins = noise(rng, 40, np.complex64)
    for n in (16, 64, 128):
        got = kav.irfft(bins, n)
        want = np.fft.irfft(bins.astype(np.complex128), n)
        assert got.shape == (n,)
        assert np.max(np.abs(got - want)) < 1e-6
    # The imaginary parts of X[0] and X[n/2] are ignored, as numpy ignores them.
    spectrum = noise(rng, 9, np.complex64)
    assert np.max(np.abs(kav.irfft(spectrum) - np.fft.irfft(spectrum.astype(np.complex128)))) < 1e-6


def test_input_is_left_unchanged_and_strided_views_work(rng):
    x = noise(rng, 512)
    keep = x.copy()
    kav.rfft(x)
    assert np.array_equal(x, keep)
    view = noise(rng, 1024)[::2]
    assert np.array_equal(kav.rfft(view), kav.rfft(np.ascontiguousarray(view)))


def test_empty_and_prepared_transforms():
    assert kav.rfft(np.zeros(0, np.float32)).shape == (0,)
    assert kav.irfft(np.zeros(0, np.complex64)).shape == (0,)
    assert kav.irfft(np.zeros(1, np.complex64)).shape == (0,)
    kav.prepare_fft(4096)
    x = np.ones(4096, np.float32)
    assert kav.rfft(x)[0] == 4096
    kav.release_fft(4096)
    assert kav.rfft(x)[0] == 4096


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda: kav.rfft(np.zeros(1000, np.float32)), ValueError, "kav.rfft: length 1000 is not a power of two"),
        (lambda: kav.rfft(np.zeros(8)), TypeError, "kav.rfft: x has dtype float64, float32 needed"),
        (lambda: kav.rfft([1.0, 2.0]), TypeError, "kav.rfft: x must be a numpy array of float32, not list"),
        (lambda: kav.rfft(np.zeros((4, 4), np.float32)), TypeError, "kav.rfft: x must be 1-D, its shape is (4, 4)"),
        (lambda: kav.irfft(np.zeros(5, np.complex64), 12), ValueError, "kav.irfft: length 12 is not a power of two"),
        (lambda: kav.irfft(np.zeros(5, np.complex64), -2), ValueError, "kav.irfft: n = -2 is negative"),
        (lambda: kav.irfft(np.zeros(5, np.float32)), TypeError, "kav.irfft: X has dtype float32, complex64 needed"),
        (lambda: kav.prepare_fft(3), ValueError, "kav.prepare_fft: length 3 is not a power of two"),
        (lambda: kav.release_fft(0), ValueError, "kav.release_fft: n = 0 is not positive"),
    ],
)
def test_refused_arguments_raise_before_the_library_is_called(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)
