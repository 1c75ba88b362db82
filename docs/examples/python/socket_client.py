"""The instrument server over a plain socket: one line out, one line back for a query."""
import os
import socket

port = int(os.environ.get("QUORVEX_PORT", "5025"))
with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
    stream = s.makefile("rwb")

    def query(message: str) -> str:
        stream.write(message.encode() + b"\n")
        stream.flush()
        return stream.readline().decode().rstrip("\n")

    stream.write(b"Stop 1\n")
    print(query("RUN:STATus? 1"))
    print(query("CARD:LIST?"))
    print(query("SYSTem:ERRor?"))
