#!/usr/bin/env python3
"""Lists the cards, then plays a sine wave on channel 1 of card 1 at 2.5 GS/s.

    QUORVEX_SIM=Quorvex_E_SN00218_M2 python3 sine_wave.py      (simulated card)
    python3 sine_wave.py                                       (real cards)

Set QUORVEX_LIBRARY to the path of libquorvex_64.so when it is not installed.
"""

import math
import sys
from array import array

import quorvex


def sine(points: int, periods: int) -> array:
    """12-bit samples of a sine, mid-scale 2047."""
    return array("H", (round(2047 + 2047 * math.sin(2 * math.pi * periods * i / points))
                       for i in range(points)))


def main() -> int:
    cards = quorvex.cards()
    for info in cards:
        print(f"card {info.number}: {info.description} ({info.model}, serial number "
              f"{info.serial_number})")
    if not cards:
        print("no card found")
        return 1
    with quorvex.open(1) as card:
        card.initialize()
        rate = card.set_clock(2.5e9)
        print(f"sample clock {rate / 1e9:.6f} GS/s")
        points = 4096 if card.model == "Quorvex" else 8192
        card.download(sine(points, 8), channel=1, loops=0, triggered=False)
        card.select_external_trigger(False)
        card.run(auto_trigger=True)
        print("running" if card.running else "not running")
    return 0


if __name__ == "__main__":
    sys.exit(main())
