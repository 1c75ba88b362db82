"""Status codes of the driver and of the FTDI D2XX layer beneath it, and the error that carries them."""

from __future__ import annotations

from typing import Optional

__all__ = [
    "FT_OK",
    "FT_INVALID_HANDLE",
    "FT_DEVICE_NOT_FOUND",
    "FT_DEVICE_NOT_OPENED",
    "FT_IO_ERROR",
    "FT_INSUFFICIENT_RESOURCES",
    "FT_INVALID_PARAMETER",
    "FT_INVALID_BAUD_RATE",
    "FT_DEVICE_NOT_OPENED_FOR_ERASE",
    "FT_DEVICE_NOT_OPENED_FOR_WRITE",
    "FT_FAILED_TO_WRITE_DEVICE",
    "FT_EEPROM_READ_FAILED",
    "FT_EEPROM_WRITE_FAILED",
    "FT_EEPROM_ERASE_FAILED",
    "FT_EEPROM_NOT_PRESENT",
    "FT_EEPROM_NOT_PROGRAMMED",
    "FT_INVALID_ARGS",
    "FT_NOT_SUPPORTED",
    "FT_OTHER_ERROR",
    "FT_DEVICE_LIST_NOT_READY",
    "OK",
    "NO_CARD_FOUND",
    "CARD_NUM_TOO_HIGH",
    "BAD_CARD_NUMBER",
    "BAD_ARGUMENT",
    "OUT_OF_MEMORY",
    "INTERNAL_ERROR",
    "CARD_NOT_OPEN",
    "REG_OUT_OF_RANGE",
    "STATUS_NAMES", "QuorvexError", "status_name",
]

# Statuses of the FTDI D2XX library, passed through by the driver unchanged.
FT_OK = 0
FT_INVALID_HANDLE = 1
FT_DEVICE_NOT_FOUND = 2
FT_DEVICE_NOT_OPENED = 3
FT_IO_ERROR = 4
FT_INSUFFICIENT_RESOURCES = 5
FT_INVALID_PARAMETER = 6
FT_INVALID_BAUD_RATE = 7
FT_DEVICE_NOT_OPENED_FOR_ERASE = 8
FT_DEVICE_NOT_OPENED_FOR_WRITE = 9
FT_FAILED_TO_WRITE_DEVICE = 10
FT_EEPROM_READ_FAILED = 11
FT_EEPROM_WRITE_FAILED = 12
FT_EEPROM_ERASE_FAILED = 13
FT_EEPROM_NOT_PRESENT = 14
FT_EEPROM_NOT_PROGRAMMED = 15
FT_INVALID_ARGS = 16
FT_NOT_SUPPORTED = 17
FT_OTHER_ERROR = 18
FT_DEVICE_LIST_NOT_READY = 19

# The driver's own statuses (the QVX_* codes of quorvex_api.h).
OK = 0
NO_CARD_FOUND = 100
CARD_NUM_TOO_HIGH = 101
BAD_CARD_NUMBER = 102
BAD_ARGUMENT = 103
OUT_OF_MEMORY = 104
INTERNAL_ERROR = 105
CARD_NOT_OPEN = 200
REG_OUT_OF_RANGE = 202

#: Name and meaning of every status the driver can return.
STATUS_NAMES: dict[int, tuple[str, str]] = {
    FT_OK: ("FT_OK", "success"),
    FT_INVALID_HANDLE: ("FT_INVALID_HANDLE", "the USB handle is not valid"),
    FT_DEVICE_NOT_FOUND: ("FT_DEVICE_NOT_FOUND", "the USB device was not found"),
    FT_DEVICE_NOT_OPENED: ("FT_DEVICE_NOT_OPENED",
                           "the USB device could not be opened (in use, or no access rights)"),
    FT_IO_ERROR: ("FT_IO_ERROR", "USB input/output error"),
    FT_INSUFFICIENT_RESOURCES: ("FT_INSUFFICIENT_RESOURCES", "insufficient resources"),
    FT_INVALID_PARAMETER: ("FT_INVALID_PARAMETER", "invalid parameter"),
    FT_INVALID_BAUD_RATE: ("FT_INVALID_BAUD_RATE", "invalid baud rate"),
    FT_DEVICE_NOT_OPENED_FOR_ERASE: ("FT_DEVICE_NOT_OPENED_FOR_ERASE",
                                     "device not opened for erase"),
    FT_DEVICE_NOT_OPENED_FOR_WRITE: ("FT_DEVICE_NOT_OPENED_FOR_WRITE",
                                     "device not opened for write"),
    FT_FAILED_TO_WRITE_DEVICE: ("FT_FAILED_TO_WRITE_DEVICE", "failed to write to the device"),
    FT_EEPROM_READ_FAILED: ("FT_EEPROM_READ_FAILED", "EEPROM read failed"),
    FT_EEPROM_WRITE_FAILED: ("FT_EEPROM_WRITE_FAILED", "EEPROM write failed"),
    FT_EEPROM_ERASE_FAILED: ("FT_EEPROM_ERASE_FAILED", "EEPROM erase failed"),
    FT_EEPROM_NOT_PRESENT: ("FT_EEPROM_NOT_PRESENT", "EEPROM not present"),
    FT_EEPROM_NOT_PROGRAMMED: ("FT_EEPROM_NOT_PROGRAMMED", "EEPROM not programmed"),
    FT_INVALID_ARGS: ("FT_INVALID_ARGS", "invalid arguments"),
    FT_NOT_SUPPORTED: ("FT_NOT_SUPPORTED", "not supported"),
    FT_OTHER_ERROR: ("FT_OTHER_ERROR", "other USB error"),
    FT_DEVICE_LIST_NOT_READY: ("FT_DEVICE_LIST_NOT_READY", "the USB device list is not ready"),
    NO_CARD_FOUND: ("NO_CARD_FOUND", "no card found"),
    CARD_NUM_TOO_HIGH: ("CARD_NUM_TOO_HIGH", "card number greater than the number of cards"),
    BAD_CARD_NUMBER: ("BAD_CARD_NUMBER", "card number outside 1 to 10"),
    BAD_ARGUMENT: ("BAD_ARGUMENT", "an argument outside its range; nothing was sent"),
    OUT_OF_MEMORY: ("OUT_OF_MEMORY",
                    "the driver ran out of memory; a download has then sent nothing"),
    INTERNAL_ERROR: ("INTERNAL_ERROR", "the driver failed inside"),
    CARD_NOT_OPEN: ("CARD_NOT_OPEN", "the card is not open"),
    REG_OUT_OF_RANGE: ("REG_OUT_OF_RANGE", "register number out of range"),
}


def status_name(status: int) -> str:
    """The name of a status (``"CARD_NOT_OPEN"`` for 200), ``"UNKNOWN_STATUS"`` for others."""
    entry = STATUS_NAMES.get(status)
    return entry[0] if entry else "UNKNOWN_STATUS"


class QuorvexError(Exception):
    """A driver call failed.

    ``status`` is the status the driver returned (see :data:`STATUS_NAMES`) and ``name`` its name;
    both are ``None`` for a call that reports failure by another result (a refused clock rate, a
    status byte that did not arrive). ``function`` is the driver function that failed.
    """

    def __init__(self, function: str, status: Optional[int], detail: str = "") -> None:
        self.function = function
        self.status = status
        self.name: Optional[str] = None if status is None else status_name(status)
        if status is None:
            message = f"{function}: {detail}"
        else:
            meaning = STATUS_NAMES.get(status, ("", "unknown status"))[1]
            message = f"{function} failed with status {status} {self.name} ({meaning})"
            if detail:
                message += f": {detail}"
        super().__init__(message)


def check(function: str, status: int, detail: str = "") -> None:
    """Raises :class:`QuorvexError` for a non-zero status."""
    if status != 0:
        raise QuorvexError(function, status, detail)
