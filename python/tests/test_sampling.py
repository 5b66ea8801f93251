"""Up- and down-sampling against numpy slicing, streamed block by block."""
import numpy as np
import pytest

import kav
from conftest import noise, random_cuts


@pytest.mark.parametrize("factor", [1, 2, 3, 7])
def test_upsample_inserts_zeros_at_the_phase(rng, factor):
    x = noise(rng, 5001)
    for phase in range(factor):
        y = kav.upsample(x, factor, phase)
        want = np.zeros(len(x) * factor, np.float32)
        want[phase::factor] = x
        assert np.array_equal(y.view(np.uint32), want.view(np.uint32))


@pytest.mark.parametrize("factor", [1, 2, 3, 7])
def test_downsample_carries_its_phase_across_blocks(rng, factor):
    x = noise(rng, 5001)
    for first in range(factor):
        phase, pieces = first, []
        for a, b in zip(*(lambda c: (c[:-1], c[1:]))(random_cuts(rng, len(x), 11))):
            kept, phase = kav.downsample(x[a:b], factor, phase)
            pieces.append(kept)
            assert 0 <= phase < factor
        assert np.array_equal(np.concatenate(pieces), x[first::factor])


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda: kav.upsample(np.ones(3, np.float32), 0), "kav.upsample: factor = 0 must be 1 .. 2**31 - 1"),
        (lambda: kav.upsample(np.ones(3, np.float32), 2, 2), "kav.upsample: phase 2 is outside 0..1"),
        (lambda: kav.upsample(np.ones(1 << 20, np.float32), 1 << 12), "len(x) * factor exceeds 2**31 - 1"),
        (lambda: kav.downsample(np.ones(3, np.float32), 3, -1), "kav.downsample: phase -1 is outside 0..2"),
    ],
)
def test_refused_arguments(call, words):
    with pytest.raises(ValueError) as raised:
        call()
    assert words in str(raised.value)


def test_empty_blocks():
    assert kav.upsample(np.zeros(0, np.float32), 3).shape == (0,)
    kept, phase = kav.downsample(np.zeros(0, np.float32), 3, 2)
    assert kept.shape == (0,) and phase == 2
