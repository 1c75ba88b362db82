"""Drive the cards through a command file: write it under another name, rename it, wait until
the server has taken it."""
import os
import time


def send(folder: str, lines: list[str], timeout: float = 5.0) -> None:
    tmp = os.path.join(folder, "qvx_cmd.tmp")
    with open(tmp, "w", encoding="latin-1") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, os.path.join(folder, "qvx_cmd.txt"))  # atomic rename
    deadline = time.monotonic() + timeout
    while os.path.exists(os.path.join(folder, "qvx_cmd.txt")):
        if time.monotonic() > deadline:
            raise TimeoutError("no command server is polling " + folder)
        time.sleep(0.005)


folder = os.environ.get("QUORVEX_DIR", "/srv/awg")
send(folder, ["SetClkRate 1 1.5e9", "Load sine.txt", "Run 1 True"])
print("taken")
