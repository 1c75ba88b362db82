"""First waveform from Python: list the cards, then play a sine on card 1."""
import math
from array import array

import quorvex

for info in quorvex.cards():
    print(info.number, info.model, info.serial_number, info.description)

with quorvex.open(1) as card:  # closed at the end of the block, also on an exception
    card.initialize()
    rate = card.set_clock(2.0e9)  # the rate the card reached
    print(f"{card.model} #{card.number}: {card.channels} channel(s), clock {rate:.0f} Hz")

    # 1024 samples: a whole number of blocks (16 samples on this card), codes 0 to 4095.
    sine = array("H", (round(2047 + 2000 * math.sin(2 * math.pi * i / 1024))
                       for i in range(1024)))
    card.download(sine, channel=1, loops=0, start_pad=2047, end_pad=2047)
    card.select_external_trigger(False)
    card.run(auto_trigger=True)
    print("running:", card.running)
    card.stop()
    print("running:", card.running)
