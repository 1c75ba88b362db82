#!/usr/bin/python3
r"""Writing Waveform1 of the Tango device with 8,388,608 samples, against the same download made
locally through the Python package, both on simulated one-channel cards (a two-channel card takes
a little under 2**23 samples in one segment: the pads).

    QUORVEX_LIBRARY=build/driver/libquorvex_64.so \
        /usr/bin/python3 bench/python/tango_waveform_bench.py

The device server runs in its own process on 127.0.0.1 (a free port), so the samples cross the
loopback as they would between two programs; the local download runs in this process on a second
simulated card. A device that only takes the samples (the same attribute, no card) shows what
Tango's own transfer costs; the same device taking the samples as a DevVarUShortArray command
shows the transfer without PyTango's client-side conversion of an attribute value (PyTango 9.3
converts a spectrum written with write_attribute sample by sample through Python objects, even
from a numpy array; a command argument is copied whole). Each way is timed REPEATS times; the
median and the fastest of the wall-clock times are printed with the client's processor time (its
median), and the ratio of the medians. Run it on an otherwise idle machine.
"""

from __future__ import annotations

import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = 8_388_608  # 8 Mi samples, 16 MiB
REPEATS = int(os.environ.get("REPEATS", "5"))

os.environ["QUORVEX_SIM"] = "Quorvex_Z_ThrxB_SN0316_M16,Quorvex_Z_ThrxB_SN0317_M16"
for name in ("QUORVEX_SIM_TRACE", "QUORVEX_D2XX_LIBRARY", "LD_PRELOAD"):
    os.environ.pop(name, None)
os.environ.setdefault("QUORVEX_LIBRARY", str(ROOT / "build" / "driver" / "libquorvex_64.so"))
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402
from tango import AttrWriteType  # noqa: E402
from tango.server import Device, attribute, command  # noqa: E402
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

    @command(dtype_in=("uint16",))
    def Load(self, samples):
        pass


class TimedCard(QuorvexCard):
    """The device with the time its download of a written waveform took (what the device does
    with the samples once PyTango handed them over)."""

    HandlerTime = attribute(dtype=float, unit="s")

    def init_device(self):
        super().init_device()
        self._handler_times = []

    def _download(self, channel, samples):
        start = time.perf_counter()
        super()._download(channel, samples)
        self._handler_times.append(time.perf_counter() - start)

    def read_HandlerTime(self):
        return statistics.median(self._handler_times) if self._handler_times else float("nan")


def timed(action) -> tuple[list[float], list[float]]:
    """Wall-clock and this process's processor times of each run."""
    times, cpu = [], []
    for _ in range(REPEATS):
        start, start_cpu = time.perf_counter(), time.process_time()
        action()
        times.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return times, cpu


def report(name: str, measured: tuple[list[float], list[float]]) -> float:
    times, cpu = measured
    median = statistics.median(times)
    print(f"{name:<34} median {median * 1e3:7.1f} ms   fastest {min(times) * 1e3:7.1f} ms   "
          f"client CPU {statistics.median(cpu) * 1e3:7.1f} ms   "
          f"({SAMPLES * 2 / median / 1e6:.0f} MB/s)")
    return median


def main() -> int:
    samples = (np.arange(SAMPLES, dtype=np.uint32) % 4096).astype(np.uint16)
    print(f"{SAMPLES} samples, {REPEATS} repeats each")
    with DeviceTestContext(TimedCard, properties={"CardNumber": 1}, host="127.0.0.1", port=0,
                           process=True) as proxy:
        proxy.set_timeout_millis(120_000)
        with quorvex.open(2) as card:
            card.initialize()
            local = report("local Card.download", timed(
                lambda: card.download(samples, channel=1, loops=0, triggered=False)))
        remote = report("DeviceProxy Waveform1 write", timed(
            lambda: proxy.write_attribute("Waveform1", samples)))
        print(f"  the device's download of it        median {proxy.HandlerTime * 1e3:7.1f} ms")
    with DeviceTestContext(SamplesOnly, host="127.0.0.1", port=0, process=True) as proxy:
        proxy.set_timeout_millis(120_000)
        report("  Tango transfer alone", timed(lambda: proxy.write_attribute("Waveform1", samples)))
        report("  the same as a command argument",
               timed(lambda: proxy.command_inout("Load", samples)))
    print(f"Waveform1 write / local download: {remote / local:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
