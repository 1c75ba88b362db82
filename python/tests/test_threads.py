"""Two Python threads drive two cards at the same time.

The simulator is told to let the first two large writes of different devices meet
(QUORVEX_SIM_MEET): the first one waits inside the D2XX write until the second arrives. The two
downloads can only both succeed, and the trace only shows the "meet" line, when the second
thread's download reached the wire while the first thread's was still inside the driver; calls
kept one at a time (a lock around every driver call) fail the first download with an I/O error
after the simulator's wait.
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import conftest
import sim_state

# Runs in a process of its own, with its own simulator trace.
SCRIPT = r"""
import sys, threading, time
import numpy as np
import quorvex

cards = {1: quorvex.open(1), 2: quorvex.open(2)}
for card in cards.values():
    card.initialize()
waves = {1: (np.arange(8192) * 3 % 4096).astype(np.uint16),
         2: (np.arange(8192) * 5 % 4096).astype(np.uint16)}
times, errors = {}, {}
go = threading.Barrier(2)

def download(number):
    go.wait()
    start = time.monotonic()
    try:
        cards[number].download(waves[number], loops=1, triggered=False)
    except Exception as error:  # reported to the test
        errors[number] = repr(error)
    times[number] = (start, time.monotonic())

threads = [threading.Thread(target=download, args=(n,)) for n in (1, 2)]
for t in threads:
    t.start()
for t in threads:
    t.join(60)
for card in cards.values():
    card.close()
print("errors", errors)
for number, (start, end) in sorted(times.items()):
    print("times", number, start, end)
"""


def test_two_threads_download_to_two_cards_at_once(tmp_path):
    trace = tmp_path / "trace.txt"
    env = dict(os.environ)
    env.update(QUORVEX_SIM=conftest.DEVICES, QUORVEX_SIM_TRACE=str(trace),
               QUORVEX_SIM_MEET="8192",  # above the initialisation's 4,860 bytes
               PYTHONPATH=os.pathsep.join([str(conftest.ROOT / "python"),
                                           env.get("PYTHONPATH", "")]))
    result = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True,
                            text=True, timeout=120, check=False)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "errors {}", result.stdout

    # The recorded times: each download began before the other one ended.
    times = {int(w[1]): (float(w[2]), float(w[3]))
             for w in (line.split() for line in lines[1:])}
    assert times[1][0] < times[2][1] and times[2][0] < times[1][1]

    # The trace: the two large writes met (cards 1 and 2 are devices 0 and 2), and every write
    # of both downloads went through.
    traced = trace.read_text().splitlines()
    meetings = [line for line in traced if line.startswith("meet ")]
    assert meetings in (["meet 0 2"], ["meet 2 0"])
    at = traced.index(meetings[0])
    waiting, arriving = meetings[0].split()[1:]
    large = [line for line in traced if line.startswith("write ") and len(line) > 2 * 8192]
    assert all(line.endswith(" 0") for line in large)
    # The waiting write is traced after the meeting, the arriving one too (it arrived while the
    # other waited).
    assert any(line.startswith(f"write {waiting} ") for line in large
               if traced.index(line) > at)
    assert any(line.startswith(f"write {arriving} ") for line in large
               if traced.index(line) > at)

    # Both cards hold their waveform.
    state = sim_state.replay(conftest.REPLAY, conftest.DEVICES, trace)
    pad = [2047] * 12 * 4
    assert state[0].played[1] == pad + [(i * 3) % 4096 for i in range(8192)] + pad
    pad = [2047] * 12 * 8
    assert state[2].played[1] == pad + [(i * 5) % 4096 for i in range(8192)] + pad
