"""Starts the real program on its own virtual display and drives it through the engine's test
driver socket (one JSON line per command)."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time


class VirtualDisplay:
    """An Xvfb server on a display number it picks itself."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x900x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            self.display = ":" + pipe.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Program:
    """One run of `vantor` with a private data folder."""

    def __init__(self, stage, display, home, extra_env=None):
        self.socket_path = os.path.join(home, "driver.sock")
        env = dict(os.environ)
        env.update({
            "DISPLAY": display,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_RUNTIME_DIR": home,
            "QSG_RENDER_LOOP": "basic",
            "VANTOR_TEST_DRIVER": self.socket_path,
        })
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra_env or {})
        self.process = subprocess.Popen([os.path.join(stage, "vantor")], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.connection = None

    def connect(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("vantor ended early: " + self.process.stderr.read())
            try:
                self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.connection.connect(self.socket_path)
                self.reader = self.connection.makefile("r", encoding="utf-8")
                return
            except OSError:
                time.sleep(0.1)
        raise TimeoutError("the test driver did not answer")

    def command(self, line):
        self.connection.sendall((line + "\n").encode("utf-8"))
        reply = json.loads(self.reader.readline())
        if not reply.get("ok"):
            raise RuntimeError(f"{line}: {reply.get('error')}")
        return reply

    def wait_for(self, name, timeout=30, text=None):
        """Waits until an item with this object name is visible (and shows `text`, if given)."""
        deadline = time.monotonic() + timeout
        reply = None
        while time.monotonic() < deadline:
            reply = self.command("find " + name)
            if reply["found"] and (text is None or reply["text"] == text):
                return reply
            time.sleep(0.1)
        raise TimeoutError(f"{name} did not show {text!r}; last: {reply}")

    def wait_until(self, expression, timeout=30):
        """Waits until an expression in the root view's context is true."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.1)
        raise TimeoutError(expression)

    def wait_for_screen(self, name, timeout=30):
        """Waits until a screen is shown and the navigation has settled."""
        self.wait_for(name, timeout)
        self.wait_until("!stack.busy", timeout)

    def evaluate(self, expression):
        return self.command("eval " + expression)["value"]

    def close(self, timeout=30):
        self.command("close")
        return self.wait(timeout)

    def wait(self, timeout=30):
        try:
            out, err = self.process.communicate(timeout=timeout)
        finally:
            if self.connection:
                self.connection.close()
        return self.process.returncode, err


def copy_stage(stage, destination, leave_out=()):
    """A copy of the program's folder without some of its files."""
    def ignore(folder, names):
        return [n for n in names if os.path.relpath(os.path.join(folder, n), stage) in leave_out]
    shutil.copytree(stage, destination, ignore=ignore, symlinks=False)
    return destination


def temporary_home():
    return tempfile.mkdtemp(prefix="vantor-e2e-")
