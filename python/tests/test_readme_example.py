"""The README's Python example runs as written, and says what it computes."""
import contextlib
import io
import pathlib
import re

import numpy as np
import scipy.signal


def test_readme_python_example():
    readme = pathlib.Path(__file__).resolve().parents[2] / "README.md"
    blocks = re.findall(r"```python\n(.*?)```", readme.read_text(), re.S)
    assert len(blocks) == 1
    names = {}
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(blocks[0], "README.md", "exec"), names)
    assert printed.getvalue() == "kav.rfft: length 1000 is not a power of two\n"
    # x itself ends rewritten by kav.abs(x, out=x): the example's input again.
    x, y = np.random.default_rng(0).standard_normal(48000).astype(np.float32), names["y"]
    assert np.array_equal(names["x"], np.abs(x))
    want = scipy.signal.sosfilt(names["sos"], x.astype(np.float64))
    assert np.max(np.abs(y - want)) < 5e-4 * np.max(np.abs(want))
    assert names["spectrum"].shape == (2049,) and names["back"].shape == (4096,)
    assert names["z"].shape == (765,)
