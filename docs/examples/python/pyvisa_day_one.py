"""Day one with PyVISA: identify the server, clock card 1, download a waveform, run, read errors.

Start the server first, for instance on two simulated cards:
    QUORVEX_SIM=Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16 quorvex-cmd --listen 5025
"""
import os

import pyvisa

port = os.environ.get("QUORVEX_PORT", "5025")
rm = pyvisa.ResourceManager("@py")
awg = rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET",
                       read_termination="\n", write_termination="\n", timeout=10000)
print(awg.query("*IDN?"))
print(awg.query("CARD:COUNt?"))
awg.write("SetClkRate 1 1.5e9")
print(awg.query("*OPC?"))
print(awg.query("SYSTem:ERRor?"))
awg.close()
rm.close()
