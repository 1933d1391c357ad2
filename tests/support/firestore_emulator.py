#!/usr/bin/env python3
"""Google's own Firestore emulator, shared by the tests that hold our client and our local cloud
to it: `start STATE_DIR` starts one on a free loopback port and writes its address to
STATE_DIR/address (or, when the emulator is not installed, one line saying so to
STATE_DIR/absent); `stop STATE_DIR` ends it. Tests isolate themselves from each other with a
project id of their own, so one emulator serves a whole test run."""
import os
import signal
import socket
import subprocess
import sys
import time

DEFAULT_LAUNCHER = "/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud_firestore_emulator"
READY = "Dev App Server is now running"


def launcher():
    return os.environ.get("VANTOR_FIRESTORE_EMULATOR_LAUNCHER", DEFAULT_LAUNCHER)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text + "\n")
    os.replace(path + ".tmp", path)


def clear(state):
    for name in ("address", "absent", "pid"):
        try:
            os.remove(os.path.join(state, name))
        except FileNotFoundError:
            pass


def start(state):
    os.makedirs(state, exist_ok=True)
    stop(state)
    exe = launcher()
    if not os.access(exe, os.X_OK):
        write(os.path.join(state, "absent"), f"Google's Firestore emulator is not installed ({exe} is missing)")
        print(open(os.path.join(state, "absent")).read().strip())
        return 0
    log_path = os.path.join(state, "emulator.log")
    for _ in range(3):
        port = free_port()
        with open(log_path, "w") as log:
            process = subprocess.Popen([exe, "--host", "127.0.0.1", "--port", str(port)], stdout=log,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and process.poll() is None:
            with open(log_path, errors="replace") as f:
                if READY in f.read():
                    write(os.path.join(state, "pid"), str(process.pid))
                    write(os.path.join(state, "address"), f"127.0.0.1:{port}")
                    print(f"Google's Firestore emulator serves on 127.0.0.1:{port}")
                    return 0
            time.sleep(0.1)
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
    with open(log_path, errors="replace") as f:
        sys.stderr.write(f.read())
    print("Google's Firestore emulator did not start", file=sys.stderr)
    return 1


def stop(state):
    try:
        with open(os.path.join(state, "pid")) as f:
            pid = int(f.read())
    except (FileNotFoundError, ValueError):
        clear(state)
        return 0
    try:
        os.killpg(pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            os.killpg(pid, 0)
            time.sleep(0.1)
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    clear(state)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        print("usage: firestore_emulator.py start|stop STATE_DIR", file=sys.stderr)
        sys.exit(2)
    sys.exit(start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2]))
