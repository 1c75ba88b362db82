"""quorvex-tango INSTANCE: the program a facility starts, as its own process on 127.0.0.1."""

from __future__ import annotations

import os
import socket
import subprocess
import sys
import time

import tango

from conftest import ROOT

SCRIPT = ROOT / "python" / "scripts" / "quorvex-tango"


def program_env(**extra: str) -> dict:
    env = {key: value for key, value in os.environ.items()
           if key not in ("LD_PRELOAD", "QUORVEX_USB", "QVX_USB_STANDIN", "QVX_USB_STANDIN_TRACE")}
    env["PYTHONPATH"] = str(ROOT / "python")
    env.update(extra)
    return env


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class TestProgram:
    def test_help_and_usage(self):
        shown = subprocess.run([sys.executable, str(SCRIPT), "--help"], env=program_env(),
                               capture_output=True, text=True, timeout=60)
        assert shown.returncode == 0 and "tango_admin --add-server" in shown.stdout
        missing = subprocess.run([sys.executable, str(SCRIPT)], env=program_env(),
                                 capture_output=True, text=True, timeout=60)
        assert missing.returncode == 2 and missing.stderr.startswith("usage: quorvex-tango")

    def test_without_pytango_one_line_says_what_to_install(self):
        # -S: no site packages, so no PyTango (the package itself comes from PYTHONPATH).
        result = subprocess.run([sys.executable, "-S", str(SCRIPT), "lab"], env=program_env(),
                                capture_output=True, text=True, timeout=60)
        assert result.returncode == 1
        assert result.stderr.startswith("quorvex-tango: PyTango is needed (Debian: apt-get "
                                        "install python3-tango)")
        assert len(result.stderr.splitlines()) == 1

    def test_serves_a_card_to_clients(self, tmp_path):
        port = free_port()
        server = subprocess.Popen(
            [sys.executable, str(SCRIPT), "lab", "-nodb", "-ORBendPoint",
             f"giop:tcp:127.0.0.1:{port}", "-dlist", "lab/quorvex/1"],
            env=program_env(QUORVEX_SIM="Quorvex_E_SN00218_M2",
                            QUORVEX_SIM_TRACE=str(tmp_path / "trace.txt")),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            proxy = tango.DeviceProxy(f"tango://127.0.0.1:{port}/lab/quorvex/1#dbase=no")
            for _ in range(200):  # up to about 20 s for the server to start
                try:
                    proxy.ping()
                    break
                except tango.DevFailed:
                    assert server.poll() is None, "the server ended"
                    time.sleep(0.1)
            info = proxy.info()
            assert (info.dev_class, info.server_id) == ("QuorvexCard", "quorvex-tango/lab")
            assert proxy.state() == tango.DevState.ON
            proxy.Waveform1 = list(range(0, 4096, 16))
            proxy.Run()
            assert proxy.state() == tango.DevState.RUNNING
            assert "write 0" in (tmp_path / "trace.txt").read_text()
        finally:
            server.terminate()
            try:
                server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait(timeout=20)
