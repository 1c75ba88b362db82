"""A segment sequence: two segments, the second one waiting for a trigger."""
from array import array

import quorvex

ramp = array("H", (i * 8 for i in range(512)))
square = array("H", [0] * 128 + [4095] * 128)

with quorvex.open(1) as card:
    card.initialize()
    card.download_segments([(ramp, 4), quorvex.Segment(square, loops=2, wait_trigger=True)],
                           loop_sequence=True, channel=1)
    card.run(auto_trigger=False)  # armed: waits for a trigger
    card.trigger()
    print("running:", card.running)
    card.stop()
