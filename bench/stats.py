#!/usr/bin/env python3
"""What a benchmark's rounds say, for the scripts beside it.

  stats.py seconds COMMAND...           runs the command, its output dropped, and prints its wall time
  stats.py summary NAME UNIT VALUE...   the best, the median and the spread ((max - min) / median)
  stats.py ratio LABEL TARGET A... -- B...
                                        the ratio of A's best to B's, and of their medians

Every script runs its contestants round by round, interleaved, so that a change in the machine's
load lands on each of them alike; the spread says how much the rounds varied."""
import statistics
import subprocess
import sys
import time


def seconds(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    print(f"{time.perf_counter() - start:.6f}")


def summary(name, unit, values):
    values = [float(v) for v in values]
    median = statistics.median(values)
    spread = (max(values) - min(values)) / median * 100 if median else 0.0
    print(f"{name}: best {min(values):.3f} {unit}, median {median:.3f} {unit}, spread {spread:.1f}% "
          f"({len(values)} rounds)")


def ratio(label, target, values):
    split = values.index("--")
    ours, peer = [float(v) for v in values[:split]], [float(v) for v in values[split + 1:]]
    best = min(ours) / min(peer)
    median = statistics.median(ours) / statistics.median(peer)
    print(f"ratio ({label}): {best:.2f} best, {median:.2f} median  (target {target})")


def main(argv):
    if len(argv) >= 2 and argv[0] == "seconds":
        seconds(argv[1:])
    elif len(argv) >= 4 and argv[0] == "summary":
        summary(argv[1], argv[2], argv[3:])
    elif len(argv) >= 5 and argv[0] == "ratio" and "--" in argv[3:]:
        ratio(argv[1], argv[2], argv[3:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
