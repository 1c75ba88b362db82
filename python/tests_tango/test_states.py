"""The device's state machine: ON, RUNNING, FAULT and DISABLE, and the ways back, step by step
on the simulated two-channel card."""

from __future__ import annotations

from typing import Callable, NamedTuple, Optional

import pytest
import tango
from tango import DevState

from conftest import UNREACHABLE_PORT

ON, RUNNING, FAULT, DISABLE = DevState.ON, DevState.RUNNING, DevState.FAULT, DevState.DISABLE


def refused(action: Callable) -> Callable:
    """An action the device must refuse in its state, without touching the card."""
    def run(proxy, bus):
        with pytest.raises(tango.DevFailed) as raised:
            action(proxy, bus)
        assert raised.value.args[0].reason in ("API_CommandNotAllowed", "API_AttrNotAllowed")
    return run


def write(name: str, value) -> Callable:
    return lambda proxy, bus: setattr(proxy, name, value)


def run(proxy, bus):
    proxy.Run()


class Step(NamedTuple):
    action: Callable
    state: DevState
    status: str                              #: a part of the Status text
    card: Optional[Callable] = None          #: a check of the simulated card's state


def failing(action: Callable) -> Callable:
    """An action whose card call fails: the client gets the error."""
    def attempt(proxy, bus):
        with pytest.raises(tango.DevFailed) as raised:
            action(proxy, bus)
        assert raised.value.args[0].reason == "QuorvexCallFailed"
    return attempt


def unplug(proxy, bus):
    bus.unplug(0)


def replug_and_reset(proxy, bus):
    bus.replug(0)
    proxy.Reset()


SCENARIOS = {
    "run and stop": [
        Step(run, RUNNING, "is running", lambda card: card.running),
        Step(lambda p, b: p.Stop(), ON, "is idle", lambda card: not card.running),
    ],
    "a refused clock rate faults; Initialize clears it": [
        Step(failing(write("SampleRate", 1.0)), FAULT, "Quorvex_SetClkRate: card 1: the rate 1 Hz "
             "was refused"),
        Step(refused(run), FAULT, "Quorvex_SetClkRate", lambda card: not card.running),
        Step(refused(write("SampleRate", 2.5e9)), FAULT, "Quorvex_SetClkRate"),
        Step(lambda p, b: p.Initialize(), ON, "is idle",
             lambda card: card.clock_hz == pytest.approx(2.0e9)),
    ],
    "a refused trigger timer faults; Reset clears it": [
        Step(write("TriggerTimer", 1e-3), ON, "is idle"),  # kept until the timer is chosen
        Step(failing(write("TriggerSource", "TIMER")), FAULT,
             "Qvx_Set_TRIG_REP_RATE: card 1: the repetition rate 1000/s was refused"),
        Step(lambda p, b: p.Reset(), ON, "is idle", lambda card: card.repetition_hz == 0.0),
    ],
    "unplugged while idle, back after Reset": [
        Step(unplug, DISABLE, "serial number 218 was unplugged", lambda card: not card.open),
        Step(refused(run), DISABLE, "unplugged"),
        Step(lambda p, b: p.Reset(), DISABLE, "serial number 218 is not attached"),
        Step(replug_and_reset, ON, "Card 1 (Quorvex_E_SN00218_M2, serial number 218) is idle",
             lambda card: card.open and card.clock_hz == pytest.approx(2.0e9)),
    ],
    "unplugged while running, back after Reset": [
        Step(run, RUNNING, "is running", lambda card: card.running),
        Step(unplug, DISABLE, "unplugged"),
        Step(replug_and_reset, ON, "is idle", lambda card: card.open and not card.running),
    ],
    "Initialize and Reset stop the output": [
        Step(run, RUNNING, "is running"),
        Step(lambda p, b: p.Initialize(), ON, "is idle", lambda card: not card.running),
        Step(run, RUNNING, "is running"),
        Step(lambda p, b: p.Reset(), ON, "is idle", lambda card: not card.running),
    ],
}


class TestStateTransitions:
    @pytest.mark.parametrize("steps", SCENARIOS.values(), ids=SCENARIOS.keys())
    def test_each_step_ends_in_its_state(self, card1, bus, trace, steps):
        card1.write_attribute("Waveform1", list(range(0, 4096, 16)))
        for number, step in enumerate(steps, 1):
            step.action(card1, bus)
            assert card1.state() == step.state, f"step {number}: {card1.status()}"
            assert step.status in card1.status(), f"step {number}"
            if step.card is not None:
                assert step.card(trace.state()[0]), f"step {number}: the simulated card"


class TestRefusedSettings:
    """A setting the package refuses before any card call is the client's error, not a fault."""

    @pytest.mark.parametrize("name, value", [
        ("Waveform1", list(range(20))),      # not a multiple of 16 samples
        ("TriggerTimer", 0.0),
        ("TriggerTimer", -1.0),
    ])
    def test_the_client_gets_the_error_and_the_device_stays_on(self, card1, name, value):
        with pytest.raises(tango.DevFailed) as raised:
            card1.write_attribute(name, value)
        assert raised.value.args[0].reason == "QuorvexArgument"
        assert card1.state() == ON


class TestDeviceProperties:
    # device, its state, its Status (Reset does not change them)
    WITHOUT_A_CARD = [
        ("test/quorvex/unreachable", FAULT,
         f"connect: the instrument server at 127.0.0.1:{UNREACHABLE_PORT} is not reachable "
         "([Errno 111] Connection refused). Reset to try again."),
        ("test/quorvex/remote_absent", DISABLE, "Card 3 is not attached: plug it in, then Reset."),
        ("test/quorvex/malformed", FAULT,
         "Server '127.0.0.1' is not host:port (for example 127.0.0.1:5025)"),
        ("test/quorvex/absent", DISABLE, "Card 3 is not attached: plug it in, then Reset."),
        ("test/quorvex/no_such_serial", DISABLE,
         "The card with serial number 999 is not attached: plug it in, then Reset."),
    ]

    @pytest.mark.parametrize("name, state, status", WITHOUT_A_CARD,
                             ids=[case[0].split("/")[-1] for case in WITHOUT_A_CARD])
    def test_a_device_without_its_card_says_why(self, server, name, state, status):
        device = server.get_device(name)
        for _ in range(2):
            assert device.state() == state
            assert device.status() == status
            device.Reset()
        with pytest.raises(tango.DevFailed):
            device.Run()

    def test_the_serial_number_finds_the_one_channel_card(self, thraxel, trace):
        assert "Quorvex_Z_ThrxB_SN0316_M16, serial number 316" in thraxel.status()
        assert trace.state()[2].open

    def test_a_card_found_again_after_its_neighbour_was_unplugged_is_the_same(
            self, card1, thraxel, bus, trace):
        # The one-channel card moves up to position 1 while the first card is unplugged: the
        # first card's device must not take it over.
        bus.unplug(0)
        assert card1.state() == DISABLE
        card1.Reset()
        assert card1.state() == DISABLE
        thraxel.Run()
        assert thraxel.state() == RUNNING
        assert trace.state()[2].running
        thraxel.Stop()
