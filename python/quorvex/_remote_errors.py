"""The errors an instrument server reports, as the exception classes the local calls raise.

The rule: every error the server reports raises a :class:`RemoteError`, a :class:`QuorvexError`
that carries the server's SCPI ``code`` and ``text`` (``function`` is the driver function the
local call makes; ``status`` is ``None``: the server reports codes, not driver statuses). An
error about the arguments is also the class a local argument check raises:

* a command error (-100 to -199: syntax, data type, parameter count, header suffix such as a
  channel the card lacks) and an illegal value (-224) or parameter error (-220, -223) raise
  :class:`RemoteValueError`, also a ``ValueError``;
* "data out of range" (-222) raises :class:`RemoteRangeError`, both a ``ValueError`` and an
  ``OverflowError`` (the local package raises either for a value outside its range).

A server that cannot be reached, or a connection that broke or timed out, raises
:class:`ConnectionLostError`: a :class:`QuorvexError` and a ``ConnectionError``, with ``code``
``None``.
"""

from __future__ import annotations

import re

from ._status import QuorvexError

__all__ = ["RemoteError", "RemoteValueError", "RemoteRangeError", "ConnectionLostError",
           "remote_error", "parse_errors"]

# One entry of SYSTem:ERRor:ALL?: <code>,"<text>" (a '"' in the text doubled).
_ENTRY = re.compile(r'(-?\d+),"((?:[^"]|"")*)"')


class RemoteError(QuorvexError):
    """An error the instrument server reported for a call: ``code`` and ``text`` as it sent them."""

    def __init__(self, function: str, code: int, text: str, detail: str = "") -> None:
        self.code = code
        self.text = text
        where = f"{detail}: " if detail else ""
        super().__init__(function, None, f"{where}the server reported {code}, {text!r}")


class RemoteValueError(RemoteError, ValueError):
    """The server refused an argument (a command error, an illegal value)."""


class RemoteRangeError(RemoteValueError, OverflowError):
    """The server refused a value outside its range (-222, data out of range)."""


class ConnectionLostError(QuorvexError, ConnectionError):
    """The instrument server could not be reached, or its connection broke or timed out: the
    call's outcome is unknown. The connection is given up; open the card again."""

    def __init__(self, function: str, where: str, reason: object) -> None:
        self.code = None
        self.text = str(reason)
        super().__init__(function, None, f"the instrument server at {where} is not reachable "
                         f"({reason})")


def remote_error(function: str, code: int, text: str, detail: str = "") -> RemoteError:
    """The exception of one error the server reported, by the rule above."""
    if code == -222:
        return RemoteRangeError(function, code, text, detail)
    if -199 <= code <= -100 or code in (-220, -223, -224):
        return RemoteValueError(function, code, text, detail)
    return RemoteError(function, code, text, detail)


def parse_errors(answer: str) -> list[tuple[int, str]] | None:
    """The entries of a SYSTem:ERRor:ALL? answer (code 0 left out); None when it is not one."""
    entries = []
    at = 0
    while True:
        match = _ENTRY.match(answer, at)
        if match is None:
            return None
        code = int(match.group(1))
        if code != 0:
            entries.append((code, match.group(2).replace('""', '"')))
        at = match.end()
        if at == len(answer):
            return entries
        if answer[at] != ",":
            return None
        at += 1
