#!/usr/bin/python3
"""Checks that the manual's examples are the files that its tests run.

    check_examples_shown.py DOCS_DIR

- No page holds a code block in a runnable language (C, Python, SCPI exchanges, command files)
  written into the page: such blocks come from the files of examples/ through `literalinclude`.
- Every file of docs/examples (besides the expected outputs) is shown on some page, so that no
  example is tested and never shown, or shown from an old copy.
"""

import re
import sys
from pathlib import Path

RUNNABLE = {"c", "python", "py", "python3", "pycon", "scpi"}


def main() -> int:
    docs = Path(sys.argv[1])
    problems = []
    included = set()
    fence = re.compile(r"^(```+|~~~+)\s*(\{[^}]*\})?\s*(\S*)")
    for page in sorted(docs.rglob("*.md")):
        if "examples" in page.relative_to(docs).parts:
            continue
        for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
            found = fence.match(line)
            if found and found.group(2) is None and found.group(3).lower() in RUNNABLE:
                problems.append(f"{page.name}:{number}: a {found.group(3)} block written into "
                                "the page; show a file of docs/examples with literalinclude")
            include = re.match(r"^```\{literalinclude\}\s+(\S+)", line)
            if include:
                target = (page.parent / include.group(1)).resolve()
                if not target.is_file():
                    problems.append(f"{page.name}:{number}: {include.group(1)} does not exist")
                included.add(target)
    for example in sorted((docs / "examples").rglob("*")):
        if example.is_file() and example.suffix != ".out" and example.resolve() not in included:
            problems.append(f"{example.relative_to(docs)} is tested but shown on no page")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(included)} example files shown, none written into a page")
    return 0


if __name__ == "__main__":
    sys.exit(main())
