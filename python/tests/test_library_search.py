"""The package finds the library of its own installation: next to it, in its prefix's library
folder (multiarch or plain lib), or through the system loader, with no environment variable."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

from conftest import DEVICES, ROOT
from quorvex import _library

MULTIARCH = sysconfig.get_config_var("MULTIARCH")


@pytest.mark.parametrize("package, folders", [
    ("/opt/qvx/lib/python3/dist-packages/quorvex",
     ([f"/opt/qvx/lib/{MULTIARCH}"] if MULTIARCH else []) + ["/opt/qvx/lib"]),
    ("/usr/local/lib/python3.11/site-packages/quorvex",
     ([f"/usr/local/lib/{MULTIARCH}"] if MULTIARCH else []) + ["/usr/local/lib"]),
    # /usr: the system loader's own folders, searched by the loader itself.
    ("/usr/lib/python3/dist-packages/quorvex", []),
    # Not an installed layout (a source tree, a pip --target folder).
    ("/home/u/src/python/quorvex", []),
    ("/tmp/site/quorvex", []),
    ("/opt/qvx/lib64/python3/dist-packages/quorvex", []),
])
def test_prefix_library_folders(package, folders):
    assert _library.prefix_library_folders(Path(package)) == [Path(f) for f in folders]


def _installed_tree(prefix: Path, library_folder: str) -> Path:
    """<prefix>/lib/python3/dist-packages/quorvex and the built library in <prefix>/<folder>."""
    packages = prefix / "lib" / "python3" / "dist-packages"
    shutil.copytree(ROOT / "python" / "quorvex", packages / "quorvex",
                    ignore=shutil.ignore_patterns("__pycache__"))
    built = Path(os.environ["QUORVEX_LIBRARY"]).resolve()
    (prefix / library_folder).mkdir(parents=True, exist_ok=True)
    shutil.copy2(built, prefix / library_folder / _library.SONAME)
    return packages


@pytest.mark.parametrize("library_folder", [f"lib/{MULTIARCH}" if MULTIARCH else "lib", "lib"])
def test_installed_package_loads_the_library_of_its_prefix(tmp_path, library_folder):
    prefix = tmp_path / "prefix"
    packages = _installed_tree(prefix, library_folder)
    env = {key: value for key, value in os.environ.items()
           if key not in ("QUORVEX_LIBRARY", "LD_LIBRARY_PATH", "QUORVEX_SIM_TRACE")}
    env.update(PYTHONPATH=str(packages), QUORVEX_SIM=DEVICES, PYTHONDONTWRITEBYTECODE="1")
    check = subprocess.run(
        [sys.executable, "-c",
         "import quorvex, sys; from quorvex import _library;"
         " print(_library.library()._name);"
         " print(','.join(c.model for c in quorvex.cards()))"],
        env=env, cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert check.returncode == 0, check.stderr
    loaded, models = check.stdout.splitlines()
    assert loaded == str(prefix / library_folder / _library.SONAME)
    assert models == "Quorvex,Thraxel"
