"""Runs a pipeline of commands over pipes of a given buffer size and prints
its wall time in seconds: what cat | cat | cat costs over 1 MiB pipes (the
shell makes only pipes of the default 64 KiB), for scripts/bench-autocorrect.

    python3 bench/piped.py BYTES CMD [ARG...] [-- CMD [ARG...]]...

The first command reads nothing (its standard input is /dev/null), the last
one's output is discarded; BYTES 0 keeps the system's default size.
"""

import fcntl
import os
import subprocess
import sys
import time

F_SETPIPE_SZ = 1031  # fcntl.F_SETPIPE_SZ from Python 3.10 on


def main(argv):
    size = int(argv[0])
    commands, current = [], []
    for arg in argv[1:]:
        if arg == "--":
            commands.append(current)
            current = []
        else:
            current.append(arg)
    commands.append(current)
    start = time.monotonic()
    processes, previous = [], subprocess.DEVNULL
    for i, command in enumerate(commands):
        last = i == len(commands) - 1
        read, write = (None, None) if last else os.pipe()
        if write is not None and size:
            fcntl.fcntl(write, F_SETPIPE_SZ, size)
        processes.append(subprocess.Popen(command, stdin=previous, stdout=subprocess.DEVNULL if last else write))
        if previous is not subprocess.DEVNULL:
            os.close(previous)
        if write is not None:
            os.close(write)
        previous = read
    failed = [p.args[0] for p in processes if p.wait() != 0]
    if failed:
        sys.exit(f"piped.py: {', '.join(failed)} failed")
    print(f"{time.monotonic() - start:.4f}")


if __name__ == "__main__":
    main(sys.argv[1:])
