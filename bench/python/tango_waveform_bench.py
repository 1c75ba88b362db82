#!/usr/bin/python3
r"""Writing Waveform1 of the Tango device with 8,000,000 samples, against the same download made
locally through the Python package, both on simulated two-channel cards.

    QUORVEX_LIBRARY=build/driver/libquorvex_64.so \
        /usr/bin/python3 bench/python/tango_waveform_bench.py

The device server runs in its own process on 127.0.0.1 (a free port), so the samples cross the
loopback as they would between two programs; the local download runs in this process on a second
simulated card. A device that only takes the samples (the same attribute, no card) shows what
Tango's own transfer costs. Each way is timed REPEATS times; the median and the fastest are
printed, with the ratio of the medians. Wall-clock times: run it on an otherwise idle machine.
"""

from __future__ import annotations

import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = 8_000_000  # 8 M: the largest single download is a little under 2**23 (the pads)
REPEATS = int(os.environ.get("REPEATS", "5"))

os.environ["QUORVEX_SIM"] = "Quorvex_E_SN00218_M2,Quorvex_E_SN00219_M2"
for name in ("QUORVEX_SIM_TRACE", "QUORVEX_D2XX_LIBRARY", "LD_PRELOAD"):
    os.environ.pop(name, None)
os.environ.setdefault("QUORVEX_LIBRARY", str(ROOT / "build" / "driver" / "libquorvex_64.so"))
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402
from tango import AttrWriteType  # noqa: E402
from tango.server import Device, attribute  # noqa: E402
from tango.test_context import DeviceTestContext  # noqa: E402

import quorvex  # noqa: E402
from quorvex.tango import QuorvexCard  # noqa: E402


class SamplesOnly(Device):
    """Takes the samples and does nothing with them: Tango's transfer alone."""

    Waveform1 = attribute(dtype=("uint16",), max_dim_x=16_777_216,
                          access=AttrWriteType.READ_WRITE)

    def read_Waveform1(self):
        return np.zeros(0, dtype=np.uint16)

    def write_Waveform1(self, samples):
        pass


def timed(action) -> list[float]:
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return times


def report(name: str, times: list[float]) -> float:
    median = statistics.median(times)
    print(f"{name:<32} median {median * 1e3:8.1f} ms   fastest {min(times) * 1e3:8.1f} ms   "
          f"({SAMPLES * 2 / median / 1e6:.0f} MB/s)")
    return median


def main() -> int:
    samples = (np.arange(SAMPLES, dtype=np.uint32) % 4096).astype(np.uint16)
    print(f"{SAMPLES} samples, {REPEATS} repeats each")
    with DeviceTestContext(QuorvexCard, properties={"CardNumber": 1}, host="127.0.0.1", port=0,
                           process=True) as proxy:
        proxy.set_timeout_millis(120_000)
        with quorvex.open(2) as card:
            card.initialize()
            local = report("local Card.download", timed(
                lambda: card.download(samples, channel=1, loops=0, triggered=False)))
        remote = report("DeviceProxy Waveform1 write", timed(
            lambda: proxy.write_attribute("Waveform1", samples)))
    with DeviceTestContext(SamplesOnly, host="127.0.0.1", port=0, process=True) as proxy:
        proxy.set_timeout_millis(120_000)
        report("  Tango transfer alone", timed(lambda: proxy.write_attribute("Waveform1", samples)))
    print(f"Waveform1 write / local download: {remote / local:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
