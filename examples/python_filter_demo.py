"""kav from Python: a noisy chirp through a Butterworth low-pass (second-order
sections, as scipy.signal.sosfilt takes them) fed in 512-sample blocks, the
same signal resampled from 16 kHz to 24 kHz with a streaming polyphase FIR,
and the spectra of input and output from kav.rfft.

Writes python_filter_demo.png into the current folder.
    PYTHONPATH=build/python python3 examples/python_filter_demo.py
"""
import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt
import numpy as np
import scipy.signal as signal

import kav

RATE = 16000.0
N = 8192

t = np.arange(N) / RATE
chirp = signal.chirp(t, f0=50, t1=t[-1], f1=7000).astype(np.float32)
noise = np.random.default_rng(7).normal(0, 0.1, N).astype(np.float32)
x = chirp + noise

# 6th-order Butterworth low-pass at 2 kHz, block by block.
sos = signal.butter(6, 2000, fs=RATE, output="sos")
low_pass = kav.IirFilter.from_sos(sos)
y = np.concatenate([low_pass.process(x[i : i + 512]) for i in range(0, N, 512)])

# 16 kHz -> 24 kHz: up 3, down 2, 144 taps at the 48 kHz up-sampled rate,
# fed blocks of 500 samples (not a multiple of 2: the Resampler keeps the rest).
taps = signal.firwin(144, 7000, fs=3 * RATE) * 3
resampler = kav.Resampler(taps, 3, 2)
z = np.concatenate([resampler.process(x[i : i + 500]) for i in range(0, N, 500)])


def spectrum_db(v):
    window = np.blackman(len(v)).astype(np.float32)
    bins = kav.rfft(v * window)
    return 20 * np.log10(np.maximum(np.abs(bins) / (np.sum(window) / 2), 1e-7))


fig, axes = plt.subplots(3, 1, figsize=(9, 9))
axes[0].plot(t * 1000, x, lw=0.5, label="input: chirp 50 Hz - 7 kHz + noise")
axes[0].plot(t * 1000, y, lw=0.8, label="IirFilter.from_sos, 2 kHz low-pass")
axes[0].set(xlabel="time (ms)", ylabel="amplitude", title="Filtered in 512-sample blocks")
axes[0].legend(loc="upper right", fontsize=8)

frequencies = np.arange(N // 2 + 1) * RATE / N
axes[1].plot(frequencies, spectrum_db(x), lw=0.6, label="input")
axes[1].plot(frequencies, spectrum_db(y), lw=0.6, label="low-passed")
w, h = signal.sosfreqz(sos, worN=2048, fs=RATE)
axes[1].plot(w, 20 * np.log10(np.maximum(np.abs(h), 1e-7)) - 20, "k--", lw=0.8, label="designed response - 20 dB")
axes[1].set(xlabel="frequency (Hz)", ylabel="dB", ylim=(-140, 10), title="Spectra (kav.rfft, Blackman window)")
axes[1].legend(loc="lower left", fontsize=8)

zoom = slice(0, 240)
t24 = np.arange(len(z)) / (1.5 * RATE) - resampler.group_delay / (1.5 * RATE)
axes[2].plot(t[zoom] * 1000, x[zoom], "o", ms=3, label="16 kHz input")
axes[2].plot(t24[: 360] * 1000, z[: 360], ".-", ms=2, lw=0.6, label="24 kHz Resampler(taps, 3, 2), delay removed")
axes[2].set(xlabel="time (ms)", ylabel="amplitude", title="Resampled in 500-sample blocks")
axes[2].legend(loc="upper right", fontsize=8)

fig.tight_layout()
fig.savefig("python_filter_demo.png", dpi=100)
print(f"{len(x)} samples filtered, {len(z)} resampled; wrote python_filter_demo.png")
