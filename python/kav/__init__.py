"""kav: single-precision signal processing on numpy arrays.

Signals are 1-D numpy arrays of float32 (complex64 where complex samples
are taken); filter coefficients may be any real array-like and are rounded
to float32. Functions return new arrays, or write into ``out=`` (which may
be the input) and return it. An argument the library would refuse raises
ValueError, or TypeError for the wrong type, dtype or shape, before the
library is called; an empty signal gives an empty result.

Operations: abs, threshold, sqrt, scale, log, cart_to_polar,
polar_to_cart; rfft, irfft, prepare_fft, release_fft; upsample,
downsample; the classes IirFilter, FirFilter and Resampler.
"""
from ._kav import (
    FirFilter,
    IirFilter,
    Resampler,
    abs,
    cart_to_polar,
    downsample,
    irfft,
    log,
    polar_to_cart,
    prepare_fft,
    release_fft,
    rfft,
    scale,
    sqrt,
    threshold,
    upsample,
    version,
)

__version__ = version
__all__ = [
    "FirFilter",
    "IirFilter",
    "Resampler",
    "abs",
    "cart_to_polar",
    "downsample",
    "irfft",
    "log",
    "polar_to_cart",
    "prepare_fft",
    "release_fft",
    "rfft",
    "scale",
    "sqrt",
    "threshold",
    "upsample",
]
