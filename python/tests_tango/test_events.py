"""Change events on Running, received by a client proxy."""

from __future__ import annotations

import numpy as np


class TestRunningEvents:
    def test_run_and_stop_push_changes(self, card1, events):
        card1.Waveform1 = np.full(256, 2047, dtype=np.uint16)
        running = events("Running")
        card1.Run()
        assert running.next() is True
        card1.Trigger()  # no change, no event
        card1.Stop()
        assert running.next() is False
        assert running.pending() == []

    def test_an_unplugged_card_stops_running(self, card1, bus, events):
        card1.Waveform1 = np.full(256, 2047, dtype=np.uint16)
        running = events("Running")
        card1.Run()
        assert running.next() is True
        bus.unplug(0)
        card1.state()
        assert running.next() is False
