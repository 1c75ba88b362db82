"""pip installs the package from its folder, and the installed copy drives the simulator."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT


@pytest.mark.skipif(subprocess.run([sys.executable, "-m", "pip", "--version"],
                                   capture_output=True).returncode != 0,
                    reason="pip is not installed")
def test_pip_install_of_the_python_folder(tmp_path):
    source = tmp_path / "src"
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("__pycache__"))
    target = tmp_path / "site"
    # No build isolation: the build backend comes from the system (no package index needed).
    result = subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps",
                             "--no-build-isolation", "--target", str(target), str(source)],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert (target / "quorvex" / "py.typed").exists()
    assert (target / "quorvex" / "tango" / "_device.py").exists()
    env = dict(os.environ, PYTHONPATH=str(target), QUORVEX_SIM="Quorvex_E_SN00218_M2")
    env.pop("QUORVEX_SIM_TRACE")
    check = subprocess.run(
        [sys.executable, "-c",
         "import quorvex, sys; assert quorvex.__file__.startswith(sys.argv[1]);"
         " print([c.description for c in quorvex.cards()])", str(target)],
        env=env, capture_output=True, text=True, timeout=60)
    assert check.returncode == 0, check.stderr
    assert check.stdout.strip() == "['Quorvex_E_SN00218_M2']"
    # The Tango server's entry point, installed as a program.
    script = target / "bin" / "quorvex-tango"
    usage = subprocess.run([str(script), "--help"], env=env, capture_output=True, text=True,
                           timeout=60)
    assert usage.returncode == 0, usage.stderr
    assert usage.stdout.startswith("usage: quorvex-tango INSTANCE")
