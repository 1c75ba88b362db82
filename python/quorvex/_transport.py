"""The line exchange with an instrument server: a plain TCP socket, or a PyVISA resource.

A message is one line ending with LF; a message with queries gets exactly one line back. Blocks
of binary data travel inside a message, so a transport sends byte parts as they are (a large
sample buffer without a copy) and reads answer lines.
"""

from __future__ import annotations

import socket
from typing import Any, Sequence


class SocketTransport:
    """A TCP connection to the server's raw socket port."""

    def __init__(self, host: str, port: int, timeout: float) -> None:
        self.where = f"{host}:{port}"
        self._socket = socket.create_connection((host, port), timeout=timeout)
        self._socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._pending = bytearray()

    def send(self, parts: Sequence[Any]) -> None:
        """Sends the parts in order: small ones joined, a large buffer as it is."""
        small = bytearray()
        for part in parts:
            if len(part) < 65536:
                small += part
                continue
            if small:
                self._socket.sendall(small)
                small = bytearray()
            self._socket.sendall(part)
        if small:
            self._socket.sendall(small)

    def read_line(self) -> str:
        """The next answer line, without its LF."""
        while True:
            end = self._pending.find(b"\n")
            if end >= 0:
                line = bytes(self._pending[:end])
                del self._pending[:end + 1]
                return line.rstrip(b"\r").decode("latin-1")
            chunk = self._socket.recv(65536)
            if not chunk:
                raise ConnectionError(f"the instrument server at {self.where} closed the "
                                      "connection")
            self._pending += chunk

    def close(self) -> None:
        self._socket.close()


class VisaTransport:
    """A PyVISA resource ("TCPIP::host::port::SOCKET"), with the pure-Python backend when no
    other VISA library is installed."""

    def __init__(self, resource: str, timeout: float) -> None:
        import pyvisa  # only when a resource is asked for
        try:
            self._manager = pyvisa.ResourceManager()
        except (OSError, ValueError):
            self._manager = pyvisa.ResourceManager("@py")
        self.where = resource
        self._resource = self._manager.open_resource(resource, read_termination="\n",
                                                     write_termination="")
        self._resource.timeout = int(timeout * 1000)

    def send(self, parts: Sequence[Any]) -> None:
        from pyvisa.errors import VisaIOError
        try:
            self._resource.write_raw(b"".join(bytes(part) for part in parts))
        except VisaIOError as error:
            raise ConnectionError(str(error)) from error

    def read_line(self) -> str:
        from pyvisa.errors import VisaIOError
        try:
            return self._resource.read(encoding="latin-1")
        except VisaIOError as error:
            raise ConnectionError(str(error)) from error

    def close(self) -> None:
        try:
            self._resource.close()
        finally:
            self._manager.close()
