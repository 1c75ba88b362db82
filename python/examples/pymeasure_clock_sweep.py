#!/usr/bin/env python3
"""A PyMeasure procedure: a sine downloaded and played at each sample rate of a sweep, with the
rate the card reached, recorded by PyMeasure's worker into a CSV file (no window needed).

    python3 pymeasure_clock_sweep.py RESULTS.csv [RESOURCE]

RESOURCE is the instrument server's VISA resource (default: TCPIP::127.0.0.1::5025::SOCKET, or
the port in QUORVEX_PORT). Start the server first, for instance on a simulated card:

    QUORVEX_SIM=Quorvex_E_SN00218_M2 quorvex-cmd --listen 5025

The same procedure runs in a PyMeasure ManagedWindow for an experiment window.
"""

import csv
import os
import sys

import numpy as np
from pymeasure.experiment import (FloatParameter, IntegerParameter, Parameter, Procedure,
                                  Results, Worker)

from quorvex.pymeasure import QuorvexAWG


class ClockSweep(Procedure):
    """Plays the same sine at each sample rate from `start` to `stop` and records the rate
    reached and whether the output runs."""

    resource = Parameter("VISA resource", default="TCPIP::127.0.0.1::5025::SOCKET")
    card = IntegerParameter("Card", default=1, minimum=1, maximum=10)
    start = FloatParameter("Start rate", units="Hz", default=500e6, minimum=25e6, maximum=4e9)
    stop = FloatParameter("Stop rate", units="Hz", default=2.5e9, minimum=25e6, maximum=4e9)
    points = IntegerParameter("Points", default=5, minimum=1, maximum=1000)

    DATA_COLUMNS = ["Requested (Hz)", "Reached (Hz)", "Running"]

    awg = None

    def startup(self):
        self.awg = QuorvexAWG(self.resource, visa_library="@py", timeout=20000)
        self.awg.card = self.card
        self.awg.channel = 1
        self.awg.loops = 0  # endless
        self.awg.trigger_source = "IMMEDIATE"

    def execute(self):
        # 64 periods of a sine in 8192 samples: 12-bit codes around mid-scale.
        phase = 2 * np.pi * 64 * np.arange(8192) / 8192
        samples = np.round(2047 + 2000 * np.sin(phase)).astype(np.uint16)
        rates = np.linspace(self.start, self.stop, self.points)
        for index, rate in enumerate(rates):
            self.awg.stop()
            self.awg.sample_rate = rate
            self.awg.download(samples)
            self.awg.run()
            errors = self.awg.check_errors()
            if errors:
                raise RuntimeError(f"the server refused the point at {rate:g} Hz: {errors}")
            self.emit("results", {"Requested (Hz)": rate, "Reached (Hz)": self.awg.sample_rate,
                                  "Running": self.awg.running})
            self.emit("progress", 100.0 * (index + 1) / len(rates))
            if self.should_stop():
                break

    def shutdown(self):
        if self.awg is not None:
            self.awg.shutdown()  # the output stopped before the connection closes
            self.awg.adapter.connection.close()


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[3].strip(), file=sys.stderr)
        return 2
    port = os.environ.get("QUORVEX_PORT", "5025")
    procedure = ClockSweep()
    procedure.resource = (sys.argv[2] if len(sys.argv) == 3
                          else f"TCPIP::127.0.0.1::{port}::SOCKET")
    results = Results(procedure, sys.argv[1])
    worker = Worker(results)
    worker.start()
    worker.join(timeout=120)
    if worker.is_alive() or procedure.status != Procedure.FINISHED:
        print(f"the sweep did not finish: {procedure.status}", file=sys.stderr)
        return 1
    with open(sys.argv[1], newline="", encoding="utf-8") as data:
        for row in csv.reader(line for line in data if not line.startswith("#")):
            print(",".join(row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
