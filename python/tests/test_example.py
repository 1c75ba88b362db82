"""The example script, run as a user runs it, on a simulated card of its own."""

from __future__ import annotations

import math
import os
import subprocess
import sys
from pathlib import Path

from conftest import REPLAY, ROOT
import sim_state


def run_example(tmp_path: Path, devices: str) -> tuple[subprocess.CompletedProcess, Path]:
    trace = tmp_path / "trace.txt"
    env = dict(os.environ, QUORVEX_SIM=devices, QUORVEX_SIM_TRACE=str(trace),
               PYTHONPATH=str(ROOT / "python"))
    # Also proves that numpy stays unloaded when no array is given.
    code = ("import runpy, sys; sys.argv = ['sine_wave.py']\n"
            "try:\n"
            f"    runpy.run_path({str(ROOT / 'python/examples/sine_wave.py')!r},"
            " run_name='__main__')\n"
            "except SystemExit as end:\n"
            "    assert 'numpy' not in sys.modules, 'numpy was imported'\n"
            "    raise\n")
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                            text=True, timeout=60)
    return result, trace


def test_example_plays_a_sine_on_the_simulated_card(tmp_path):
    devices = "Quorvex_E_SN00218_M2"
    result, trace = run_example(tmp_path, devices)
    assert result.returncode == 0, result.stderr
    assert "card 1: Quorvex_E_SN00218_M2 (Quorvex, serial number 218)" in result.stdout
    assert "sample clock 2.500000 GS/s" in result.stdout and "running" in result.stdout
    state = sim_state.replay(REPLAY, devices, trace)[0]
    assert state.running and not state.open and state.clock_hz == 2.5e9
    wave = [round(2047 + 2047 * math.sin(2 * math.pi * 8 * i / 4096)) for i in range(4096)]
    played = state.played[1]
    assert played[48:48 + 4096] == wave and played[48 + 4096:48 + 8192] == wave


def test_example_without_cards(tmp_path):
    result, _ = run_example(tmp_path, "")
    assert result.returncode == 1 and "no card found" in result.stdout


def test_open_is_the_first_call_of_a_fresh_process(tmp_path):
    # The driver starts without a card name; opening must not need a listing first.
    env = dict(os.environ, QUORVEX_SIM="Quorvex_E_SN00218_M2", PYTHONPATH=str(ROOT / "python"))
    env.pop("QUORVEX_SIM_TRACE")
    code = "import quorvex\nwith quorvex.open(1) as card:\n    print(card.info.serial_number)\n"
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "218"
