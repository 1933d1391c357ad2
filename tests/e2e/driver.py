"""Starts the real program on its own virtual display and drives it through the engine's test
driver socket (one JSON line per command)."""
import json
import math
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

# How long a wait for something the program or a process of the test is doing may take at most:
# it ends as soon as what it waits for happens, and is this long so that a machine kept busy by
# other work (tests side by side, a build) does not fail a test that is merely slow. A bound that
# is itself what a test checks (a notice within ten seconds) is given where it is checked.
WAIT = 120


class VirtualDisplay:
    """An Xvfb server on a display number it picks itself, with one screen of `size` pixels."""

    def __init__(self, size="1600x900"):
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets itself when its last client leaves, compiling its
        # keymap again; a test that starts the program a second time on a busy machine was seen
        # waiting in XOpenDisplay for longer than the test's bound while that went on.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            self.display = ":" + pipe.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def start_display(attempts=3, size="1600x900"):
    """A virtual display, started again when the server ends at start: several Xvfb starting at the
    same moment (tests side by side) now and then fail to compile their keymap and end."""
    for _ in range(attempts):
        display = VirtualDisplay(size)
        if display.display != ":" and display.process.poll() is None:
            return display
        display.stop()
    raise RuntimeError("Xvfb did not start")


class Cloud:
    """`vantor-cloud serve` on the program's own loopback endpoints (the build's settings), with
    a fresh data folder, and the patient and admin tool aimed at it."""

    FUNCTIONS = "http://127.0.0.1:47081/vantor-local/me-central1"

    def __init__(self, stage, home, ports=(47080, 47081), options=()):
        """`ports`: the database's and the HTTP endpoint's (other than the program's own when a
        test puts something between them); `options`: more options of `serve`."""
        self.binary = os.path.join(stage, "vantor-cloud")
        self.data = os.path.join(home, "cloud")
        self.log_path = os.path.join(home, "vantor-cloud.log")
        self.log = open(self.log_path, "w")
        self.ports = ports
        self.http = f"http://127.0.0.1:{ports[1]}"
        self.functions = self.http + "/vantor-local/me-central1"
        self.options = ["--port", str(ports[0]), "--http-port", str(ports[1]), *options]
        self._serve()

    def _serve(self):
        start = len(self.output().splitlines())
        self.process = subprocess.Popen([self.binary, "serve", "--data", self.data, *self.options],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        # It says its two addresses once everything, the functions included, is served.
        deadline = time.monotonic() + 30
        while len(self.output().splitlines()) < start + 2 or not all(_answers(port) for port in self.ports):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("vantor-cloud did not start: " + self.output())
            time.sleep(0.05)

    def output(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def kill(self):
        """Ends the cloud at once, as a crash or a power cut would (SIGKILL)."""
        self.process.kill()
        self.process.wait(10)

    def restart(self):
        """Serves again on the same data folder and ports after kill()."""
        if self.process.poll() is None:
            raise RuntimeError("vantor-cloud is still running")
        self._serve()

    def stall(self):
        """Freezes the cloud (SIGSTOP): its ports stay open but nothing answers, as on a dead
        network path."""
        self.process.send_signal(signal.SIGSTOP)

    def resume(self):
        self.process.send_signal(signal.SIGCONT)

    def tool(self, *args):
        """Runs `vantor-cloud patient|admin ...` against this cloud; gives its JSON answer."""
        done = subprocess.run([self.binary, *args, "--data", self.data, "--url", self.functions],
                              capture_output=True, text=True,
                              timeout=60)
        if done.returncode != 0:
            raise RuntimeError(f"vantor-cloud {' '.join(args)}: {done.stderr.strip()}")
        return json.loads(done.stdout.strip().splitlines()[-1]) if done.stdout.strip() else {}

    def call(self, function, data):
        """Calls one of the cloud's functions without signing in; gives its `result`."""
        request = urllib.request.Request(f"{self.functions}/{function}", data=json.dumps({"data": data}).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read())["result"]

    def register_pharmacy(self, name, phone, governorate, device_id, account_code="Code-12345"):
        """Registers a pharmacy as the registration screen would, on the device `device_id`;
        gives the answer (`profileId`, `customToken`, `sessionSecret`)."""
        profile = {"pharmacyName": name, "pharmacistName": "صيدلاني الاختبار", "phone": phone,
                   "governorate": governorate, "detailedAddress": "شارع الاختبار", "latitude": 33.3152,
                   "longitude": 44.3661, "hasDelivery": False, "accountCode": account_code,
                   "activeDeviceId": device_id, "privacyPolicyAccepted": True, "patientDataPledgeAccepted": True}
        return self.call("registerAccount", {"role": "pharmacist", "profile": profile})

    def sign_in(self, custom_token):
        """Signs in with a custom token as the program would; gives the identity token."""
        key = os.environ.get("VANTOR_API_KEY", "")
        url = self.http + "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=" + key
        body = json.dumps({"token": custom_token, "returnSecureToken": True}).encode()
        request = urllib.request.Request(url, data=body, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read())["idToken"]

    def call_as(self, token, function, data):
        """Calls one of the cloud's functions as the holder of an identity token; gives its `result`."""
        headers = {"Content-Type": "application/json", "Authorization": "Bearer " + token}
        request = urllib.request.Request(f"{self.functions}/{function}", data=json.dumps({"data": data}).encode(),
                                         headers=headers)
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read())["result"]

    def start_duty(self, pharmacy):
        """Puts the device a pharmacy was registered on on duty, as the options screen's switch
        does (`pharmacy` is the registration's answer); gives the pharmacy's identity token."""
        token = self.sign_in(pharmacy["customToken"])
        answer = self.call_as(token, "setPharmacistDeviceDutyStatus",
                              {"profileId": pharmacy["profileId"], "isOnDuty": True})
        if not answer.get("success"):
            raise RuntimeError(f"the duty did not start: {answer}")
        return token

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.terminate()
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.log.close()


def _answers(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.settimeout(0.2)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def wait_for_local_cloud(timeout=WAIT):
    """Waits until the program's endpoints take connections: the local cloud the program serves
    itself starts only once its window shows, beside it, and may come after the first screen."""
    deadline = time.monotonic() + timeout
    while not (_answers(47080) and _answers(47081)):
        if time.monotonic() > deadline:
            raise TimeoutError("the program's local cloud did not start")
        time.sleep(0.1)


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
            # The driver lives in a library of the tests, loaded into the program.
            "LD_PRELOAD": os.environ["VANTOR_TEST_DRIVER_LIBRARY"],
        })
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra_env or {})
        # The program's output goes to a file: a pipe nobody reads could fill up and stop it.
        Program.runs += 1
        self.log_path = os.path.join(home, f"vantor-{Program.runs}.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([os.path.join(stage, "vantor")], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.connection = None

    runs = 0

    def output(self):
        """What the program wrote to its standard output and error so far."""
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def connect(self, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("vantor ended early: " + self.output())
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                connection.connect(self.socket_path)
            except OSError:
                connection.close()
                time.sleep(0.1)
                continue
            self.connection = connection
            self.reader = connection.makefile("r", encoding="utf-8")
            return
        raise TimeoutError(f"the test driver did not answer: {self._where()}")

    def _where(self):
        """What the process is doing, as the system tells it: its state, what it waits in, and
        whether the driver's socket is there."""
        try:
            with open(f"/proc/{self.process.pid}/status") as f:
                state = next((line.split(":", 1)[1].strip() for line in f if line.startswith("State:")), "?")
            with open(f"/proc/{self.process.pid}/wchan") as f:
                waits = f.read().strip()
        except OSError as error:
            state, waits = str(error), "?"
        return f"state {state}, waiting in {waits!r}, socket {'there' if os.path.exists(self.socket_path) else 'missing'}"

    def command(self, line):
        self.connection.sendall((line + "\n").encode("utf-8"))
        reply = json.loads(self.reader.readline())
        if not reply.get("ok"):
            raise RuntimeError(f"{line}: {reply.get('error')}")
        return reply

    def wait_for(self, name, timeout=WAIT, text=None):
        """Waits until an item with this object name is visible (and shows `text`, if given)."""
        deadline = time.monotonic() + timeout
        reply = None
        while time.monotonic() < deadline:
            reply = self.command("find " + name)
            if reply["found"] and (text is None or reply["text"] == text):
                return reply
            time.sleep(0.1)
        raise TimeoutError(f"{name} did not show {text!r}; last: {reply}")

    def wait_gone(self, name, timeout=WAIT):
        """Waits until no visible item has this object name (a dialog closed, a page left)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.command("find " + name)["found"]:
                return
            time.sleep(0.1)
        raise TimeoutError(f"{name} is still shown")

    def wait_until(self, expression, timeout=WAIT):
        """Waits until an expression in the root view's context is true."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.1)
        raise TimeoutError(expression)

    def wait_for_screen(self, name, timeout=WAIT):
        """Waits until a screen is shown and the navigation has settled."""
        self.wait_for(name, timeout)
        self.wait_until("!stack.busy", timeout)

    def choose_file(self, path, timeout=WAIT):
        """Waits for the program's own file dialog and picks `path` in it."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.command("choose " + path)
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def evaluate(self, expression):
        return self.command("eval " + expression)["value"]

    def item_value(self, name, expression):
        """Evaluates a JavaScript expression over `item`, the visible item with this object name
        (as `find` picks it); gives None while no such item shows."""
        # Through JSON: the driver's answer holds no JavaScript array or object as such.
        value = self.evaluate(f"JSON.stringify((function (item) {{ return item ? ({expression}) : null }})"
                              f"({self.find_item(name)}))")
        return None if value is None else json.loads(value)

    def wait_item(self, name, expression, timeout=WAIT):
        """Waits until the visible item with this object name shows and the expression over
        `item` is true."""
        deadline = time.monotonic() + timeout
        value = None
        while time.monotonic() < deadline:
            value = self.item_value(name, expression)
            if value:
                return value
            time.sleep(0.1)
        raise TimeoutError(f"{name}: {expression}; last: {value!r}")

    def wait_settled(self, name, timeout=WAIT):
        """Waits until the item shows at rest: no page, dialog, bar or theme change on its way in
        (its popup or page at full opacity and size, the navigation idle, the theme's fade over). An
        animation may come to rest a hair away from its end value."""
        try:
            self.wait_item(name, "(function () { for (var at = item; at; at = at.parent)"
                                 " if (Math.abs(at.opacity - 1) > 1e-3 || Math.abs(at.scale - 1) > 1e-3) return false;"
                                 " return true })()", timeout)
        except TimeoutError as unsettled:
            chain = self.item_value(name, "(function () { var chain = []; for (var at = item; at; at = at.parent)"
                                          " chain.push(String(at) + ' opacity ' + at.opacity + ' scale ' + at.scale);"
                                          " return chain })()")
            raise TimeoutError(f"{name} is not at rest: {chain}") from unsettled
        self.wait_until("!stack.busy && themeFade.opacity < 1e-3", timeout)

    def texts(self, name):
        """The texts shown inside the visible item with this object name (its own included), in
        the order of its item tree; None while no such item shows."""
        return self.item_value(name, "(function () { var found = [];"
                                     " (function walk(at) { if (!at.visible) return;"
                                     " if (typeof at.text === 'string' && at.text !== '') found.push(at.text);"
                                     " for (var i = 0; i < at.children.length; ++i) walk(at.children[i]) })(item);"
                                     " return found })()")

    def wait_images(self, name, timeout=WAIT):
        """Waits until the item shows with at least one picture in it, and every picture in it
        has loaded."""
        self.wait_item(name, "(function () { var images = 0, loaded = 0;"
                             " (function walk(at) { if (at.fillMode !== undefined && at.sourceSize !== undefined"
                             " && at.status !== undefined) { ++images; if (at.status === Image.Ready) ++loaded }"
                             " for (var i = 0; i < at.children.length; ++i) walk(at.children[i]) })(item);"
                             " return images > 0 && loaded === images })()", timeout)

    @staticmethod
    def find_item(name):
        """A JavaScript expression for the visible item with this object name under the window's
        content, the dialogs included (null when there is none)."""
        return f"(({_FIND_ITEM})({json.dumps(name)}))"

    def value(self, name, prop):
        """A property of the visible item with this object name (None when there is no such item)."""
        item = self.find_item(name)
        return self.evaluate(f"(function(item) {{ return item ? item[{json.dumps(prop)}] : null }})({item})")

    def wait_value(self, name, prop, expected, timeout=WAIT):
        """Waits until a property of the visible item with this object name has the expected value."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.value(name, prop)
            if last == expected:
                return
            time.sleep(0.1)
        raise TimeoutError(f"{name}.{prop} is {last!r}, not {expected!r}")

    def scroll_into_view(self, name):
        """Scrolls every view around the visible item with this object name so that it shows, as
        a user scrolls to it; false when there is no such item."""
        return self.evaluate(
            "(function(item) { if (!item) return false; "
            "for (let view = item.parent; view; view = view.parent) { "
            "if (view.contentY === undefined || view.originY === undefined) continue; "
            "const at = item.mapToItem(view, 0, 0); "
            "if (at.y >= 0 && at.y + item.height <= view.height) continue; "
            "const wanted = view.contentY + at.y + item.height / 2 - view.height / 2; "
            "const highest = view.originY + Math.max(0, view.contentHeight - view.height); "
            "view.contentY = Math.max(view.originY, Math.min(wanted, highest)) } return true })(%s)"
            % self.find_item(name))

    def click_still(self, name, timeout=WAIT):
        """Clicks an item as a user does: once it stands still (cards move as others come and go)
        and no message bar lies over it; gives what `find` said of it."""
        bar = ("(function(bar) { if (!bar) return null; const p = bar.mapToItem(null, 0, 0); "
               "return JSON.stringify([p.x, p.y, bar.width, bar.height]) })(%s)"
               % self.find_item("messageBarBody"))
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            # Scrolled into sight first, as the click itself would, so that what covers it is known.
            self.scroll_into_view(name)
            reply = self.command("find " + name)
            where = (reply["x"], reply["y"]) if reply["found"] else None
            if where and where == last:
                cover = self.evaluate(bar)
                cover = cover and json.loads(cover)
                if not (cover and cover[0] <= where[0] <= cover[0] + cover[2]
                        and cover[1] <= where[1] <= cover[1] + cover[3]):
                    return self.command("click " + name)
            last = where
            time.sleep(0.1)
        raise TimeoutError(f"{name} did not stand still and uncovered; last: {last}")

    def key(self, keys):
        """Presses and lets go of keys as the keyboard sends them: "Tab", "Shift+Tab", "Return",
        "Shift+Return", "Escape"."""
        self.command("key " + keys)

    def focus(self):
        """Which item has the keyboard's focus: `names`, the object names on its way up the item
        tree (its own first, when it has one); `shown`, whether all of it shows in the window;
        `mark`, whether the focus mark shows, and `markContrast`, the least contrast between the
        mark's line and what lies just outside it."""
        return self.command("focus")

    def focused_name(self):
        names = self.focus().get("names") or []
        return names[0] if names else None

    def tab_to(self, name, backwards=False, limit=80, check=None):
        """Presses Tab (Shift+Tab) until the item with this object name has the focus; calls
        `check` with what `focus` says after every press; gives the names passed on the way."""
        passed = []
        for _ in range(limit):
            self.key("Shift+Tab" if backwards else "Tab")
            focus = self.focus()
            if check:
                check(focus)
            names = focus.get("names") or []
            passed.append(names[0] if names else focus.get("item"))
            if names and names[0] == name:
                return passed
        raise AssertionError(f"Tab did not reach {name}; it went through {passed}")

    def wait_focus(self, name, timeout=WAIT):
        """Waits until the item with this object name has the keyboard's focus."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.focused_name()
            if last == name:
                return
            time.sleep(0.1)
        raise TimeoutError(f"{name} does not have the focus; {last} has")

    def wait_for_bar(self, text, kind=None, dismiss=True, timeout=WAIT):
        """Waits for the message bar with this text (given in Arabic, compared in the language in
        force) and, if given, of this kind ("Success", "Failure", ...); clicks it away, as a user
        may, unless told not to."""
        condition = f"Kit.messageBars.showing && Kit.messageBars.text === qsTr({json.dumps(text, ensure_ascii=False)})"
        if kind:
            condition += f" && Kit.messageBars.kind === MessageBars.{kind}"
        self.wait_until(condition, timeout)
        if dismiss:
            serial = self.evaluate("Kit.messageBars.serial")
            self.command("click messageBarBody")
            self.wait_until(f"!Kit.messageBars.showing || Kit.messageBars.serial !== {serial}", timeout)
            if not self.evaluate("Kit.messageBars.showing"):
                self.wait_gone("messageBarBody", timeout)  # faded out

    def audit(self, timeout=5):
        """What the window shows now, checked (see the driver's screen_audit.h): the texts and icons
        that do not stand out from what is behind them, and the layout's faults. A page, a dialog
        or a bar on its way in or out is measured again until it comes to rest or `timeout` passes;
        gives the last answer."""
        deadline = time.monotonic() + timeout
        while True:
            reply = self.command("audit")
            if not (reply["failures"] or reply["layout"]) or time.monotonic() > deadline:
                return reply
            time.sleep(0.2)

    def frames(self):
        """What the driver counts of the window's drawing: `frames`, the frames it has drawn since
        the driver first saw it; `cursorBlinks`, whether the focused item is a text field whose
        cursor blinks (each turn of it, on or off, draws a frame or two); `cursorFlashTime`, one
        blink on and off in milliseconds; `focus`, the focused item's object name."""
        return self.command("frames")

    def frames_drawn(self, seconds):
        """The frames the window draws in the next `seconds`; how many of them a blinking text
        cursor may account for (none while no focused field blinks); what `frames` said last."""
        before = self.frames()
        time.sleep(seconds)
        after = self.frames()
        blinks = 0
        if before["cursorBlinks"] or after["cursorBlinks"]:
            # The cursor turns on and off once each per flash time (one more where the count
            # began), and a turn may draw two frames: the style's cursor and the field's own blink
            # keep time apart.
            blinks = 2 * (math.ceil(seconds * 2000 / after["cursorFlashTime"]) + 1)
        return after["frames"] - before["frames"], blinks, after

    def set_dark(self, dark, timeout=WAIT):
        """Switches the theme as the options screen's switch does, and waits for its fade."""
        self.evaluate(f"VantorApp.setDarkMode({'true' if dark else 'false'})")
        self.wait_until(f"VantorApp.darkMode === {'true' if dark else 'false'}", timeout)
        self.wait_until("themeFade.opacity < 1e-3", timeout)

    def close(self, timeout=WAIT):
        self.command("close")
        return self.wait(timeout)

    def wait(self, timeout=WAIT):
        try:
            self.process.wait(timeout=timeout)
        finally:
            if self.connection:
                self.reader.close()
                self.connection.close()
                self.connection = None
            self.log.close()
        return self.process.returncode, self.output()

    def kill(self):
        """Ends the program if it still runs (after a failed test)."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        if self.connection:
            self.reader.close()
            self.connection.close()
            self.connection = None
        self.log.close()


# JavaScript for `eval`: the first visible item with an object name, looked for as the driver's
# `find` does, from the window's content item (the dialogs' overlay included), depth first.
_FIND_ITEM = ("function (name) { return (function walk(at) {"
              " if (!at || !at.visible) return null; if (at.objectName === name) return at;"
              " for (var i = 0; i < at.children.length; ++i) { var found = walk(at.children[i]); if (found) return found }"
              " return null })(root.parent) }")


# The options screen's dialogs: (the button that opens one, an item it shows, a name for its
# picture, the button that closes it).
OPTIONS_DIALOGS = (
    ("contactTile", "contactClose", "contact", "contactClose"),
    ("aboutTile", "aboutText", "about", "aboutClose"),
    ("editPhoneButton", "phoneField", "phone", "editPhoneCancel"),
    ("changeAccountCodeButton", "newCodeField", "code", "editAccountCodeCancel"),
    ("logoutTile", "logoutConfirm", "logout", "logoutCancel"),
)


def copy_stage(stage, destination, leave_out=()):
    """A copy of the program's folder without some of its files."""
    def ignore(folder, names):
        return [n for n in names if os.path.relpath(os.path.join(folder, n), stage) in leave_out]
    shutil.copytree(stage, destination, ignore=ignore, symlinks=False)
    return destination


def isolated(value):
    """A value someone else wrote as the program shows it among its own texts: in a first-strong
    isolate of its own."""
    return "\u2068" + value + "\u2069"


def new_device_id():
    """A device identifier in the program's own form."""
    return "dev_" + secrets.token_hex(32)


def store_file(home):
    """The program's local store in a home folder of the tests."""
    return os.path.join(home, "data", "Vantor Health", "vantor", "settings.json")


def update_store(home, values):
    """Sets values in the local store of the program that runs with this home folder, before it
    starts (text, Boolean or list of texts, by the Python type)."""
    path = store_file(home)
    stored = {"version": 1, "values": {}}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            stored = json.load(f)
    kinds = {str: "string", bool: "bool", list: "string_list"}
    for key, value in values.items():
        stored["values"][key] = {"type": kinds[type(value)], "value": value}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(stored, f, ensure_ascii=False)
    os.chmod(path, 0o600)


def sign_in_store(home, pharmacy, device_id):
    """The store of a device on which the pharmacy is logged in (`pharmacy` is the registration's
    answer): the next start restores its session and opens the dashboard."""
    update_store(home, {"pharmacist_uid": pharmacy["profileId"], "auth_session_secret": pharmacy["sessionSecret"],
                        "local_device_id": device_id})


def temporary_home():
    return tempfile.mkdtemp(prefix="vantor-e2e-")


class ProgramTest(unittest.TestCase):
    """A test case that starts the real program: one virtual display per class, a fresh home per
    test, and every program it started ended afterwards (with its output shown when the test
    failed)."""

    stage = os.environ.get("VANTOR_STAGE", "")
    shots = os.environ.get("VANTOR_SHOTS")

    @classmethod
    def setUpClass(cls):
        cls.display = start_display()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def setUp(self):
        self.home = temporary_home()
        # The folder goes last, after the test's own clean-ups, which may still need what it
        # holds (a desktop session's list of processes to stop).
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.programs = []
        self.clouds = []

    def tearDown(self):
        failed = self._failed()
        for program in self.programs:
            program.kill()
            if failed:
                print(f"\n--- output of {program.log_path} ---\n{program.output()}", file=sys.stderr)
        for cloud in self.clouds:
            cloud.stop()
            if failed:
                print(f"\n--- output of {cloud.log_path} ---\n{cloud.output()}", file=sys.stderr)

    def _failed(self):
        # Python 3.11 records an error in the result and leaves the outcome's `success` alone.
        outcome = getattr(self, "_outcome", None)
        if outcome is None:
            return False
        if not outcome.success:
            return True
        result = getattr(outcome, "result", None)
        return any(test is self for test, _ in getattr(result, "errors", []) + getattr(result, "failures", []))

    def start_cloud(self, **options):
        """The local cloud on the program's endpoints; the program then uses it rather than its
        own embedded one. `options`: those of Cloud."""
        cloud = Cloud(self.stage, self.home, **options)
        self.clouds.append(cloud)
        return cloud

    def start(self, stage=None, connect=True, extra_env=None):
        program = Program(stage or self.stage, self.display.display, self.home, extra_env)
        self.programs.append(program)
        if connect:
            program.connect()
        return program

    def store_path(self):
        return store_file(self.home)

    def update_store(self, values):
        """Sets values in the program's local store before it starts (text, Boolean or list of
        texts, by the Python type)."""
        update_store(self.home, values)

    def sign_in_store(self, pharmacy, device_id):
        """The store of a device on which the pharmacy is logged in: the next start restores its
        session and opens the dashboard."""
        sign_in_store(self.home, pharmacy, device_id)

    def open_options(self, program):
        """The dashboard's options button (its ⋮), as the pharmacist opens the options screen once
        the dashboard shows (before its start-up has read the profile, the screen would open
        with none)."""
        program.wait_for_screen("pharmacistHomeScreen")
        program.wait_for("dashboardBody")
        program.wait_item("optionsButton", "item.enabled")
        program.command("click optionsButton")
        program.wait_for_screen("pharmacistOptionsScreen")

    def assert_at_rest(self, program, what, settle=2, seconds=3):
        """Once nothing shows on its way in or out (no page moving, no message bar, no theme fade)
        and `settle` seconds more have passed, the window draws no frame for `seconds`: nothing
        runs that would keep it drawing, seen or unseen. A focused text field's blinking cursor
        may draw its blinks."""
        program.wait_until("!stack.busy && themeFade.opacity < 1e-3 && !Kit.messageBars.showing")
        program.wait_gone("messageBarBody")
        time.sleep(settle)
        drawn, blinks, last = program.frames_drawn(seconds)
        self.assertLessEqual(drawn, blinks, f"{what}: {drawn} frames drawn in {seconds} s at rest (a blinking "
                                            f"cursor may draw {blinks}; the focus is on {last['focus']!r})")

    def shot_at_rest(self, program, name, item):
        """A picture once `item` shows at rest (see Program.wait_settled)."""
        program.wait_settled(item)
        self.shot(program, name)

    def shot(self, program, name):
        """A picture of the window, and the window checked in both themes (see check_screen)."""
        if self.shots:
            os.makedirs(self.shots, exist_ok=True)
            program.command("grab " + os.path.join(self.shots, name + ".png"))
        self.check_screen(program, name)

    def check_screen(self, program, name):
        """Every text and icon stands out from what is behind it (4.5:1, 3:1 for large text), no
        scroll bar shows where nothing scrolls and fields start at the reading start: in the theme
        in force and in the other one, whose picture is kept beside the shot (`<name>~dark.png`
        or `~light`)."""
        dark = program.evaluate("VantorApp.darkMode")
        findings = {}
        for theme_dark in (dark, not dark):
            theme = "dark" if theme_dark else "light"
            if theme_dark != dark:
                program.set_dark(theme_dark)
                if self.shots:
                    program.command("grab " + os.path.join(self.shots, f"{name}~{theme}.png"))
            reply = program.audit()
            if os.environ.get("VANTOR_AUDIT_LOG"):
                # Every text measured, for a record of the figures.
                with open(os.environ["VANTOR_AUDIT_LOG"], "a", encoding="utf-8") as log:
                    everything = program.command("audit all")
                    log.write(json.dumps({"screen": name, "theme": theme, "texts": everything["texts"],
                                          "layout": everything["layout"]}, ensure_ascii=False) + "\n")
            if reply["failures"] or reply["layout"]:
                findings[theme] = {"texts": reply["failures"], "layout": reply["layout"]}
        if dark != program.evaluate("VantorApp.darkMode"):
            program.set_dark(dark)
        if findings:
            self.fail(f"{name}: " + json.dumps(findings, ensure_ascii=False, indent=1))
