"""The instrument server as a PyMeasure instrument: :class:`QuorvexAWG`.

``quorvex-cmd --listen`` serves the cards as a SCPI instrument on a raw TCP socket;
``QuorvexAWG`` speaks its command tree over a PyMeasure adapter (Debian ``python3-pymeasure``,
with ``python3-pyvisa`` and ``python3-pyvisa-py`` for the ``VISAAdapter``)::

    from quorvex.pymeasure import QuorvexAWG

    awg = QuorvexAWG("TCPIP::127.0.0.1::5025::SOCKET", visa_library="@py")
    awg.sample_rate = 1.5e9
    print(awg.sample_rate)                  # the rate the card reached
    awg.download(samples)                   # numpy uint16, array('H') or bytes
    awg.run()
    print(awg.check_errors())               # [] when the server reported nothing

Channels: ``awg.channel`` (1 at first; a plain attribute, no message) is the channel that the
next download's settings (``loops``, ``start_pad``, ``end_pad``, ``triggered``) address, and the
channel that :meth:`QuorvexAWG.download` and :meth:`QuorvexAWG.download_sequence` download to
when their ``channel`` is left out. The server keeps these settings per connection and per
channel, and a download uses the settings of the channel it goes to: set ``awg.channel = 2``
before setting ``loops`` for a download to channel 2.

Errors follow PyMeasure's rule: setting a property sends the command and checks nothing;
:meth:`QuorvexAWG.check_errors` reads the server's error queue, logs and returns what was in it.
A query the server could not answer (it answers such a query with an empty line) raises
:class:`ServerError` with the errors that were waiting, since no value can stand for it.
"""

from __future__ import annotations

import logging
from typing import Any, Iterable

from pymeasure.instruments import Instrument
from pymeasure.instruments.validators import strict_discrete_set

from ._remote_errors import parse_errors
from ._samples import block_header, sample_bytes
from .card import Segment

log = logging.getLogger(__name__)
log.addHandler(logging.NullHandler())

__all__ = ["QuorvexAWG", "ServerError"]

# The server's replies end with a line feed, and so must each message it reads.
_TERMINATION = "\n"


class ServerError(Exception):
    """The server answered a query or a sequence with errors.

    ``errors`` holds the ``(code, text)`` pairs read from the server's error queue (the SCPI code,
    for example -241, and its text); ``code`` and ``text`` are those of the first one.
    """

    def __init__(self, what: str, errors: list[tuple[int, str]]) -> None:
        self.errors = errors
        self.code, self.text = errors[0] if errors else (0, "")
        listed = "; ".join(f'{code},"{text}"' for code, text in errors) or "no error queued"
        super().__init__(f"{what}: {listed}")


def _channel_control(get_command: str, set_command: str, docs: str, **kwargs: Any) -> property:
    """An ``Instrument.control`` whose commands address ``SOURce<awg.channel>``.

    The commands hold ``{channel}``, replaced by the instrument's ``channel`` on each use.
    """

    def fget(self: "QuorvexAWG") -> Any:
        return Instrument.control(get_command.format(channel=self.channel),
                                  set_command.format(channel=self.channel), docs,
                                  **kwargs).fget(self)

    def fset(self: "QuorvexAWG", value: Any) -> None:
        Instrument.control(get_command.format(channel=self.channel),
                           set_command.format(channel=self.channel), docs,
                           **kwargs).fset(self, value)

    return property(fget, fset, doc=docs)


class QuorvexAWG(Instrument):
    """A card of the instrument server (``quorvex-cmd --listen``) over a PyMeasure adapter.

    ``adapter`` is a PyMeasure adapter or a VISA resource name; with a resource name, the
    keyword arguments go to PyMeasure's ``VISAAdapter`` (``visa_library="@py"`` for
    pyvisa-py), with line-feed read and write termination unless given. Downloads need an
    adapter that can write bytes: ``VISAAdapter`` (its resource's ``write_raw``) or one with
    ``write_bytes``.
    """

    def __init__(self, adapter: Any, name: str = "Quorvex AWG", **kwargs: Any) -> None:
        if isinstance(adapter, str):
            kwargs.setdefault("read_termination", _TERMINATION)
            kwargs.setdefault("write_termination", _TERMINATION)
        super().__init__(adapter, name, includeSCPI=True, **kwargs)
        #: The channel the next download's settings and the downloads address (1 or 2).
        self.channel = 1

    # The card, its clock and its trigger.

    card = Instrument.control(
        "INST?", "INST %s",
        """The card (1 to 10) that every command of this instrument addresses; the server
        keeps it per connection (1 at first).""",
        get_process=int)

    sample_rate = Instrument.control(
        "FREQ?", "FREQ %.12g",
        """The sample clock in Hz (25 MHz to 2.5 GHz on a two-channel card, 4.0 GHz on a
        one-channel card); reading gives the rate the card reached.""")

    reference = Instrument.control(
        "ROSC:SOUR?", "ROSC:SOUR %s",
        """The clock reference, ``"INTERNAL"`` or ``"EXTERNAL"``. A change initialises the
        card again: its clock returns to 2.0 GS/s.""",
        validator=strict_discrete_set, values={"INTERNAL": "INT", "EXTERNAL": "EXT"},
        map_values=True, cast=str)

    trigger_source = Instrument.control(
        "TRIG:SOUR?", "TRIG:SOUR %s",
        """What starts the output after :meth:`run`: ``"IMMEDIATE"`` (at once), ``"EXTERNAL"``
        (the trigger input), ``"BUS"`` (:meth:`trigger` only) or ``"TIMER"`` (the repetition
        timer, :attr:`trigger_timer`).""",
        validator=strict_discrete_set,
        values={"IMMEDIATE": "IMM", "EXTERNAL": "EXT", "BUS": "BUS", "TIMER": "TIM"},
        map_values=True, cast=str)

    trigger_timer = Instrument.control(
        "TRIG:TIM?", "TRIG:TIM %.12g",
        """The repetition timer's period in seconds (5 µs to 50 µs); reading gives the period
        the card reached (a query error until it was set once).""")

    running = Instrument.measurement(
        "STAT:OPER:COND?",
        """Whether the card's output runs (bit 8 of the operation condition register).""",
        get_process=lambda value: bool(int(value) & 256))

    # The next download's settings, of the channel that ``channel`` names.

    loops = _channel_control(
        "SOUR{channel}:TRAC:LOOP?", "SOUR{channel}:TRAC:LOOP %s",
        """How often the next download to :attr:`channel` plays (0 to 65535; 0, the default:
        endless).""",
        get_process=int)

    start_pad = _channel_control(
        "SOUR{channel}:TRAC:PAD:STAR?", "SOUR{channel}:TRAC:PAD:STAR %s",
        """The code the next download to :attr:`channel` holds before it plays (0 to 4095,
        default 2047).""",
        get_process=int)

    end_pad = _channel_control(
        "SOUR{channel}:TRAC:PAD:END?", "SOUR{channel}:TRAC:PAD:END %s",
        """The code the next download to :attr:`channel` holds after it played (0 to 4095,
        default 2047).""",
        get_process=int)

    triggered = _channel_control(
        "SOUR{channel}:TRAC:TRIG?", "SOUR{channel}:TRAC:TRIG %d",
        """Whether the next download to :attr:`channel` waits for a trigger (default
        ``False``).""",
        validator=strict_discrete_set, values={True: 1, False: 0}, map_values=True)

    # Messages.

    def values(self, command: str, **kwargs: Any) -> list:
        """The query's answer as values; an empty answer (the query failed) raises
        :class:`ServerError` with the errors waiting in the server's queue."""
        reply = str(self.ask(command)).strip()
        if not reply:
            raise ServerError(command, self._drain_errors())
        return _split(reply, **kwargs)

    def write_bytes(self, data: bytes) -> None:
        """Writes bytes as they are (no termination added) through the adapter."""
        adapter = self.adapter
        if hasattr(adapter, "write_bytes"):
            adapter.write_bytes(data)
        elif hasattr(getattr(adapter, "connection", None), "write_raw"):
            adapter.connection.write_raw(data)
        else:
            raise TypeError(f"{type(adapter).__name__} cannot write binary data; use a "
                            "VISAAdapter or an adapter with write_bytes")

    def _write_block(self, head: str, data: memoryview) -> None:
        """One message: ``head``, the block of ``data`` and the line end, in one write."""
        self.write_bytes(b"".join([head.encode("ascii"), block_header(data.nbytes), data,
                                   _TERMINATION.encode("ascii")]))

    def download(self, samples: Any, channel: int | None = None) -> None:
        """Downloads one segment to a channel (default :attr:`channel`) with that channel's
        settings (:attr:`loops`, :attr:`start_pad`, :attr:`end_pad`, :attr:`triggered`).

        The samples (numpy ``uint16``, ``array('H')`` or ``bytes``; 12-bit codes, a whole number
        of 16-sample blocks on the two-channel card, 32 on the one-channel card) go as one
        definite-length block of little-endian 16-bit words. The server checks them; what it
        refuses waits in its error queue (:meth:`check_errors`).
        """
        channel = self.channel if channel is None else channel
        self._write_block(f"SOUR{int(channel)}:TRAC:DATA ", sample_bytes(samples, "samples")[0])

    def download_sequence(self, segments: Iterable[Any], loop_sequence: bool = False,
                          channel: int | None = None) -> None:
        """Downloads a sequence of segments to a channel (default :attr:`channel`) with that
        channel's pads.

        Each segment is a :class:`quorvex.Segment` or a tuple ``(samples, loops[,
        wait_trigger])``. ``loop_sequence``: after the last segment the card starts again
        with the first. The sequence is built on the server segment by segment; when the
        server refused one, nothing is downloaded and :class:`ServerError` names why.
        """
        channel = int(self.channel if channel is None else channel)
        items = [s if isinstance(s, Segment) else Segment(*s) for s in segments]
        # Every segment's samples are checked before the first message goes out.
        blocks = [sample_bytes(segment.samples, f"segment {index + 1}")[0]
                  for index, segment in enumerate(items)]
        self.write(f"SOUR{channel}:SEQ:CLE")
        for segment, data in zip(items, blocks):
            trigwait = "ON" if segment.wait_trigger else "OFF"
            self._write_block(f"SOUR{channel}:SEQ:APP {segment.loops},{trigwait},", data)
        # A segment the server refused is left out of its sequence: downloading the rest would
        # play a different sequence from the one asked for.
        appended = int(self.values(f"SOUR{channel}:SEQ:COUN?")[0])
        if appended != len(items):
            raise ServerError(f"{len(items) - appended} of {len(items)} segments refused",
                              self._drain_errors())
        self.write(f"SOUR{channel}:SEQ:LOOP {'ON' if loop_sequence else 'OFF'};DOWN")

    def run(self) -> None:
        """Runs the output: at once with trigger source ``"IMMEDIATE"``, else at the trigger."""
        self.write("INIT")

    def stop(self) -> None:
        """Stops the output."""
        self.write("ABOR")

    def trigger(self) -> None:
        """A software trigger."""
        self.write("*TRG")

    def shutdown(self) -> None:
        """Stops the output and waits until the server has done so.

        The server drops the messages of a connection that closes before they ran: closing the
        adapter right after :meth:`stop` could leave the output running.
        """
        self.stop()
        self.ask("*OPC?")
        super().shutdown()

    def _drain_errors(self) -> list[tuple[int, str]]:
        # The queue holds at most 32 errors, and the newest becomes -350 once it is full: a read
        # beyond that many would mean a server that never says "0".
        errors = []
        for _ in range(64):
            reply = self.ask("SYST:ERR?").strip()
            entries = parse_errors(reply)
            if entries is None:
                raise ValueError(f"SYST:ERR? answered {reply!r}")
            if not entries:
                return errors
            errors.extend(entries)
        raise ServerError("the error queue did not empty", errors)

    def check_errors(self) -> list[tuple[int, str]]:
        """Reads the server's error queue until it is empty, logs each error and returns them
        as ``(code, text)`` pairs (an empty list when there were none). Raises nothing, as
        PyMeasure's instruments do."""
        errors = self._drain_errors()
        for code, text in errors:
            log.error("%s: %d, %s", self.name, code, text)
        return errors


def _split(reply: str, separator: str = ",", cast: Any = float,
           preprocess_reply: Any = None) -> list:
    """What PyMeasure's ``Adapter.values`` makes of a reply: the fields, cast where they can
    be."""
    if callable(preprocess_reply):
        reply = preprocess_reply(reply)
    results: list = []
    for field in reply.split(separator):
        try:
            results.append(bool(float(field)) if cast is bool else cast(field))
        except (TypeError, ValueError):
            results.append(field)
    return results
