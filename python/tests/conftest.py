import numpy as np
import pytest


@pytest.fixture
def rng():
    return np.random.default_rng(20270101)


def noise(rng, n, dtype=np.float32):
    """Uniform noise in [-1, 1) of the given dtype."""
    if np.dtype(dtype).kind == "c":
        return (rng.uniform(-1, 1, n) + 1j * rng.uniform(-1, 1, n)).astype(dtype)
    return rng.uniform(-1, 1, n).astype(dtype)


def random_cuts(rng, n, largest):
    """Block boundaries 0 = c0 < ... = n with blocks of 0 .. largest samples."""
    cuts = [0]
    while cuts[-1] < n:
        cuts.append(min(n, cuts[-1] + int(rng.integers(0, largest + 1))))
    return cuts
