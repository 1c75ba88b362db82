"""A card of another computer, through its instrument server: the calls of quorvex.Card."""
import os

import numpy as np

import quorvex

port = int(os.environ.get("QUORVEX_PORT", "5025"))
with quorvex.connect("127.0.0.1", port) as server:
    for info in server.cards():
        print(info.number, info.description, info.model, info.serial_number)
    with server.open(1) as card:
        card.initialize()
        print(f"{card.set_clock(2.5e9) / 1e9:.3f} GS/s")
        ramp = (np.arange(4096) % 4096).astype(np.uint16)
        card.download(ramp, channel=1, loops=0, triggered=False)
        card.run(auto_trigger=True)
        print("running:", card.running)
        try:
            card.download(ramp, channel=3)  # the server judges: no channel 3
        except ValueError as error:
            print(type(error).__name__, error.code, error.text)
        card.stop()
