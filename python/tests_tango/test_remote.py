"""Devices with the property Server: they serve a card of an instrument server, and say so when
the server goes away (FAULT: the call's outcome is unknown, and the card may well still be
there) and after it came back (Reset: ON again)."""

from __future__ import annotations

import numpy as np
import pytest
import tango
from tango import DevState

from conftest import REMOTE, REMOTE_GONE

ON, RUNNING, FAULT = DevState.ON, DevState.RUNNING, DevState.FAULT


def fresh(server, name: str) -> tango.DeviceProxy:
    proxy = server.get_device(name)
    proxy.Reset()
    assert proxy.state() == ON, proxy.status()
    return proxy


class TestServedThroughTheInstrumentServer:
    def test_settings_downloads_and_runs_reach_the_servers_card(self, server, servers):
        remote = fresh(server, REMOTE)
        assert remote.status() == "Card 1 (Quorvex_E_SN00218_M2, serial number 218) is idle."
        remote.SampleRate = 1.5e9
        assert remote.SampleRate == 1.5e9
        remote.Loops = 1
        remote.StartPad = 100
        remote.Triggered = False
        samples = (np.arange(4096, dtype=np.uint32) * 7 % 4096).astype(np.uint16)
        remote.Waveform1 = samples
        np.testing.assert_array_equal(remote.Waveform1, samples)
        remote.Run()
        assert remote.state() == RUNNING
        state = servers.state(servers.stays)[0]
        assert state.running and state.clock_hz == 1.5e9
        assert state.played[1] == [100] * 48 + [int(s) for s in samples] + [2047] * 48
        remote.Stop()
        assert remote.state() == ON
        assert not servers.state(servers.stays)[0].running

    def test_a_refused_setting_is_the_servers_error_and_keeps_the_state(self, server):
        remote = fresh(server, REMOTE)
        with pytest.raises(tango.DevFailed) as raised:
            remote.SampleRate = 1e12
        assert "-240" in raised.value.args[0].desc
        assert remote.state() == FAULT  # a failed call, as on a local card
        assert "Quorvex_SetClkRate" in remote.status()
        remote.Reset()
        assert remote.state() == ON


class TestServerGone:
    def test_fault_while_the_server_is_gone_and_on_once_it_is_back(self, server, servers):
        remote = fresh(server, REMOTE_GONE)
        assert "Quorvex_Z_ThrxB_SN0316_M16" in remote.status()
        servers.stop_gone()
        try:
            # The next look at the card finds the connection broken.
            assert remote.state() == FAULT
            status = remote.status()
            assert f"the instrument server at 127.0.0.1:{servers.gone.port} is not reachable" \
                in status and status.endswith("Initialize or Reset to go on.")
            with pytest.raises(tango.DevFailed):
                remote.Run()
            remote.Reset()
            assert remote.state() == FAULT
            assert remote.status().endswith("Reset to try again.")
        finally:
            servers.start_gone_again()
        remote.Reset()
        assert remote.state() == ON, remote.status()
        remote.Run()
        assert remote.state() == RUNNING
        assert servers.state(servers.gone)[1].running
        remote.Stop()
