"""kav: single-precision signal processing on numpy arrays.

Signals are 1-D numpy arrays of float32 (complex64 where complex samples
are taken); filter coefficients may be any real array-like and are rounded
to float32. Functions return new arrays, or write into ``out=`` (which may
be the input) and return it. An argument the library would refuse raises
ValueError, or TypeError for the wrong type, dtype or shape, before the
library is called; an empty signal gives an empty result.

Operations: abs, threshold, sqrt, scale, log, cart_to_polar,
polar_to_cart; rfft, irfft, prepare_fft, release_fft; upsample,
downsample; the classes IirFilter, IirLowLevel, FirFilter and Resampler.
"""
import numpy as _np

from ._kav import _IirLowLevel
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


class IirLowLevel:
    """An IIR filter on the low-level records (kavsIirlInitBq or kavsIirlInit,
    kavsIirlInitDlyl, kavsbIirl): real float32 samples, the scalar x87 paths,
    and a state that can be read and set in scipy's terms (``zi``), so that a
    stream can start from ``scipy.signal.sosfilt_zi`` or ``lfilter_zi`` or
    continue one of scipy's. IirFilter is the faster filter (SSE kernels)
    when the state needs no setting.
    """

    def __init__(self, core, sections=None):
        self._core = core
        self._sos = sections  # float32-rounded sos, for the zi conversion

    @classmethod
    def from_sos(cls, sos):
        """Second-order sections, rows b0, b1, b2, a0, a1, a2 (as sosfilt)."""
        core = _IirLowLevel.from_sos(sos)
        return cls(core, _np.asarray(sos, _np.float32).astype(_np.float64).reshape(-1, 6))

    @classmethod
    def from_ba(cls, b, a):
        """The direct form of b over a (as lfilter)."""
        return cls(_IirLowLevel.from_ba(b, a))

    def process(self, x, *, out=None):
        """Filters x (1-D float32), continuing from the previous call. out
        must not overlap x other than being it (the input is then copied)."""
        return self._core.process(x, out=out)

    def reset(self):
        """Back to the state of a filter that has seen only zeros."""
        self._core.reset()

    @property
    def order(self):
        """Delay elements: the order, or 2 per section."""
        return self._core.order

    @property
    def line(self):
        """A copy of the delay line in kav.h's layout (kavsIirlInitDlyl);
        assign to write it."""
        return self._core.line

    @line.setter
    def line(self, values):
        self._core.line = values

    def _section_terms(self):
        b0, b1, b2, a0, a1, a2 = (self._sos[:, i] / self._sos[:, 3] for i in range(6))
        # Section k's w is c_k times its w in sosfilt's scale (see kav.h).
        scale = _np.cumprod((self._sos[:, 0] / self._sos[:, 3])[::-1])[::-1]
        p, q, r = b1 - a1 * b0, b2 - a2 * b0, a1 * b2 - a2 * b1
        return scale, p, q, r

    @property
    def zi(self):
        """The state as scipy keeps it: lfilter's zi (shape (order,)) for a
        direct form, sosfilt's zi (shape (n_sections, 2)) for sections, of
        the taps divided by each a0."""
        line = self._core.line.astype(_np.float64)
        if self._sos is None:
            return line
        scale, p, q, r = self._section_terms()
        w1, w2 = line[0::2] / scale, line[1::2] / scale
        return _np.stack([p * w1 + q * w2, q * w1 + r * w2], axis=1)

    @zi.setter
    def zi(self, state):
        state = _np.asarray(state, _np.float64)
        if self._sos is None:
            if state.shape != (self.order,):
                raise ValueError(f"kav.IirLowLevel.zi: shape {state.shape} given, ({self.order},) needed")
            self._core.line = state
            return
        sections = len(self._sos)
        if state.shape != (sections, 2):
            raise ValueError(f"kav.IirLowLevel.zi: shape {state.shape} given, ({sections}, 2) needed")
        scale, p, q, r = self._section_terms()
        line = _np.zeros(2 * sections)
        for k in range(sections):
            m = _np.array([[p[k], q[k]], [q[k], r[k]]])
            w, *_ = _np.linalg.lstsq(m, state[k], rcond=None)
            if not _np.allclose(m @ w, state[k], rtol=1e-6, atol=1e-12 * max(1.0, _np.max(_np.abs(state[k])))):
                raise ValueError(f"kav.IirLowLevel.zi: section {k} cannot be in the state {state[k].tolist()}")
            line[2 * k : 2 * k + 2] = scale[k] * w
        self._core.line = line


__all__ = [
    "FirFilter",
    "IirFilter",
    "IirLowLevel",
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
