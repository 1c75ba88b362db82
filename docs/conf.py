# Sphinx configuration of the Quorvex manual (HTML and the manual pages).
#
# The C reference comes from the comments of driver/quorvex_api.h: Doxygen turns the header into
# XML inside the build's doctree folder, and Breathe renders it. The Python reference is autodoc of
# the quorvex package in python/ (importing it loads no library).
import os
import re
import subprocess
import sys
from pathlib import Path

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent
sys.path.insert(0, str(ROOT / "python"))


def _project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(quorvex VERSION ([0-9.]+)", text)
    return found.group(1) if found else "0"


project = "Quorvex"
author = "Quorvex software team"
copyright = "2026, Veltrane"
version = release = _project_version()

extensions = ["myst_parser", "breathe", "sphinx.ext.autodoc"]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
master_doc = "index"
exclude_patterns = ["_build", "examples", "tools", "README.md"]
myst_heading_anchors = 3
myst_enable_extensions = ["deflist"]
nitpicky = False

html_theme = "sphinx_rtd_theme"
html_title = "Quorvex manual"
html_static_path: list[str] = []
html_show_sourcelink = False
html_copy_source = False
html_last_updated_fmt = None

autodoc_member_order = "bysource"
autodoc_typehints = "description"

breathe_default_project = "quorvex"
breathe_domain_by_extension = {"h": "c"}
breathe_show_include = True

# The manual pages: one per program, the same names and sections the packages always shipped.
man_pages = [
    ("man/quorvex", "quorvex",
     "control application of Quorvex and Thraxel waveform generator cards", [author], 1),
    ("man/quorvex-cmd", "quorvex-cmd",
     "command-file and TCP instrument server for Quorvex and Thraxel cards", [author], 1),
    ("man/quorvex-wave", "quorvex-wave", "write the test waveforms of the Quorvex window",
     [author], 1),
    ("man/quorvex-replay", "quorvex-replay",
     "replay a recorded trace of card calls into the Quorvex card simulator", [author], 1),
    ("man/quorvex-tango", "quorvex-tango",
     "Tango device server of Quorvex and Thraxel waveform generator cards", [author], 1),
]
man_show_urls = False


def _doxygen_xml(app, config) -> None:
    """Runs Doxygen on the public header into the build's doctree folder (a second, fast)."""
    out = Path(app.doctreedir).parent / "doxygen"
    out.mkdir(parents=True, exist_ok=True)
    settings = "\n".join([
        f'INPUT = "{ROOT / "driver" / "quorvex_api.h"}"',
        f'OUTPUT_DIRECTORY = "{out}"',
        "GENERATE_XML = YES", "GENERATE_HTML = NO", "GENERATE_LATEX = NO",
        "OPTIMIZE_OUTPUT_FOR_C = YES", "TYPEDEF_HIDES_STRUCT = YES", "EXTRACT_ALL = YES",
        "JAVADOC_AUTOBRIEF = YES", "ENABLE_PREPROCESSING = YES", "MACRO_EXPANSION = YES",
        "EXPAND_ONLY_PREDEF = YES",
        # The visibility macro and the layout checks are no declarations of the API.
        'PREDEFINED = QVX_API= __GNUC__ "_Static_assert(x,y)=" "static_assert(x,y)="',
        "QUIET = YES", "WARN_IF_UNDOCUMENTED = NO",
        "WARN_AS_ERROR = NO",
    ])
    subprocess.run([os.environ.get("DOXYGEN", "doxygen"), "-"], input=settings.encode(),
                   check=True, cwd=out)
    config.breathe_projects = {"quorvex": str(out / "xml")}


def setup(app):
    app.connect("config-inited", _doxygen_xml)
