"""The simulated cards' state, rebuilt from the simulator's trace by the sim_replay tool.

Python sees the cards only through the driver's C API. The simulator appends every D2XX call to
the trace file (QUORVEX_SIM_TRACE); sim_replay feeds those calls into a fresh simulator (the same
C++ model the driver tests use, which must give the traced statuses again) and prints the state
of every card: registers, synthesiser and sample clock, memory, code list, sequencer, run state.
"""

from __future__ import annotations

import subprocess
from dataclasses import dataclass, field
from pathlib import Path


@dataclass
class CardState:
    model: str = ""
    open: bool = False
    powered: bool = False
    resets: int = 0
    regs: list[int] = field(default_factory=lambda: [0] * 10)
    synth: list[int] = field(default_factory=list)
    clock_hz: float = 0.0
    locked: bool = False
    external_reference: bool = False
    running: bool = False
    loaded: bool = False
    starts: int = 0
    soft_triggers: int = 0
    ignored_triggers: int = 0
    repetition_hz: float = 0.0
    codes: list[int] = field(default_factory=list)
    memory: dict[int, list[int]] = field(default_factory=dict)
    triggered: bool = False
    loops_back: bool = False
    end_pad: bool = False
    steps: list[tuple[int, int, int, bool]] = field(default_factory=list)
    played: dict[int, list[int]] = field(default_factory=dict)


def _hex_list(words: list[str]) -> list[int]:
    return [int(w, 16) for w in words]


def replay(tool: str, devices: str, trace: Path) -> dict[int, CardState]:
    """The state of every simulated card (by 0-based device position) after the traced calls."""
    result = subprocess.run([tool, devices, str(trace)], capture_output=True, text=True,
                            check=False)
    if result.returncode != 0:
        raise AssertionError(f"sim_replay failed: {result.stderr.strip()}")
    cards: dict[int, CardState] = {}
    for line in result.stdout.splitlines():
        words = line.split()
        state = cards.setdefault(int(words[1]), CardState())
        key, rest = words[2], words[3:]
        if key == "model":
            state.model = rest[0]
        elif key == "open":
            state.open, state.powered, state.resets = rest[0] == "1", rest[2] == "1", int(rest[4])
        elif key == "reg":
            state.regs[int(rest[0])] = int(rest[1], 16)
        elif key == "synth":
            state.synth = _hex_list(rest)
        elif key == "clock":
            state.clock_hz = float(rest[0])
            state.locked, state.external_reference = rest[2] == "1", rest[4] == "1"
        elif key == "run":
            values = dict(zip(rest[0::2], rest[1::2]))
            state.running, state.loaded = values["running"] == "1", values["loaded"] == "1"
            state.starts, state.soft_triggers = int(values["starts"]), int(values["soft_triggers"])
            state.ignored_triggers = int(values["ignored_triggers"])
        elif key == "repetition_hz":
            state.repetition_hz = float(rest[0])
        elif key == "codes":
            state.codes = _hex_list(rest)
        elif key == "memory":
            state.memory[int(rest[0])] = _hex_list(rest[1:])
        elif key == "pass":
            state.triggered, state.loops_back, state.end_pad = (rest[1] == "1", rest[3] == "1",
                                                                rest[5] == "1")
            state.steps = []
        elif key == "step":
            state.steps.append((int(rest[0]), int(rest[1]), int(rest[2]), rest[3] == "1"))
        elif key == "played":
            state.played[int(rest[0])] = _hex_list(rest[1:])
    return cards
