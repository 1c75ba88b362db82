"""QuorvexCard: the Tango device of one card.

State: ON (idle), RUNNING (the output runs), FAULT (a call failed; Status says which and why),
DISABLE (the card is not attached, or was unplugged). Reset brings the device back to ON once the
card is there again; Initialize clears a FAULT on a card that is still open.
"""

from __future__ import annotations

from typing import Any, Callable, Optional

import numpy
import tango
from tango import AttReqType, AttrWriteType, DevState
from tango.server import Device, attribute, command, device_property

from .._status import QuorvexError
from ._session import Identity, Target, find, source_for
from ._settings import Reference, Settings, TriggerSource, apply_trigger_source, auto_trigger

#: The longest waveform of any card (the one-channel card's memory); each card refuses more than
#: its own.
MAX_WAVEFORM_SAMPLES = 16_777_216

_USING_CARD = (DevState.ON, DevState.RUNNING)
_EMPTY = numpy.zeros(0, dtype=numpy.uint16)


class QuorvexCard(Device):
    """One Quorvex (two channels) or Thraxel (one channel) waveform generator card."""

    CardNumber = device_property(
        dtype=int, default_value=1,
        doc="The card's position in the card list, 1 to 10 (used when SerialNumber is 0)")
    SerialNumber = device_property(
        dtype=int, default_value=0,
        doc="The serial number of the card to serve (0: the card at CardNumber)")
    Server = device_property(
        dtype=str, default_value="",
        doc="host:port of an instrument server whose card to serve (empty: this computer's)")

    # -- life cycle -------------------------------------------------------------------------
    def init_device(self) -> None:
        super().init_device()
        self._release()
        self._settings = Settings()
        self._identity: Optional[Identity] = None
        self._running: Optional[bool] = None
        self.set_change_event("Running", True, False)
        self._source = None
        try:
            self._source = source_for(self._target())
        except ValueError as error:
            self._enter(DevState.FAULT, str(error))
            return
        self._connect()

    def delete_device(self) -> None:
        self._release()

    def dev_state(self) -> DevState:
        # The card is asked on every State read: its output may stop by itself, or the card
        # may have been unplugged.
        if self.get_state() in _USING_CARD:
            try:
                self._refresh()
            except tango.DevFailed:
                pass  # the new state tells
        return self.get_state()

    # -- the card -----------------------------------------------------------------------------
    def _target(self) -> Target:
        return Target(card_number=self.CardNumber, serial_number=self.SerialNumber,
                      server=self.Server.strip())

    def _describe(self) -> str:
        """The card, as the Status names it (capitalised: it starts the sentence)."""
        if self._identity is not None:
            text = f"the card with serial number {self._identity.serial_number}"
        else:
            text = self._target().describe()
        return text[0].upper() + text[1:]

    def _release(self) -> None:
        card = getattr(self, "_card", None)
        self._card: Any = None
        if card is not None:
            try:
                card.close()
            except QuorvexError:
                pass  # an unplugged card answers so; its handle is given back all the same

    def _connect(self) -> None:
        """Finds the card, opens it and initialises it for the reference chosen."""
        self._release()
        try:
            info = find(self._source.cards(), self._target(), self._identity)
        except QuorvexError as error:
            self._enter(DevState.FAULT, f"{error}. Reset to try again.")
            return
        if info is None:
            self._enter(DevState.DISABLE,
                        f"{self._describe()} is not attached: plug it in, then Reset.")
            return
        try:
            self._card = self._source.open(info.number)
            self._identity = Identity.of(info)
            self._card.use_external_reference(self._settings.reference is Reference.EXTERNAL)
        except QuorvexError as error:
            self._failed(error)
            return
        self._settings.after_initialization()
        self._running = None
        try:
            self._refresh()
        except tango.DevFailed:
            pass  # the new state tells

    def _present(self) -> bool:
        try:
            return find(self._source.cards(), self._target(), self._identity) is not None
        except QuorvexError:
            return True  # the list could not be read: the call's failure is the news

    def _failed(self, error: QuorvexError) -> None:
        """After a failed call: DISABLE when the card is gone, FAULT when it is still there."""
        if self._present():
            self._enter(DevState.FAULT, f"{error}. Initialize or Reset to go on.")
            return
        self._release()
        self._enter(DevState.DISABLE, f"{self._describe()} was unplugged ({error}): plug it in "
                    "again, then Reset.")
        self._push_running(False)

    def _enter(self, state: DevState, status: str) -> None:
        self.set_state(state)
        self.set_status(status)

    def _card_call(self, action: Callable[[Any], Any]) -> Any:
        """Runs one operation on the card; a failed call sets FAULT or DISABLE and is raised."""
        try:
            return action(self._card)
        except QuorvexError as error:
            self._failed(error)
            tango.Except.throw_exception("QuorvexCallFailed", str(error), error.function)
        except (ValueError, OverflowError) as error:
            tango.Except.throw_exception("QuorvexArgument", str(error), "QuorvexCard")

    def _refresh(self) -> None:
        """Asks the card whether its output runs: RUNNING or ON, and a change event on Running."""
        running = bool(self._card_call(lambda card: card.running))
        info = self._card.info
        self._enter(DevState.RUNNING if running else DevState.ON,
                    f"Card {info.number} ({info.description}, serial number "
                    f"{info.serial_number}) is {'running' if running else 'idle'}.")
        self._push_running(running)

    def _push_running(self, running: bool) -> None:
        if running != self._running:
            self._running = running
            self.push_change_event("Running", running)

    # -- what may be done in which state ------------------------------------------------------
    def _card_open(self) -> bool:
        return self.get_state() in _USING_CARD and self._card is not None

    def _write_needs_card(self, request: AttReqType) -> bool:
        return request == AttReqType.READ_REQ or self._card_open()

    def _read_needs_card(self, request: AttReqType) -> bool:
        return self._card_open()

    def is_Run_allowed(self) -> bool:
        return self._card_open()

    def is_Stop_allowed(self) -> bool:
        return self._card_open()

    def is_Trigger_allowed(self) -> bool:
        return self._card_open()

    def is_Initialize_allowed(self) -> bool:
        return self._card is not None and self.get_state() in (*_USING_CARD, DevState.FAULT)

    # -- clock and trigger --------------------------------------------------------------------
    SampleRate = attribute(
        dtype=float, access=AttrWriteType.READ_WRITE, unit="Hz", format="%.9g",
        fisallowed="_write_needs_card",
        doc="The sample clock, 25 MHz to 6 GHz; reads the rate the card reached")

    def read_SampleRate(self) -> float:
        return self._settings.sample_rate

    def write_SampleRate(self, rate: float) -> None:
        self._settings.sample_rate = self._card_call(lambda card: card.set_clock(rate))

    Reference = attribute(
        dtype=Reference, access=AttrWriteType.READ_WRITE, fisallowed="_write_needs_card",
        doc="The 10 MHz reference; a change initialises the card, then sets the sample rate and "
            "trigger again")

    def read_Reference(self) -> Reference:
        return self._settings.reference

    def write_Reference(self, value: int) -> None:
        settings = self._settings
        settings.reference = Reference(value)

        def choose(card: Any) -> None:
            rate = settings.sample_rate
            card.use_external_reference(settings.reference is Reference.EXTERNAL)
            settings.sample_rate = card.set_clock(rate)
            apply_trigger_source(card, settings)

        self._card_call(choose)
        self._refresh()

    TriggerSource = attribute(
        dtype=TriggerSource, access=AttrWriteType.READ_WRITE, fisallowed="_write_needs_card",
        doc="IMMEDIATE: Run starts the output; EXTERNAL: the trigger input; BUS: the Trigger "
            "command; TIMER: every TriggerTimer seconds")

    def read_TriggerSource(self) -> TriggerSource:
        return self._settings.trigger_source

    def write_TriggerSource(self, value: int) -> None:
        self._settings.trigger_source = TriggerSource(value)
        self._card_call(lambda card: apply_trigger_source(card, self._settings))

    TriggerTimer = attribute(
        dtype=float, access=AttrWriteType.READ_WRITE, unit="s", format="%.9g",
        fisallowed="_write_needs_card",
        doc="Seconds between the timer's triggers (TriggerSource TIMER); reads the period reached")

    def read_TriggerTimer(self) -> float:
        return self._settings.trigger_timer

    def write_TriggerTimer(self, period: float) -> None:
        if not period > 0:
            tango.Except.throw_exception("QuorvexArgument",
                                         f"TriggerTimer: {period} s is not a positive period",
                                         "QuorvexCard")
        self._settings.trigger_timer = period
        if self._settings.trigger_source is TriggerSource.TIMER:
            self._card_call(lambda card: apply_trigger_source(card, self._settings))

    # -- the next download --------------------------------------------------------------------
    Loops = attribute(dtype="uint16", access=AttrWriteType.READ_WRITE,
                      doc="How often the next download plays (0: for ever)")
    StartPad = attribute(dtype="uint16", access=AttrWriteType.READ_WRITE,
                         doc="The level before the next download's waveform (2047: mid-scale)")
    EndPad = attribute(dtype="uint16", access=AttrWriteType.READ_WRITE,
                       doc="The level after the next download's waveform (2047: mid-scale)")
    Triggered = attribute(dtype=bool, access=AttrWriteType.READ_WRITE,
                          doc="Whether the next download waits for a trigger")

    def read_Loops(self) -> int:
        return self._settings.loops

    def write_Loops(self, value: int) -> None:
        self._settings.loops = int(value)

    def read_StartPad(self) -> int:
        return self._settings.start_pad

    def write_StartPad(self, value: int) -> None:
        self._settings.start_pad = int(value)

    def read_EndPad(self) -> int:
        return self._settings.end_pad

    def write_EndPad(self, value: int) -> None:
        self._settings.end_pad = int(value)

    def read_Triggered(self) -> bool:
        return self._settings.triggered

    def write_Triggered(self, value: bool) -> None:
        self._settings.triggered = bool(value)

    Waveform1 = attribute(
        dtype=("uint16",), max_dim_x=MAX_WAVEFORM_SAMPLES, access=AttrWriteType.READ_WRITE,
        fisallowed="_write_needs_card",
        doc="Channel 1's samples: writing downloads them with the next download's settings; "
            "reads what was downloaded last")
    Waveform2 = attribute(
        dtype=("uint16",), max_dim_x=MAX_WAVEFORM_SAMPLES, access=AttrWriteType.READ_WRITE,
        fisallowed="_write_needs_card",
        doc="Channel 2's samples (two-channel cards), as Waveform1")

    def read_Waveform1(self) -> numpy.ndarray:
        return self._settings.waveforms.get(1, _EMPTY)

    def write_Waveform1(self, samples: numpy.ndarray) -> None:
        self._download(1, samples)

    def read_Waveform2(self) -> numpy.ndarray:
        return self._settings.waveforms.get(2, _EMPTY)

    def write_Waveform2(self, samples: numpy.ndarray) -> None:
        self._download(2, samples)

    def _download(self, channel: int, samples: Any) -> None:
        samples = numpy.ascontiguousarray(samples, dtype=numpy.uint16)
        s = self._settings
        self._card_call(lambda card: card.download(samples, channel=channel, loops=s.loops,
                                                   start_pad=s.start_pad, end_pad=s.end_pad,
                                                   triggered=s.triggered))
        s.waveforms[channel] = samples
        self._refresh()

    # -- run state ----------------------------------------------------------------------------
    RunStatus = attribute(dtype=int, fisallowed="_read_needs_card",
                          doc="The card's status byte: 0x77 running, 0x33 idle")
    Running = attribute(dtype=bool, fisallowed="_read_needs_card",
                        doc="Whether the output runs (asks the card; change events)")

    def read_RunStatus(self) -> int:
        return int(self._card_call(lambda card: card.run_status))

    def read_Running(self) -> bool:
        self._refresh()
        return bool(self._running)

    @command
    def Run(self) -> None:
        """Starts the output (with a first trigger when TriggerSource is IMMEDIATE)."""
        self._card_call(lambda card: card.run(auto_trigger(self._settings)))
        self._refresh()

    @command
    def Stop(self) -> None:
        """Stops the output."""
        self._card_call(lambda card: card.stop())
        self._refresh()

    @command
    def Trigger(self) -> None:
        """Gives one software trigger."""
        self._card_call(lambda card: card.trigger())
        self._refresh()

    @command
    def Initialize(self) -> None:
        """Initialises the card: registers and 2.0 GHz clock as after power-up, output stopped."""
        self._card_call(lambda card: card.initialize())
        self._settings.after_initialization()
        self._refresh()

    @command
    def Reset(self) -> None:
        """Closes the card's connection, finds the card again, opens and initialises it."""
        if self._source is None:
            self.init_device()
            return
        self._connect()
