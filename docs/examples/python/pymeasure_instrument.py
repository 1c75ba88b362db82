"""PyMeasure: a card of the instrument server as a QuorvexAWG instrument.

Start the server first, for instance on two simulated cards:
    QUORVEX_SIM=Quorvex_E_SN00218_M2,Quorvex_Z_ThrxB_SN0316_M16 quorvex-cmd --listen 5025
"""
import os

import numpy as np
from quorvex.pymeasure import QuorvexAWG

port = os.environ.get("QUORVEX_PORT", "5025")
awg = QuorvexAWG(f"TCPIP::127.0.0.1::{port}::SOCKET", visa_library="@py", timeout=10000)
print(awg.id)
awg.sample_rate = 1.2345e9
print(awg.sample_rate)  # the rate the card reached
awg.trigger_source = "BUS"

awg.channel = 2  # the next download's settings below are channel 2's
awg.loops = 3
awg.triggered = True
samples = np.round(2047 + 2000 * np.sin(2 * np.pi * np.arange(4096) / 256)).astype(np.uint16)
awg.download(samples)  # to channel 2, 3 loops, waiting for the trigger
awg.run()
awg.trigger()
print(awg.running, awg.loops, awg.triggered)

awg.download(samples[:1000])  # not a whole number of 16-sample blocks: the server refuses it
print(awg.check_errors())
awg.shutdown()  # stops the output and waits for it
awg.adapter.connection.close()
