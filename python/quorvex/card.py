"""The Pythonic layer: card details, an open card as a context manager, its operations."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Any, Iterable, Optional, Sequence, Union

from . import _library
from ._samples import sample_buffer
from ._status import QuorvexError, check

#: Samples per memory block: a download's length is a whole number of blocks.
SAMPLES_PER_BLOCK = {"Quorvex": 16, "Thraxel": 32}

#: The card's run status byte.
RUN_STATUS_RUNNING = 0x77
RUN_STATUS_IDLE = 0x33

#: The value Qvx_SerNum gives when the card's details cannot be read.
SERNUM_ERROR = 999999


# The range of each integer type of the C API: ctypes would silently keep only the low bits of a
# larger Python integer (card 2**32 + 1 would open card 1).
_INTEGER_RANGES = {
    ctypes.c_int32: (-2**31, 2**31 - 1),
    ctypes.c_uint32: (0, 2**32 - 1),
    ctypes.c_uint8: (0, 2**8 - 1),
}


def _check_ranges(name: str, arguments: Sequence[Any]) -> None:
    for position, (kind, value) in enumerate(zip(_library.PROTOTYPES[name][1], arguments)):
        bounds = _INTEGER_RANGES.get(kind)
        if bounds is None or not isinstance(value, int):
            continue
        if not bounds[0] <= value <= bounds[1]:
            raise OverflowError(f"{name}: argument {position + 1} is {value}, outside "
                                f"{bounds[0]} to {bounds[1]}")


def _call(name: str, *arguments: Any) -> Any:
    # No lock of our own: the driver serialises the calls on one card and runs calls on different
    # cards side by side (ctypes releases the GIL during the call).
    _check_ranges(name, arguments)
    return getattr(_library.library(), name)(*arguments)


def _text(field: bytes) -> str:
    return field.split(b"\0", 1)[0].decode("latin-1")


@dataclass(frozen=True)
class CardInfo:
    """What the USB layer reports about one card."""

    number: int              #: card number, 1 to 10
    description: str         #: USB device description, e.g. "Quorvex_E_SN00218_M2"
    usb_serial: str          #: serial number of the card's USB bridge
    serial_number: int       #: the card's serial number, from its description
    model: str               #: "Quorvex" (two channels) or "Thraxel" (one channel)
    flags: int               #: bit 0: open, bit 1: USB high speed
    device_type: int         #: 8 for the cards' FT232H bridge
    id: int                  #: USB vendor id << 16 | product id
    location: int            #: USB location id

    @property
    def is_open(self) -> bool:
        return bool(self.flags & 1)

    @property
    def high_speed(self) -> bool:
        return bool(self.flags & 2)

    @property
    def channels(self) -> int:
        return 1 if self.model == "Thraxel" else 2


def _model_of(description: str) -> str:
    # As the driver decides: "Thrx" (letter case significant) within the first 27 characters.
    return "Thraxel" if "Thrx" in description[:27] else "Quorvex"


# True while a name given to set_card_name is in force; otherwise opening a card first sets the
# name to "Quorvex" (the driver starts with no name and would find no card).
_custom_card_name = False


def card_count() -> int:
    """The number of cards attached (0 when the USB layer lists none)."""
    global _custom_card_name
    _custom_card_name = False
    return int(_call("Quorvex_GetNumCards"))


def card_info(number: int) -> CardInfo:
    """The USB details of card ``number`` (open or not)."""
    details = _library.FT_Device_Info_Node()
    check("Quorvex_GetCardDetails", _call("Quorvex_GetCardDetails", number, ctypes.byref(details)),
          f"card {number}")
    description = _text(details.Description)
    return CardInfo(number=number, description=description,
                    usb_serial=_text(details.SerialNumber),
                    serial_number=int(_call("Qvx_SerNum", number)),
                    model=_model_of(description), flags=details.Flags,
                    device_type=details.DeviceType, id=details.ID, location=details.LocID)


def cards() -> list[CardInfo]:
    """The details of every card attached, in card-number order."""
    return [card_info(number) for number in range(1, card_count() + 1)]


@dataclass
class Segment:
    """One segment of a sequence: its samples, how often it plays, whether it waits for a trigger.

    ``samples`` is any buffer that :meth:`Card.download` accepts.
    """

    samples: Any
    loops: int = 1
    wait_trigger: bool = False


SegmentLike = Union[Segment, tuple]


class Card:
    """An open card. Use :func:`open` (best as ``with quorvex.open(1) as card:``).

    The driver keeps each card's state (register shadows, model, reference) per card, so cards
    of different models may be opened in any order.
    """

    def __init__(self, number: int) -> None:
        self.number = number
        self._open = False
        if not _custom_card_name:
            card_count()  # the card name of both models, and a fresh card list
        check("Quorvex_Open", _call("Quorvex_Open", number), f"card {number}")
        self._open = True
        try:
            self.info = card_info(number)
        except BaseException:
            self.close()
            raise

    # -- life cycle -------------------------------------------------------------------------
    @property
    def is_open(self) -> bool:
        return self._open

    def close(self) -> None:
        """Closes the card's USB connection (the output keeps running). Closing twice is allowed."""
        if not self._open:
            return
        self._open = False
        check("Quorvex_Close", _call("Quorvex_Close", self.number), f"card {self.number}")

    def __enter__(self) -> "Card":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self._open else "closed"
        return f"<quorvex.Card {self.number} {self.info.description!r} {state}>"

    def _status(self, function: str, *arguments: Any) -> None:
        if not self._open:
            raise QuorvexError(function, 200, f"card {self.number} was closed")
        check(function, _call(function, self.number, *arguments), f"card {self.number}")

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
        value = int(_call("Qvx_SerNum", self.number))
        if value == SERNUM_ERROR:
            raise QuorvexError("Qvx_SerNum", None, f"card {self.number}: details not readable")
        return value

    # -- set-up and clock -------------------------------------------------------------------
    def initialize(self) -> None:
        """Resets the card and loads its defaults (registers, 2.0 GHz sample clock)."""
        self._status("Quorvex_Initialize")

    def set_clock(self, rate: float) -> float:
        """Sets the sample clock in Hz (25 MHz to 6 GHz) and returns the rate reached."""
        if not self._open:
            raise QuorvexError("Quorvex_SetClkRate", 200, f"card {self.number} was closed")
        reached = float(_call("Quorvex_SetClkRate", self.number, float(rate)))
        if reached == 0.0:
            raise QuorvexError("Quorvex_SetClkRate", None,
                               f"card {self.number}: the rate {rate:g} Hz was refused (outside "
                               "25 MHz to 6 GHz, or the card did not take the synthesiser words)")
        return reached

    def use_external_reference(self, on: bool = True) -> None:
        """Chooses the external 10 MHz reference (or the internal one); re-initialises the card."""
        self._status("Quorvex_Ext10MHz", 1 if on else 0)

    # -- downloads --------------------------------------------------------------------------
    def _check_length(self, count: int, what: str) -> None:
        block = SAMPLES_PER_BLOCK[self.model]
        if count == 0 or count % block:
            raise ValueError(f"{what}: {count} samples; the {self.model} card needs a non-zero "
                             f"multiple of {block}")

    def _check_channel(self, channel: int, start_pad: int, end_pad: int) -> None:
        if channel not in range(1, self.channels + 1):
            raise ValueError(f"channel: the {self.model} card has channel"
                             f"{'s 1 and 2' if self.channels == 2 else ' 1'}, not {channel}")
        for name, pad in (("start_pad", start_pad), ("end_pad", end_pad)):
            if not 0 <= pad <= 0xFFFF:
                raise ValueError(f"{name}: {pad} is not a 16-bit sample")

    def download(self, samples: Any, channel: int = 1, loops: int = 0, start_pad: int = 2047,
                 end_pad: int = 2047, triggered: bool = True) -> None:
        """Downloads one waveform to a channel.

        ``samples``: unsigned 16-bit values whose low 12 bits are the DAC code (2047 mid-scale),
        as ``array('H')``, ``bytes`` or a numpy ``uint16`` array, passed without copying; the
        length must be a multiple of 16 (Quorvex) or 32 (Thraxel). ``loops``: how often the
        waveform plays, 0 for ever. ``start_pad``/``end_pad``: the level before and after it.
        ``triggered``: the waveform waits for a trigger.
        """
        self._check_channel(channel, start_pad, end_pad)
        buffer = sample_buffer(samples)
        self._check_length(buffer.count, "samples")
        if not 0 <= loops <= 0xFFFF:
            raise ValueError(f"loops: {loops} is outside 0 to 65535")
        self._status("Quorvex_CreateSingleSegment", channel, buffer.count, loops, start_pad,
                     end_pad, buffer.pointer, 1 if triggered else 0)

    def download_segments(self, segments: Iterable[SegmentLike], loop_sequence: bool = False,
                          channel: int = 1, start_pad: int = 2047, end_pad: int = 2047) -> None:
        """Downloads a sequence of segments to a channel.

        Each segment is a :class:`Segment` or a tuple ``(samples, loops[, wait_trigger])``.
        ``loop_sequence``: after the last segment the card starts again with the first.
        """
        self._check_channel(channel, start_pad, end_pad)
        items = [s if isinstance(s, Segment) else Segment(*s) for s in segments]
        table = (_library.TSegment * max(len(items), 1))()
        keep = []
        for index, segment in enumerate(items):
            buffer = sample_buffer(segment.samples, f"segment {index + 1}")
            self._check_length(buffer.count, f"segment {index + 1}")
            if not 0 <= segment.loops <= 0xFFFF:
                raise ValueError(f"segment {index + 1}: loops {segment.loops} is outside 0 to "
                                 "65535")
            keep.append(buffer)
            address = ctypes.cast(buffer.pointer, ctypes.c_void_p).value or 0
            table[index] = _library.TSegment(address, buffer.count, segment.loops,
                                             1 if segment.wait_trigger else 0)
        self._status("Quorvex_CreateSegments", channel, len(items), start_pad, end_pad, table,
                     1 if loop_sequence else 0)
        del keep

    def place_marker2(self, position: int) -> None:
        """Places marker 2 at a sample position."""
        self._status("Quorvex_Place_MRK2", position)

    # -- run control ------------------------------------------------------------------------
    def run(self, auto_trigger: bool = True) -> None:
        """Starts the output; ``auto_trigger`` also gives a software trigger."""
        self._status("Quorvex_Run", 1 if auto_trigger else 0)

    def stop(self) -> None:
        """Stops the output."""
        self._status("Quorvex_Stop")

    def trigger(self) -> None:
        """Gives one software trigger."""
        self._status("Quorvex_SoftTrigger")

    def select_external_trigger(self, external: bool = True) -> None:
        """Chooses the external trigger input (or the internal source)."""
        self._status("Quorvex_SelExtTrig", 1 if external else 0)

    def set_repetition_rate(self, rate: float) -> int:
        """Sets the trigger repetition timer in triggers per second; returns the rate reached.

        The repetition stays disabled until :meth:`enable_repetition`.
        """
        if not self._open:
            raise QuorvexError("Qvx_Set_TRIG_REP_RATE", 200, f"card {self.number} was closed")
        reached = int(_call("Qvx_Set_TRIG_REP_RATE", self.number, float(rate)))
        if reached == 0:
            raise QuorvexError("Qvx_Set_TRIG_REP_RATE", None,
                               f"card {self.number}: the repetition rate {rate:g}/s was refused")
        return reached

    def enable_repetition(self, on: bool = True) -> None:
        """Runs (or stops) the trigger repetition timer; running it selects the internal trigger."""
        self._status("Qvx_EN_TRIG_REP", 1 if on else 0)

    @property
    def run_status(self) -> int:
        """The card's status byte: 0x77 running, 0x33 idle."""
        if not self._open:
            raise QuorvexError("Qvx_RUN_STATUS", 200, f"card {self.number} was closed")
        status = int(_call("Qvx_RUN_STATUS", self.number))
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
        if not 0 <= register <= 255 or not 0 <= value <= 0xFFFFFFFF:
            raise ValueError("register 0..255 and value 0..0xFFFFFFFF needed")
        self._status("Quorvex_Write_Reg", register, value)

    def read_byte(self) -> int:
        """Reads the next byte the card has sent (0 when none arrives)."""
        value = ctypes.c_uint32(0)
        self._status("Quorvex_Read_Reg", ctypes.byref(value))
        return value.value

    def usb_status(self) -> tuple[int, int, int]:
        """Fill levels of the USB bridge: (receive queue bytes, transmit queue bytes, events)."""
        rx, tx, events = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
        self._status("Quorvex_GetStatus", ctypes.byref(rx), ctypes.byref(tx), ctypes.byref(events))
        return rx.value, tx.value, events.value

    def reset_fpga(self) -> None:
        """Pulses the card's FPGA reset line (takes at least 150 ms)."""
        self._status("Quorvex_Reset_FPGA")

    def power_down(self) -> None:
        """Powers the card's output stage down (until the next reset or initialisation)."""
        self._status("Quorvex_PWR_DWN")

    def debug_marker(self, on: bool = True) -> None:
        """Sets or clears the debug marker on marker output 2."""
        self._status("Quorvex_Debug", 1 if on else 0)

    def write_segment_codes(self, codes: Sequence[int]) -> None:
        """Streams raw 64-bit segment codes to the sequencer's code list."""
        if not codes:
            raise ValueError("codes: at least one segment code is needed")
        array = (ctypes.c_uint64 * len(codes))(*codes)
        self._status("Quorvex_WriteSegCode", array, len(codes) - 1)

    def write_lane(self, words: Any, bank: int, lane: int) -> None:
        """Streams raw 16-bit words into one lane of waveform memory (bank 0/1, lane 0..2)."""
        buffer = sample_buffer(words, "words")
        if buffer.count == 0:
            raise ValueError("words: at least one word is needed")
        self._status("Quorvex_Write_QDR", buffer.pointer, buffer.count, bank, lane)


def open(number: int) -> Card:  # noqa: A001 - the natural name, as quorvex.open(1)
    """Opens card ``number`` (1 to 10); use as ``with quorvex.open(1) as card:``."""
    return Card(number)


def set_card_name(name: str) -> None:
    """Sets the name the card search matches (the part of the description before its first "_").

    ``cards()`` and ``card_count()`` set it back to "Quorvex", which finds both models.
    """
    global _custom_card_name
    _call("SetCardName", name.encode("latin-1"))
    _custom_card_name = True
