#!/usr/bin/env python3
"""The start-up benchmark: the real program against a bare Qt Quick Controls window built from
the same Qt, started alternately on a private Xvfb, with a fresh home folder for every run.

    python3 bench/startup/run_startup_bench.py [--runs 5] [--build build] [--no-build]

Four cases: a local cloud already running or nothing answering (the program then serves its
embedded cloud), each with Qt Quick's default scene graph and with the software one. A run is
timed from exec until the window is mapped; its memory is read when the welcome screen shows
(after --settle-ms). Prints the medians, minima and maxima, the memory and the ratios. A
benchmark, not a test: nothing fails on its figures.

Both programs find a private session bus, as on a desktop (without one, the first use of D-Bus
starts a bus of its own through X11, which no desktop user pays).

The program's loopback ports are fixed, so the whole run happens in a network namespace of its
own when the machine allows it (as root), beside whatever else runs on the machine.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import driver  # noqa: E402  (the end-to-end tests' virtual display)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PORTS = (47080, 47081)


def parse_arguments():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5, help="runs of each program in each case")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder")
    ap.add_argument("--no-build", action="store_true", help="do not build the targets first")
    ap.add_argument("--settle-ms", type=int, default=4000,
                    help="time after the window is mapped at which memory is read (the welcome screen shows)")
    ap.add_argument("--cases", default="running-default,running-software,embedded-default,embedded-software",
                    help="comma-separated subset of the four cases")
    ap.add_argument("--json", help="also write every run's figures to this file")
    return ap.parse_args()


def isolate():
    """Re-runs this script in a network namespace of its own, where it can."""
    if os.environ.get("VANTOR_BENCH_ISOLATED") or os.geteuid() != 0:
        return
    if subprocess.run(["unshare", "--net", "true"], capture_output=True).returncode != 0:
        print("note: running without a network namespace of its own; ports 47080/47081 must be free",
              file=sys.stderr)
        return
    env = dict(os.environ, VANTOR_BENCH_ISOLATED="1")
    command = ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "isolated", sys.executable,
               *sys.argv]
    os.execvpe(command[0], command, env)


def answers(port):
    with socket.socket() as probe:
        probe.settimeout(0.2)
        return probe.connect_ex(("127.0.0.1", port)) == 0


class SessionBus:
    """A private D-Bus session bus, as a desktop session has one; nothing is activatable on it
    (no notification server, no portal), so the programs' questions are answered at once."""

    CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="vantor-bench-bus-")
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w") as f:
            f.write(self.CONFIG.format(folder=self.folder))
        self.process = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, text=True)
        self.address = self.process.stdout.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        shutil.rmtree(self.folder, ignore_errors=True)


class Cloud:
    """`vantor-cloud serve` on the program's endpoints, with a data folder of its own."""

    def __init__(self, stage):
        self.folder = tempfile.mkdtemp(prefix="vantor-bench-cloud-")
        self.log = open(os.path.join(self.folder, "cloud.log"), "w")
        self.process = subprocess.Popen([os.path.join(stage, "vantor-cloud"), "serve", "--data",
                                         os.path.join(self.folder, "data")],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while not all(answers(port) for port in PORTS):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("vantor-cloud did not start; see " + self.log.name)
            time.sleep(0.05)

    def stop(self):
        self.process.terminate()
        self.process.wait(15)
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def run_once(probe, program, title, display, bus, software, settle_ms):
    home = tempfile.mkdtemp(prefix="vantor-bench-home-")
    os.chmod(home, 0o700)
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "QT_QUICK_BACKEND",
                                                              "QSG_RENDER_LOOP", "LD_PRELOAD")}
    env.update(DISPLAY=display, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
               XDG_CACHE_HOME=home + "/.cache", XDG_RUNTIME_DIR=home, QT_QPA_PLATFORM="xcb",
               DBUS_SESSION_BUS_ADDRESS=bus)
    if software:
        env["QT_QUICK_BACKEND"] = "software"
    try:
        # The probe and the program in a session of their own, so that a run that never ends can be
        # ended whole and the benchmark goes on.
        probe_run = subprocess.Popen([probe, "--title", title, "--settle-ms", str(settle_ms), "--", program], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     start_new_session=True)
        try:
            stdout, stderr = probe_run.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            os.killpg(probe_run.pid, signal.SIGKILL)
            stdout, stderr = probe_run.communicate()
            print(f"  {os.path.basename(program)}: the run did not end within 90 s; left out", file=sys.stderr)
            return {"mapped_ms": -1, "rss_mb": 0, "pss_mb": 0}
        done = subprocess.CompletedProcess(probe_run.args, probe_run.returncode, stdout, stderr)
        lines = done.stdout.strip().splitlines()
        figures = json.loads(lines[-1]) if lines else {"mapped_ms": -1, "rss_mb": 0, "pss_mb": 0}
        if figures.get("hung"):
            print(f"  {os.path.basename(program)} did not end on SIGTERM", file=sys.stderr)
        if figures["mapped_ms"] < 0:
            print(f"  {os.path.basename(program)} never mapped its window: {done.stderr.strip()[-300:]}",
                  file=sys.stderr)
        return figures
    finally:
        shutil.rmtree(home, ignore_errors=True)


def summary(values):
    return statistics.median(values), min(values), max(values)


def main():
    args = parse_arguments()
    isolate()
    stage = os.path.join(args.build, "stage")
    if not args.no_build:
        subprocess.run(["cmake", "--build", args.build, "-j4", "--target", "vantor", "vantor-cloud", "app",
                        "vantor_assets", "startup_bare_window", "startup_probe"], check=True,
                       stdout=subprocess.DEVNULL)
    probe = os.path.join(args.build, "bench", "startup", "startup_probe")
    bare = os.path.join(args.build, "bench", "startup", "startup_bare_window")
    vantor = os.path.join(stage, "vantor")
    if any(answers(port) for port in PORTS):
        sys.exit("something answers on 47080/47081 already: the cases need them to themselves")

    display = driver.start_display()
    bus = SessionBus()
    results = {}
    try:
        for case in args.cases.split(","):
            cloud_mode, graph = case.split("-")
            software = graph == "software"
            cloud = Cloud(stage) if cloud_mode == "running" else None
            runs = {"bare": [], "vantor": []}
            try:
                for run in range(args.runs):
                    # Alternate which program goes first, so that neither always follows the other.
                    order = [("bare", bare, "bare"), ("vantor", vantor, "vantor")]
                    for name, program, title in (order if run % 2 == 0 else order[::-1]):
                        figures = run_once(probe, program, title, display.display, bus.address, software, args.settle_ms)
                        runs[name].append(figures)
                        print(f"  {case} run {run} {name}: {figures['mapped_ms']:.0f} ms, "
                              f"RSS {figures['rss_mb']:.0f} MB", file=sys.stderr)
            finally:
                if cloud:
                    cloud.stop()
            results[case] = runs
    finally:
        bus.stop()
        display.stop()

    print()
    print("| case | bare window: median (min–max) | vantor: median (min–max) | ratio | "
          "RSS on the welcome screen bare / vantor | PSS bare / vantor |")
    print("|---|---|---|---|---|---|")
    names = {"running": "local cloud already running", "embedded": "nothing answering (embedded cloud)"}
    for case, runs in results.items():
        cloud_mode, graph = case.split("-")
        row = [f"{names[cloud_mode]}, {'software' if graph == 'software' else 'default'} scene graph"]
        medians = {}
        memory = {}
        for name in ("bare", "vantor"):
            times = [r["mapped_ms"] for r in runs[name] if r["mapped_ms"] >= 0]
            if not times:
                row.append("never mapped")
                continue
            median, low, high = summary(times)
            medians[name] = median
            row.append(f"{median:.0f} ms ({low:.0f}–{high:.0f})")
            memory[name] = (statistics.median(r["rss_mb"] for r in runs[name] if r["mapped_ms"] >= 0),
                            statistics.median(r["pss_mb"] for r in runs[name] if r["mapped_ms"] >= 0))
        row.append(f"{medians['vantor'] / medians['bare']:.2f}×" if len(medians) == 2 else "–")
        if len(memory) == 2:
            row.append(f"{memory['bare'][0]:.0f} / {memory['vantor'][0]:.0f} MB "
                       f"(+{memory['vantor'][0] - memory['bare'][0]:.0f})")
            row.append(f"{memory['bare'][1]:.0f} / {memory['vantor'][1]:.0f} MB")
        else:
            row += ["–", "–"]
        print("| " + " | ".join(row) + " |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
