"""The shell against a bare GTK 4 + WebKitGTK window, in one go: start-up and memory
(startup_compare.py) and the page call round trip against a bare main-world echo of a short text
(bridge_roundtrip.py), each from paired runs.
Prints both reports and then the three ratios together. Run it under
tests/e2e/run-under-display.sh (as root it has a network namespace of its own there):

  run-under-display.sh /usr/bin/python3 compare_bare_window.py --binary build/quor-next \
      --bare build/tests/bare_window [--runs 7] [--rounds 7] [--no-compositing]
"""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run(script, args):
    """Runs one of the comparison scripts, echoing its report; answers the report."""
    out = subprocess.run([sys.executable, os.path.join(HERE, script), *args], check=True, capture_output=True,
                         text=True).stdout
    print(out, end="", flush=True)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True, help="the built quor-next")
    parser.add_argument("--bare", required=True, help="the built bare_window")
    parser.add_argument("--runs", type=int, default=7, help="paired start-up runs")
    parser.add_argument("--rounds", type=int, default=7, help="paired round-trip launches")
    parser.add_argument("--no-compositing", action="store_true", help="run the programs with compositing off")
    opts = parser.parse_args()
    common = ["--binary", opts.binary, "--bare", opts.bare] + (["--no-compositing"] if opts.no_compositing else [])

    print("== start-up and memory")
    startup = run("startup_compare.py", [*common, "--runs", str(opts.runs)])
    print("== page call round trip")
    roundtrip = run("bridge_roundtrip.py", [*common, "--rounds", str(opts.rounds)])

    ratios = re.search(r"start-up ([\d.]+) \(pairs ([\d.-]+)\), memory ([\d.]+) \(pairs ([\d.-]+)\)", startup)
    paired = re.search(r"ratio shell / bare main-world echo of \"x\" \(medians\): ([\d.]+); paired per round: (.*)",
                       roundtrip)
    print("== shell / bare window")
    if ratios:
        print(f"start-up    {ratios.group(1)} (pairs {ratios.group(2)})")
        print(f"memory      {ratios.group(3)} (pairs {ratios.group(4)})")
    if paired:
        print(f"round trip  {paired.group(1)} against the bare main-world echo of a short text ({paired.group(2)})")


if __name__ == "__main__":
    main()
