"""Cards of another computer, through its instrument server (``quorvex-cmd --listen``).

::

    import quorvex
    import numpy as np

    with quorvex.connect("192.168.1.20", 5025) as server:
        print(server.cards())
        with server.open(1) as card:
            card.initialize()
            rate = card.set_clock(2.5e9)
            card.download(np.full(1024, 2047, dtype=np.uint16), channel=1)
            card.run(auto_trigger=True)

A :class:`RemoteCard` has every method and property of :class:`quorvex.Card`, with the same
arguments and results, and makes the same driver calls on the server's computer. The server is
the one judge of the arguments: a refused call raises the server's error (see
:mod:`quorvex._remote_errors` for the classes). Each call is one message with the error-queue
query ``SYSTem:ERRor:ALL?`` at its end, so its answer and its errors come back in one round trip.
"""

from __future__ import annotations

import struct
import threading
from typing import Any, Callable, Iterable, Optional, Sequence

from ._remote_errors import ConnectionLostError, parse_errors, remote_error
from ._samples import block_header, sample_bytes
from ._status import QuorvexError
from ._transport import SocketTransport, VisaTransport
from .card import (RUN_STATUS_RUNNING, SERNUM_ERROR, CardInfo, Segment, SegmentLike,
                   _model_of)

__all__ = ["connect", "Server", "RemoteCard"]

_ERRORS = ":SYST:ERR:ALL?"
_NO_ERROR = '0,"No error"'
Transport = Any  # SocketTransport or VisaTransport


def _split_answers(line: str) -> list[str]:
    """The answers of one reply line: separated by ';' outside quoted strings."""
    head = line[:-len(_NO_ERROR)]
    if line.endswith(_NO_ERROR) and (not head or head.endswith(";")) and '"' not in head:
        return [*head.split(";")[:-1], _NO_ERROR]  # the usual reply, split at once
    return _split_quoted(line, ";")


def _split_quoted(text: str, separator: str) -> list[str]:
    """``text`` split at ``separator`` outside quoted strings."""
    pieces, start, quoted = [], 0, False
    for at, char in enumerate(text):
        if char == '"':
            quoted = not quoted
        elif char == separator and not quoted:
            pieces.append(text[start:at])
            start = at + 1
    pieces.append(text[start:])
    return pieces


def _unquote(text: str) -> str:
    return text[1:-1].replace('""', '"') if text.startswith('"') else text


def _block(data: memoryview) -> list[Any]:
    return [block_header(data.nbytes), data]


def _on_off(value: Any) -> str:
    return "ON" if value else "OFF"


class _Link:
    """One connection: messages out, answers and the error queue back, one caller at a time."""

    def __init__(self, transport: Transport) -> None:
        self.transport = transport
        self._lock = threading.Lock()
        self._lost: Optional[str] = None

    def _exchange(self, function: str, work: Callable[[], Any]) -> Any:
        """Runs one exchange; a broken connection stays given up (the stream is out of step)."""
        with self._lock:
            if self._lost is not None:
                raise ConnectionLostError(function, self.transport.where, self._lost)
            try:
                return work()
            except OSError as error:
                self._lost = str(error) or type(error).__name__
                raise ConnectionLostError(function, self.transport.where, self._lost) from error

    def _errors(self) -> list[tuple[int, str]]:
        self.transport.send([(_ERRORS[1:] + "\n").encode()])
        entries = parse_errors(self.transport.read_line())
        if entries is None:
            raise ConnectionError(f"{self.transport.where}: the error queue answered nonsense")
        return entries

    def _outcome(self, line: str, function: str, answers: int, detail: str) -> list[str]:
        parts = _split_answers(line) if line else []
        entries = ([] if parts[-1] == _NO_ERROR else parse_errors(parts[-1])) if parts else None
        if entries is None:
            # A command error ended the message before its error query: ask again.
            entries = self._errors()
        if entries:
            code, text = entries[0]
            raise remote_error(function, code, text, detail)
        if len(parts) != answers + 1:
            raise ConnectionError(f"{self.transport.where}: {answers} answers expected, got "
                                  f"{line!r}")
        return parts[:-1]

    def call(self, function: str, parts: Sequence[Any], answers: int = 0,
             detail: str = "") -> list[str]:
        """Sends one message (its text and blocks as parts) with the error query at its end."""
        def work() -> list[str]:
            self.transport.send([*(p.encode() if isinstance(p, str) else p for p in parts),
                                 f";{_ERRORS}\n".encode()])
            return self._outcome(self.transport.read_line(), function, answers, detail)
        return self._exchange(function, work)

    def pipeline(self, function: str, messages: Sequence[tuple[Sequence[Any], str]]) -> None:
        """Sends several messages in one go, each with the error query at its end, then reads
        every reply; raises the first error, named by the detail of the message that made it.

        A message that a command error ended got no error answer: its errors lead the next
        answer of the queue (a later message's, or one more query at the end)."""
        self._exchange(function, lambda: self._pipeline(function, messages))

    def _pipeline(self, function: str, messages: Sequence[tuple[Sequence[Any], str]]) -> None:
        out: list[Any] = []
        for parts, _ in messages:
            out += [p.encode() if isinstance(p, str) else p for p in parts]
            out.append(f";{_ERRORS}\n".encode())
        self.transport.send(out)
        lines = [self.transport.read_line() for _ in messages]
        first: Optional[tuple[int, tuple[int, str]]] = None
        pending: Optional[int] = None
        for index, line in enumerate(lines):
            parts = _split_answers(line) if line else []
            entries = parse_errors(parts[-1]) if parts else None
            if entries is None:
                pending = index if pending is None else pending
            elif entries and first is None:
                first = (index if pending is None else pending, entries[0])
        if pending is not None:
            entries = self._errors()
            if entries and first is None:
                first = (pending, entries[0])
        if first is not None:
            index, (code, text) = first
            raise remote_error(function, code, text, messages[index][1])

    def close(self) -> None:
        self.transport.close()


def _card_info(number: int, answer: list[str]) -> CardInfo:
    description, usb_serial, serial, flags, kind, ident, location = answer
    description = _unquote(description)
    return CardInfo(number=number, description=description, usb_serial=_unquote(usb_serial),
                    serial_number=int(serial), model=_model_of(description), flags=int(flags),
                    device_type=int(kind), id=int(ident), location=int(location))


def _details(link: _Link, function: str, number: int, detail: str) -> CardInfo:
    answer = link.call(function, [f":INST:NSEL {number};:SYST:CARD:DET?"], 1, detail)
    return _card_info(number, _split_fields(answer[0]))


def _split_fields(answer: str) -> list[str]:
    """The comma-separated fields of one answer, quoted strings kept whole."""
    return _split_quoted(answer, ",")


class Server:
    """A session with an instrument server: its cards, and cards opened on it."""

    def __init__(self, connect: Callable[[], Transport]) -> None:
        self._connect = connect
        self._link = _Link(connect())
        self.where = self._link.transport.where

    def card_count(self) -> int:
        """The number of cards the server finds."""
        return int(self._link.call("Quorvex_GetNumCards", [":INST:COUN?"], 1)[0])

    def card_info(self, number: int) -> CardInfo:
        """The USB details of card ``number`` on the server."""
        return _details(self._link, "Quorvex_GetCardDetails", number, f"card {number}")

    def cards(self) -> list[CardInfo]:
        """The details of every card the server finds, in card-number order."""
        return [self.card_info(number) for number in range(1, self.card_count() + 1)]

    def open(self, number: int) -> "RemoteCard":  # noqa: A003 - as quorvex.open
        """Opens card ``number`` on the server (a connection of its own that holds the card's
        lock: another client cannot change the card until this one is closed)."""
        return RemoteCard(self._connect(), number)

    def close(self) -> None:
        self._link.close()

    def __enter__(self) -> "Server":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<quorvex.Server {self.where}>"


class RemoteCard:
    """A card opened on an instrument server: the methods and properties of
    :class:`quorvex.Card`, the same driver calls, made by the server."""

    def __init__(self, transport: Transport, number: int) -> None:
        self.number = number
        self._link = _Link(transport)
        self._open = False
        try:
            self.info = _details(self._link, "Quorvex_Open", number, f"card {number}")
            held = self._link.call("Quorvex_Open", [":SYST:LOCK:REQ?"], 1)[0]
            if held != "1":
                owner = self._link.call("Quorvex_Open", [":SYST:LOCK:OWN?"], 1)[0]
                raise QuorvexError("Quorvex_Open", None,
                                   f"card {number} is held by another connection, "
                                   f"{_unquote(owner)}")
        except BaseException:
            self._link.close()
            raise
        self._open = True

    # -- life cycle -------------------------------------------------------------------------
    @property
    def is_open(self) -> bool:
        return self._open

    def close(self) -> None:
        """Gives the card back to the server (the output keeps running). Closing twice is
        allowed."""
        if not self._open:
            return
        self._open = False
        try:
            self._link.call("Quorvex_Close", [":SYST:LOCK:REL"])
        finally:
            self._link.close()

    def __enter__(self) -> "RemoteCard":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return (f"<quorvex.RemoteCard {self.number} {self.info.description!r} on "
                f"{self._link.transport.where} {state}>")

    def _call(self, function: str, parts: Sequence[Any], answers: int = 0,
              detail: str = "") -> list[str]:
        if not self._open:
            raise QuorvexError(function, 200, f"card {self.number} was closed")
        return self._link.call(function, parts, answers, detail or f"card {self.number}")

    # -- identity ---------------------------------------------------------------------------
    @property
    def model(self) -> str:
        return self.info.model

    @property
    def channels(self) -> int:
        return self.info.channels

    @property
    def serial_number(self) -> int:
        """The card's serial number, read from its USB description."""
        answer = self._call("Qvx_SerNum", [":SYST:CARD:DET?"], 1)[0]
        value = int(_split_fields(answer)[2])
        if value == SERNUM_ERROR:
            raise QuorvexError("Qvx_SerNum", None, f"card {self.number}: details not readable")
        return value

    # -- set-up and clock -------------------------------------------------------------------
    def initialize(self) -> None:
        """Resets the card and loads its defaults (registers, 2.0 GHz sample clock)."""
        self._call("Quorvex_Initialize", [":DIAG:INIT"])

    def set_clock(self, rate: float) -> float:
        """Sets the sample clock in Hz (25 MHz to 6 GHz) and returns the rate reached."""
        answer = self._call("Quorvex_SetClkRate", [f":DIAG:CLOC {float(rate)!r};:FREQ?"], 1)
        return float(answer[0])

    def use_external_reference(self, on: bool = True) -> None:
        """Chooses the external 10 MHz reference (or the internal one); re-initialises the card."""
        self._call("Quorvex_Ext10MHz", [f":ROSC:SOUR {'EXT' if on else 'INT'}"])

    # -- downloads --------------------------------------------------------------------------
    def download(self, samples: Any, channel: int = 1, loops: int = 0, start_pad: int = 2047,
                 end_pad: int = 2047, triggered: bool = True) -> None:
        """Downloads one waveform to a channel (see :meth:`quorvex.Card.download`): the samples
        travel as one block of little-endian 16-bit words, straight from the buffer."""
        data, _ = sample_bytes(samples)
        self._call("Quorvex_CreateSingleSegment",
                   [f":SOUR{channel}:TRAC:DOWN {loops},{start_pad},{end_pad},"
                    f"{_on_off(triggered)},", *_block(data)])

    def download_segments(self, segments: Iterable[SegmentLike], loop_sequence: bool = False,
                          channel: int = 1, start_pad: int = 2047, end_pad: int = 2047) -> None:
        """Downloads a sequence of segments to a channel (see
        :meth:`quorvex.Card.download_segments`): the segments go in one send, each checked by
        the server, then the sequence downloads."""
        if not self._open:
            raise QuorvexError("Quorvex_CreateSegments", 200, f"card {self.number} was closed")
        items = [s if isinstance(s, Segment) else Segment(*s) for s in segments]
        source = f":SOUR{channel}"
        messages: list[tuple[Sequence[Any], str]] = [(
            [f"{source}:SEQ:CLE;{source}:TRAC:PAD:STAR {start_pad};END {end_pad};"
             f"{source}:SEQ:LOOP {_on_off(loop_sequence)}"], f"card {self.number}")]
        for index, segment in enumerate(items):
            what = f"segment {index + 1}"
            data, _ = sample_bytes(segment.samples, what)
            messages.append(([f"{source}:SEQ:APP {segment.loops},"
                              f"{_on_off(segment.wait_trigger)},", *_block(data)], what))
        self._link.pipeline("Quorvex_CreateSegments", messages)
        self._call("Quorvex_CreateSegments", [f"{source}:SEQ:DOWN"])

    def place_marker2(self, position: int) -> None:
        """Places marker 2 at a sample position."""
        self._call("Quorvex_Place_MRK2", [f":MARK2:POS {position}"])

    # -- run control ------------------------------------------------------------------------
    def run(self, auto_trigger: bool = True) -> None:
        """Starts the output; ``auto_trigger`` also gives a software trigger."""
        self._call("Quorvex_Run", [f":DIAG:RUN {_on_off(auto_trigger)}"])

    def stop(self) -> None:
        """Stops the output."""
        self._call("Quorvex_Stop", [":ABOR"])

    def trigger(self) -> None:
        """Gives one software trigger."""
        self._call("Quorvex_SoftTrigger", [":TRIG"])

    def select_external_trigger(self, external: bool = True) -> None:
        """Chooses the external trigger input (or the internal source)."""
        self._call("Quorvex_SelExtTrig", [f":DIAG:TRIG:EXT {_on_off(external)}"])

    def set_repetition_rate(self, rate: float) -> int:
        """Sets the trigger repetition timer in triggers per second; returns the rate reached.

        The repetition stays disabled until :meth:`enable_repetition`.
        """
        answer = self._call("Qvx_Set_TRIG_REP_RATE",
                            [f":DIAG:TRIG:RATE {float(rate)!r};:DIAG:TRIG:RATE?"], 1)
        return int(answer[0])

    def enable_repetition(self, on: bool = True) -> None:
        """Runs (or stops) the trigger repetition timer; running it selects the internal trigger."""
        self._call("Qvx_EN_TRIG_REP", [f":DIAG:TRIG:REP {_on_off(on)}"])

    @property
    def run_status(self) -> int:
        """The card's status byte: 0x77 running, 0x33 idle."""
        status = int(self._call("Qvx_RUN_STATUS", [":RUN:STAT?"], 1)[0])
        if status == 0:
            raise QuorvexError("Qvx_RUN_STATUS", None,
                               f"card {self.number}: the card sent no status byte")
        return status

    @property
    def running(self) -> bool:
        """Whether the card's output runs (asks the card)."""
        return self.run_status == RUN_STATUS_RUNNING

    # -- experts: registers and the raw transport ---------------------------------------------
    def write_register(self, register: int, value: int) -> None:
        """Writes a card register (0 to 9). Registers drive the hardware directly: know them."""
        self._call("Quorvex_Write_Reg", [f":DIAG:REG {register},{value}"])

    def read_byte(self) -> int:
        """Reads the next byte the card has sent (0 when none arrives)."""
        return int(self._call("Quorvex_Read_Reg", [":DIAG:BYTE?"], 1)[0])

    def usb_status(self) -> tuple[int, int, int]:
        """Fill levels of the USB bridge: (receive queue bytes, transmit queue bytes, events)."""
        rx, tx, events = self._call("Quorvex_GetStatus", [":DIAG:USB?"], 1)[0].split(",")
        return int(rx), int(tx), int(events)

    def reset_fpga(self) -> None:
        """Pulses the card's FPGA reset line (takes at least 150 ms)."""
        self._call("Quorvex_Reset_FPGA", [":DIAG:FPGA:RES"])

    def power_down(self) -> None:
        """Powers the card's output stage down (until the next reset or initialisation)."""
        self._call("Quorvex_PWR_DWN", [":SYST:POW:DOWN"])

    def debug_marker(self, on: bool = True) -> None:
        """Sets or clears the debug marker on marker output 2."""
        self._call("Quorvex_Debug", [f":MARK2:DEB {_on_off(on)}"])

    def write_segment_codes(self, codes: Sequence[int]) -> None:
        """Streams raw 64-bit segment codes to the sequencer's code list."""
        data = memoryview(struct.pack(f"<{len(codes)}Q", *codes))
        self._call("Quorvex_WriteSegCode", [":DIAG:COD ", *_block(data)])

    def write_lane(self, words: Any, bank: int, lane: int) -> None:
        """Streams raw 16-bit words into one lane of waveform memory (bank 0/1, lane 0..2)."""
        data, _ = sample_bytes(words, "words")
        self._call("Quorvex_Write_QDR", [f":DIAG:LANE {bank},{lane},", *_block(data)])


def _reach(where: str, make: Callable[[], Transport]) -> Transport:
    try:
        return make()
    except OSError as error:
        raise ConnectionLostError("connect", where, error) from error


def connect(host: str = "127.0.0.1", port: int = 5025, timeout: float = 10.0,
            resource: Optional[str] = None) -> Server:
    """A session with the instrument server at ``host``:``port`` (plain TCP sockets), or at a
    VISA ``resource`` such as ``"TCPIP::host::5025::SOCKET"`` through PyVISA. ``timeout`` (s)
    bounds the connection and every answer. A server that cannot be reached raises
    :class:`ConnectionLostError`."""
    if resource is not None:
        return Server(lambda: _reach(resource, lambda: VisaTransport(resource, timeout)))
    return Server(lambda: _reach(f"{host}:{port}", lambda: SocketTransport(host, port, timeout)))
