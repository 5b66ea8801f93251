"""The elementwise operations against numpy: new arrays, out= and in place,
empty inputs, and the refused arguments."""
import numpy as np
import pytest

import kav
from conftest import noise

N = 10007  # odd: every block path and the tails


def ulp_error(got, want):
    want32 = want.astype(np.float32)
    return np.max(np.abs(got.astype(np.float64) - want) / np.spacing(np.abs(want32)).astype(np.float64))


def test_results_match_numpy(rng):
    x = noise(rng, N) * 100
    assert np.array_equal(kav.abs(x).view(np.uint32), np.abs(x).view(np.uint32))
    assert np.array_equal(kav.threshold(x, 10.0), np.where(x > 10, x, np.float32(10)))
    assert np.array_equal(kav.threshold(x, 10.0, "gt"), np.where(x < 10, x, np.float32(10)))
    assert np.array_equal(kav.scale(x, 0.37), x * np.float32(0.37))
    positive = np.abs(x) + np.float32(1e-3)
    assert ulp_error(kav.sqrt(positive), np.sqrt(positive.astype(np.float64))) <= 4
    assert ulp_error(kav.log(positive), np.log(positive.astype(np.float64))) <= 5
    z = noise(rng, N, np.complex64)
    mag, phase = kav.cart_to_polar(z)
    assert ulp_error(mag, np.abs(z.astype(np.complex128))) <= 1
    assert np.max(np.abs(phase - np.angle(z.astype(np.complex128)))) < 4e-7
    back = kav.polar_to_cart(mag, phase)
    assert back.dtype == np.complex64
    assert np.max(np.abs(back - z)) < 1e-6


def test_out_in_place_and_overlapping_views(rng):
    x = noise(rng, N)
    for function in (kav.abs, kav.log, lambda v, out=None: kav.scale(v, 3.0, out=out)):
        want = function(x)
        work = x.copy()
        assert function(work, out=work) is work
        assert np.array_equal(work, want, equal_nan=True)
        out = np.empty_like(x)
        assert function(x, out=out) is out
        assert np.array_equal(out, want, equal_nan=True)
    # log's destination overlapping its source elsewhere than in place.
    buffer = np.concatenate([x, np.zeros(3, np.float32)])
    want = kav.log(np.abs(x))
    buffer[:N] = np.abs(x)
    kav.log(buffer[:N], out=buffer[3:])
    assert np.array_equal(buffer[3:], want)
    # Strided input views are read as they are.
    assert np.array_equal(kav.abs(x[::3]), np.abs(x[::3]))
    z = noise(rng, 100, np.complex64)
    mag, phase = np.empty(100, np.float32), np.empty(100, np.float32)
    assert kav.cart_to_polar(z, out=(mag, phase))[0] is mag
    out = np.empty(100, np.complex64)
    assert kav.polar_to_cart(mag, phase, out=out) is out


def test_empty_inputs_give_empty_results():
    empty = np.zeros(0, np.float32)
    for function in (kav.abs, kav.sqrt, kav.log, lambda v: kav.scale(v, 2.0), lambda v: kav.threshold(v, 1.0)):
        result = function(empty)
        assert result.dtype == np.float32 and result.shape == (0,)
    mag, phase = kav.cart_to_polar(np.zeros(0, np.complex64))
    assert mag.shape == phase.shape == (0,)
    assert kav.polar_to_cart(empty, empty).shape == (0,)


def test_sqrt_refuses_a_sign_bit_before_writing_anything():
    x = np.array([4.0, 9.0, -0.0, 16.0], np.float32)
    keep = x.copy()
    with pytest.raises(ValueError, match=r"kav.sqrt: x\[2\] = -0.0 has its sign bit set"):
        kav.sqrt(x, out=x)
    assert np.array_equal(x.view(np.uint32), keep.view(np.uint32))


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda: kav.abs(np.zeros(4)), TypeError, "kav.abs: x has dtype float64, float32 needed"),
        (lambda: kav.abs(np.zeros((2, 2), np.float32)), TypeError, "kav.abs: x must be 1-D, its shape is (2, 2)"),
        (lambda: kav.abs(3.0), TypeError, "kav.abs: x must be a numpy array of float32, not float"),
        (lambda: kav.abs(np.zeros(4, np.float32), out=np.zeros(5, np.float32)), ValueError,
         "kav.abs: out has 5 elements, the result 4"),
        (lambda: kav.abs(np.zeros(4, np.float32), out=np.zeros(4)), TypeError, "kav.abs: out has dtype float64"),
        (lambda: kav.threshold(np.zeros(4, np.float32), 1.0, "le"), ValueError,
         "kav.threshold: mode 'le' is neither 'lt' nor 'gt'"),
        (lambda: kav.sqrt(np.array([-1.0], np.float32)), ValueError, "kav.sqrt: x[0] = -1.0 has its sign bit set"),
        (lambda: kav.log(np.zeros(4, np.complex64)), TypeError, "kav.log: x has dtype complex64, float32 needed"),
        (lambda: kav.cart_to_polar(np.zeros(4, np.float32)), TypeError, "kav.cart_to_polar: z has dtype float32"),
        (lambda: kav.cart_to_polar(np.zeros(4, np.complex64), out=np.zeros(4, np.float32)), TypeError,
         "out must be a tuple (mag, phase)"),
        (lambda: kav.polar_to_cart(np.zeros(4, np.float32), np.zeros(3, np.float32)), ValueError,
         "kav.polar_to_cart: mag and phase differ in length (4 and 3)"),
    ],
)
def test_refused_arguments(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)
