"""IirFilter, FirFilter and Resampler against scipy.signal on long signals
cut into blocks: the state carried across calls, real and complex samples,
out= and the same array in and out, and the refused arguments."""
import numpy as np
import pytest
import scipy.signal as signal

import kav
from conftest import noise, random_cuts

N = 48000  # one second at 48 kHz


def blockwise(process, x, cuts):
    return np.concatenate([process(x[a:b]) for a, b in zip(cuts[:-1], cuts[1:])])


def relative_error(got, want):
    return np.max(np.abs(got - want)) / max(np.max(np.abs(want)), 1e-30)


DESIGNS = {
    "butter8 low": signal.butter(8, 0.1, output="sos"),
    "cheby1 band": signal.cheby1(4, 1, [0.2, 0.4], btype="bandpass", output="sos"),
    "ellip6 high": signal.ellip(6, 0.5, 60, 0.3, btype="highpass", output="sos"),
}


@pytest.mark.parametrize("name", DESIGNS)
def test_from_sos_continues_across_blocks_like_sosfilt(rng, name):
    sos = DESIGNS[name]
    x = noise(rng, N)
    want = signal.sosfilt(sos, x.astype(np.float64))
    whole = kav.IirFilter.from_sos(sos).process(x)
    assert whole.dtype == np.float32
    # float32 taps and arithmetic: within a few 1e-5 of the double filter.
    assert relative_error(whole, want) < 5e-4
    pieces = kav.IirFilter.from_sos(sos)
    got = blockwise(pieces.process, x, random_cuts(rng, N, 700))
    assert relative_error(got, want) < 5e-4
    # Cascades give the same bits whatever the cut.
    assert np.array_equal(got, whole)


def test_from_sos_filters_complex_samples_with_real_taps(rng):
    sos = DESIGNS["butter8 low"]
    z = noise(rng, N, np.complex64)
    f = kav.IirFilter.from_sos(sos, dtype=np.complex64)
    assert f.dtype == np.complex64 and f.order == 8
    got = blockwise(f.process, z, random_cuts(rng, N, 500))
    assert got.dtype == np.complex64
    want = signal.sosfilt(sos, z.real.astype(np.float64)) + 1j * signal.sosfilt(sos, z.imag.astype(np.float64))
    assert relative_error(got, want) < 5e-4


@pytest.mark.parametrize("dtype", [np.float32, np.complex64])
def test_from_ba_matches_lfilter_and_reset_starts_afresh(rng, dtype):
    b, a = signal.butter(4, 0.25)
    a = a * 2.5  # a0 != 1: the filter divides by it
    b = b * 2.5
    x = noise(rng, N, dtype)
    f = kav.IirFilter.from_ba(b, a, dtype=dtype)
    assert f.order == 4
    got = blockwise(f.process, x, random_cuts(rng, N, 1000))
    assert relative_error(got, signal.lfilter(b, a, x.astype(np.complex128 if dtype == np.complex64 else np.float64))) < 1e-3
    f.reset()
    again = f.process(x[:5000])
    assert np.allclose(again, got[:5000], rtol=0, atol=1e-5)
    # b and a of different lengths: the shorter padded with zeros.
    g = kav.IirFilter.from_ba([0.5], [1.0, -0.5], dtype=dtype)
    assert relative_error(g.process(x[:2000]), signal.lfilter([0.5], [1.0, -0.5], x[:2000])) < 1e-5


def test_fir_filter_is_lfilter_with_its_history(rng):
    taps = signal.firwin(63, 0.2)
    x = noise(rng, N)
    f = kav.FirFilter(taps)
    got = blockwise(f.process, x, random_cuts(rng, N, 300))
    assert relative_error(got, signal.lfilter(taps.astype(np.float32).astype(np.float64), 1, x.astype(np.float64))) < 1e-5
    assert f.group_delay == 31.0
    assert kav.FirFilter([1.0, 2.0, 0.5]).group_delay is None
    assert np.array_equal(f.taps, taps.astype(np.float32))
    f.reset()
    assert np.array_equal(f.process(x[:100]), kav.FirFilter(taps).process(x[:100]))


@pytest.mark.parametrize("up, down", [(3, 2), (2, 3), (1, 4), (4, 1), (160, 147)])
def test_resampler_takes_any_block_length_and_matches_upfirdn(rng, up, down):
    taps = signal.firwin(24 * max(up, down) + 1, 1.0 / max(up, down)) * up
    x = noise(rng, 20000)
    r = kav.Resampler(taps, up, down)
    got = blockwise(r.process, x, random_cuts(rng, len(x), 333))
    assert len(got) == len(x) // down * up
    assert r.pending == len(x) % down
    want = signal.upfirdn(taps.astype(np.float32).astype(np.float64), x.astype(np.float64), up, down)
    assert relative_error(got, want[: len(got)]) < 1e-5
    # The same bits as one call on the whole signal.
    assert np.array_equal(got, kav.Resampler(taps, up, down).process(x))
    assert r.group_delay == (len(taps) - 1) / (2 * down)
    r.reset()
    assert r.pending == 0
    assert np.array_equal(r.process(x[:999]), kav.Resampler(taps, up, down).process(x[:999]))


@pytest.mark.parametrize(
    "make, dtype",
    [
        (lambda: kav.IirFilter.from_sos(DESIGNS["ellip6 high"]), np.float32),
        (lambda: kav.IirFilter.from_sos(DESIGNS["ellip6 high"], dtype=np.complex64), np.complex64),
        (lambda: kav.IirFilter.from_ba(*signal.butter(3, 0.3)), np.float32),
        (lambda: kav.FirFilter(signal.firwin(31, 0.3)), np.float32),
    ],
)
def test_out_and_the_same_array_in_and_out(rng, make, dtype):
    x = noise(rng, 3000, dtype)
    want = make().process(x)
    out = np.empty_like(x)
    f = make()
    assert f.process(x, out=out) is out
    assert np.array_equal(out, want)
    # In place, in two blocks: the bits of two blocks on separate arrays (a
    # FIR's sums depend on the cut), the history being the inputs.
    separate = make()
    want = np.concatenate([separate.process(x[:1000]), separate.process(x[1000:])])
    work = x.copy()
    g = make()
    assert g.process(work[:1000], out=work[:1000]) is not None
    g.process(work[1000:], out=work[1000:])
    assert np.array_equal(work, want)


def test_empty_blocks_return_empty_arrays_and_keep_the_state(rng):
    x = noise(rng, 200)
    f = kav.IirFilter.from_sos(DESIGNS["butter8 low"])
    first = f.process(x[:100])
    assert f.process(np.zeros(0, np.float32)).shape == (0,)
    rest = f.process(x[100:])
    assert np.array_equal(np.concatenate([first, rest]), kav.IirFilter.from_sos(DESIGNS["butter8 low"]).process(x))
    assert kav.FirFilter([1.0]).process(np.zeros(0, np.float32)).shape == (0,)
    assert kav.Resampler([1.0], 2, 3).process(np.zeros(0, np.float32)).shape == (0,)
    assert kav.Resampler([1.0], 2, 3).process(np.ones(2, np.float32)).shape == (0,)


SOS = DESIGNS["butter8 low"]


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda: kav.IirFilter.from_sos(np.zeros((0, 6))), ValueError, "kav.IirFilter.from_sos: sos has no sections"),
        (lambda: kav.IirFilter.from_sos(np.ones((2, 5))), TypeError, "sos must have shape (n_sections, 6), not (2, 5)"),
        (lambda: kav.IirFilter.from_sos([[1, 0, 0, 0, 0, 0]]), ValueError, "a0 of section 0 is 0.0: must be non-zero, not NaN"),
        (lambda: kav.IirFilter.from_sos([[1, 0, 0, 1, 0, 0], [np.nan, 0, 0, 1, 0, 0]]), ValueError, "b0 of section 1 is nan"),
        (lambda: kav.IirFilter.from_sos(SOS + 0j), TypeError, "sos must be real numbers, its dtype is complex128"),
        (lambda: kav.IirFilter.from_sos(SOS, dtype=np.float64), TypeError, "dtype float64 is neither float32 nor complex64"),
        (lambda: kav.IirFilter.from_ba([1.0], [0.0, 1.0]), ValueError, "kav.IirFilter.from_ba: a[0] is 0.0"),
        (lambda: kav.IirFilter.from_ba([], [1.0]), ValueError, "kav.IirFilter.from_ba: b is empty"),
        (lambda: kav.IirFilter.from_sos(SOS).process(np.zeros(8, np.complex64)), TypeError,
         "kav.IirFilter.process: x has dtype complex64, float32 needed"),
        (lambda: kav.IirFilter.from_sos(SOS).process(np.zeros(8, np.float32), out=np.zeros(7, np.float32)), ValueError,
         "out has 7 elements, the result 8"),
        (lambda: kav.IirFilter.from_sos(SOS).process(np.zeros(8, np.float32), out=np.zeros(16, np.float32)[::2]),
         TypeError, "out must be contiguous"),
        (lambda: kav.FirFilter([]), ValueError, "kav.FirFilter: taps is empty"),
        (lambda: kav.FirFilter(np.ones((2, 2))), TypeError, "kav.FirFilter: taps must be 1-D"),
        (lambda: kav.FirFilter([1.0]).process(np.zeros(4)), TypeError, "kav.FirFilter.process: x has dtype float64"),
        (lambda: kav.Resampler([1.0], 0, 2), ValueError, "kav.Resampler: up = 0 must be 1 .. 2**31 - 1"),
        (lambda: kav.Resampler([1.0], 2, -1), ValueError, "kav.Resampler: down = -1 must be 1 .. 2**31 - 1"),
        (lambda: kav.Resampler([1.0], 2, 3).process([1.0]), TypeError, "x must be a numpy array of float32, not list"),
    ],
)
def test_refused_arguments_raise_with_the_operation_and_the_reason(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_read_only_out_is_refused():
    out = np.zeros(4, np.float32)
    out.flags.writeable = False
    with pytest.raises(ValueError, match="kav.FirFilter.process: out is read-only"):
        kav.FirFilter([1.0]).process(np.zeros(4, np.float32), out=out)


@pytest.mark.parametrize("name", DESIGNS)
def test_low_level_filter_starts_from_and_gives_scipys_state(rng, name):
    sos = DESIGNS[name].copy()
    sos[:, :3] *= np.array([[2.0], [0.5], [1.5], [1.0], [3.0], [1.0]])[: len(sos)]  # b0 != 1
    sos32 = sos.astype(np.float32).astype(np.float64)
    x = noise(rng, 6000) + np.float32(0.5)
    f = kav.IirLowLevel.from_sos(sos)
    assert f.order == 2 * len(sos)
    # Started in the steady state of a step of x[0], as sosfilt_zi gives it.
    zi = signal.sosfilt_zi(sos32) * x[0]
    f.zi = zi
    assert np.allclose(f.zi, zi, rtol=1e-5, atol=1e-6)
    got = blockwise(f.process, x, random_cuts(rng, len(x), 500))
    want, zf = signal.sosfilt(sos32, x.astype(np.float64), zi=zi)
    assert relative_error(got, want) < 5e-4
    assert np.allclose(f.zi, zf, rtol=1e-3, atol=1e-4 * np.max(np.abs(zf)))
    f.reset()
    assert np.all(f.line == 0) and np.all(f.zi == 0)
    assert relative_error(f.process(x[:2000]), signal.sosfilt(sos32, x[:2000].astype(np.float64))) < 5e-4


def test_low_level_direct_form_state_is_lfilters(rng):
    b, a = signal.cheby1(4, 1, 0.3)
    b, a = 3 * b, 3 * a  # a0 = 3
    x = noise(rng, 5000)
    f = kav.IirLowLevel.from_ba(b, a)
    zi = signal.lfilter_zi(b, a) * x[0]
    f.zi = zi
    got = blockwise(f.process, x, random_cuts(rng, len(x), 400))
    taps = np.concatenate([b, a]).astype(np.float32).astype(np.float64)
    want, zf = signal.lfilter(taps[:5], taps[5:], x.astype(np.float64), zi=zi)
    assert relative_error(got, want) < 1e-3
    assert np.allclose(f.zi, zf, rtol=1e-3, atol=1e-4)
    with pytest.raises(ValueError, match=r"kav.IirLowLevel.zi: shape \(3,\) given, \(4,\) needed"):
        f.zi = np.zeros(3)
    with pytest.raises(ValueError, match="kav.IirLowLevel.line: the line has 4 elements"):
        f.line = np.zeros(5, np.float32)
    with pytest.raises(ValueError, match="kav.IirLowLevel.from_sos: b0 of section 0 is 0.0"):
        kav.IirLowLevel.from_sos([[0, 1, 0, 1, 0, 0]])


def test_fir_taps_and_history_can_be_set(rng):
    taps = signal.firwin(15, 0.3)
    x = noise(rng, 1000)
    whole = kav.FirFilter(taps).process(x)
    f = kav.FirFilter(taps)
    f.set_history(x[600 - 14 : 600])
    assert np.allclose(f.process(x[600:]), whole[600:], rtol=0, atol=1e-6)
    f.set_taps(2 * taps)
    f.reset()
    assert np.allclose(f.process(x[:100]), 2 * whole[:100], rtol=0, atol=1e-6)
    with pytest.raises(ValueError, match="kav.FirFilter.set_taps: 3 taps given, the filter has 15"):
        f.set_taps([1, 2, 3])
    with pytest.raises(ValueError, match="kav.FirFilter.set_history: 3 samples given, the filter keeps 14"):
        f.set_history(np.zeros(3, np.float32))
