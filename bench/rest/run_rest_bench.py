#!/usr/bin/env python3
"""The program at rest: the processor time it spends, and the frames its window draws, on the
dashboard in the minute after a burst of requests reached its feed.

    python3 bench/rest/run_rest_bench.py [--seconds 60] [--requests 30] [--runs 1] [--no-build]

A pharmacy on duty, signed in; the real program (`build/stage/vantor`, with the end-to-end tests'
driver loaded into it to count the frames) shows its dashboard against `vantor-cloud serve`, on a
private Xvfb, with a fresh home folder for every run. Once the feed lists every request of the
burst, the program's user and system time (/proc/PID/stat) and the frames drawn are read over
--seconds, in two cases: Qt Quick's OpenGL scene graph with the basic render loop (Mesa's
llvmpipe here, as the end-to-end tests run), and the software scene graph. Prints one line per run:
the processor seconds, that time as a share of one core, the frames, and when the last frame of
the minute was drawn. A benchmark, not a test: nothing fails on its figures. The machine's other
load moves the figures; compare only figures of one run of the script.

The program's loopback ports are fixed, so the whole run happens in a network namespace of its
own when the machine allows it (as root), beside whatever else runs on the machine.
"""
import argparse
import concurrent.futures
import os
import subprocess
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.dont_write_bytecode = True  # nothing of the run is left in the source folder
import driver  # noqa: E402  (the end-to-end tests' display, cloud and program)

ISOLATED = os.path.join(ROOT, "tests", "e2e", "isolated.sh")
# The program's environment in each case (the driver's program runs with the basic render loop).
CASES = {"basic": {}, "software": {"QT_QUICK_BACKEND": "software"}}


def parse_arguments():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folder")
    ap.add_argument("--no-build", action="store_true", help="do not build the targets first")
    ap.add_argument("--seconds", type=float, default=60, help="how long the program is measured at rest")
    ap.add_argument("--requests", type=int, default=30, help="the requests of the burst")
    ap.add_argument("--runs", type=int, default=1, help="runs of each case")
    ap.add_argument("--cases", default=",".join(CASES), help="comma-separated subset of " + ", ".join(CASES))
    return ap.parse_args()


def isolate():
    """Runs this script again in a network namespace of its own, where it can."""
    if os.environ.get("VANTOR_BENCH_ISOLATED") or subprocess.run([ISOLATED, "--check"]).returncode != 0:
        return
    os.environ["VANTOR_BENCH_ISOLATED"] = "1"
    os.execv(ISOLATED, [ISOLATED, sys.executable, *sys.argv])


def cpu_seconds(pid):
    """The user and system time a process has spent, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        # The fields after the command's name, which is in parentheses and may hold spaces.
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_once(stage, display, case, seconds, requests):
    home = tempfile.mkdtemp(prefix="vantor-bench-rest-")
    cloud = program = None
    try:
        cloud = driver.Cloud(stage, home)
        device = driver.new_device_id()
        pharmacy = cloud.register_pharmacy("صيدلية الرافدين", "07701112233", "بغداد", device)
        cloud.start_duty(pharmacy)
        driver.sign_in_store(home, pharmacy, device)
        patient = cloud.tool("patient", "create", "--name", "زينب كاظم", "--phone", "07712345678",
                             "--governorate", "بغداد", "--address", "الكرادة")["patientId"]
        program = driver.Program(stage, display, home, CASES[case])
        program.connect()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_for("feedEmptyText")

        # The burst, all at once, as patients post at the same moment.
        with concurrent.futures.ThreadPoolExecutor(requests) as patients:
            list(patients.map(lambda i: cloud.tool("patient", "request", "--patient", patient, "--note", f"دواء {i}"),
                              range(requests)))
        program.wait_until(f"{driver.Program.find_item('requestList')}.count === {requests}")

        start, cpu_start = time.monotonic(), cpu_seconds(program.process.pid)
        frames_start = last = program.frames()["frames"]
        last_frame_at = 0.0
        while time.monotonic() - start < seconds:
            time.sleep(0.25)
            frames = program.frames()["frames"]
            if frames != last:
                last, last_frame_at = frames, time.monotonic() - start
        cpu = cpu_seconds(program.process.pid) - cpu_start
        elapsed = time.monotonic() - start
        return {"cpu_s": cpu, "core_share": cpu / elapsed, "frames": last - frames_start,
                "last_frame_s": last_frame_at}
    finally:
        if program:
            program.kill()
        if cloud:
            cloud.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    args = parse_arguments()
    isolate()
    if not args.no_build:
        subprocess.run(["cmake", "--build", args.build, "-j4", "--target", "vantor", "vantor-cloud", "app",
                        "vantor_assets", "vantor_test_driver"], check=True, stdout=subprocess.DEVNULL)
    os.environ.setdefault("VANTOR_TEST_DRIVER_LIBRARY",
                          os.path.join(args.build, "tests", "e2e", "libvantor_test_driver.so"))
    stage = os.path.join(args.build, "stage")
    display = driver.start_display()
    try:
        for case in args.cases.split(","):
            for run in range(args.runs):
                figures = run_once(stage, display.display, case, args.seconds, args.requests)
                last = (f"the last {figures['last_frame_s']:.1f} s after the burst was listed" if figures["frames"]
                        else "none after the burst was listed")
                print(f"{case} run {run}: {figures['cpu_s']:.2f} s of processor time in {args.seconds:.0f} s "
                      f"({100 * figures['core_share']:.1f} % of one core), {figures['frames']} frames, {last}",
                      flush=True)
    finally:
        display.stop()


if __name__ == "__main__":
    main()
