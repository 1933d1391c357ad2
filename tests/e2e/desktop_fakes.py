"""Stand-ins for two desktop services the program reaches over D-Bus, on private buses that the
tests start themselves:

- the location service GeoClue2 (org.freedesktop.GeoClue2 on the system bus), which Qt
  Positioning asks for the device's position;
- the desktop portal's file chooser (org.freedesktop.portal.FileChooser on the session bus),
  which answers every OpenFile with one picture file.

The program is pointed at them with DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS.
Run as a script, this file serves one of them (`geoclue` or `portal`) on a bus; the test side
uses PrivateBus and serve()."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


# ---- the test's side ----

class PrivateBus:
    """A dbus-daemon of its own; nothing is started on it by activation."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG)
        self.process = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.process.kill()
            raise RuntimeError("dbus-daemon did not start")

    def stop(self):
        stop_process(self.process)


class FakeService:
    """One of the stand-ins below, served by this file in a process of its own. It writes one
    JSON line per request it answered into its log."""

    def __init__(self, kind, bus, folder, *arguments):
        self.log_path = os.path.join(folder, kind + ".log")
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), kind, "--bus", bus.address, "--log", self.log_path,
             *arguments],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline().strip()
        if line != "ready":
            rest = self.process.stdout.read() if self.process.poll() is not None else ""
            stop_process(self.process)
            raise RuntimeError(f"the fake {kind} did not start: {line} {rest}")

    def requests(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        stop_process(self.process)


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(10)
    if process.stdout:
        process.stdout.close()


def write_picture(path, width=800, height=600):
    """A picture file (binary PPM) of a colour gradient, as a camera or a scanner would leave one."""
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        row = bytearray()
        for x in range(width):
            row += bytes((20 + x * 200 // width, 120, 160))
        for y in range(height):
            f.write(bytes(row))
    return path


# ---- the services ----

def serve(arguments):
    import dbus
    import dbus.bus
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(arguments.bus)
    properties_interface = "org.freedesktop.DBus.Properties"

    def log(entry):
        with open(arguments.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    class WithProperties(dbus.service.Object):
        """An object whose properties are read and written through org.freedesktop.DBus.Properties."""

        def __init__(self, path, interface, values):
            super().__init__(bus, path)
            self.interface = interface
            self.values = values

        @dbus.service.method(properties_interface, in_signature="ss", out_signature="v")
        def Get(self, interface, name):
            if name not in self.values:
                raise dbus.exceptions.DBusException("no property " + name,
                                                    name="org.freedesktop.DBus.Error.UnknownProperty")
            return self.values[name]

        @dbus.service.method(properties_interface, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return dbus.Dictionary(self.values, signature="sv")

        @dbus.service.method(properties_interface, in_signature="ssv")
        def Set(self, interface, name, value):
            self.values[name] = value
            log({"set": str(name), "value": str(value), "path": self.__dbus_object_path__})

    if arguments.kind == "geoclue":
        geoclue = "org.freedesktop.GeoClue2"
        counter = [0]

        class Location(WithProperties):
            def __init__(self, path):
                now = GLib.get_real_time()
                super().__init__(path, geoclue + ".Location", {
                    "Latitude": dbus.Double(arguments.latitude),
                    "Longitude": dbus.Double(arguments.longitude),
                    "Accuracy": dbus.Double(arguments.accuracy),
                    "Altitude": dbus.Double(-1.7976931348623157e308),
                    "Speed": dbus.Double(-1),
                    "Heading": dbus.Double(-1),
                    "Description": dbus.String(""),
                    "Timestamp": dbus.Struct((dbus.UInt64(now // 1000000), dbus.UInt64(now % 1000000)),
                                             signature="tt"),
                })

        class Client(WithProperties):
            def __init__(self, path):
                super().__init__(path, geoclue + ".Client", {
                    "Location": dbus.ObjectPath("/"),
                    "DistanceThreshold": dbus.UInt32(0),
                    "TimeThreshold": dbus.UInt32(0),
                    "DesktopId": dbus.String(""),
                    "RequestedAccuracyLevel": dbus.UInt32(0),
                    "Active": dbus.Boolean(False),
                })

            @dbus.service.method(geoclue + ".Client")
            def Start(self):
                log({"call": "Start", "desktop": str(self.values["DesktopId"])})
                self.values["Active"] = dbus.Boolean(True)
                if arguments.refuse:
                    raise dbus.exceptions.DBusException("not allowed", name="org.freedesktop.DBus.Error.AccessDenied")
                counter[0] += 1
                path = "/org/freedesktop/GeoClue2/Location/%d" % counter[0]
                Location(path)
                old = self.values["Location"]

                def announce():
                    self.values["Location"] = dbus.ObjectPath(path)
                    self.LocationUpdated(old, dbus.ObjectPath(path))
                    return False
                # As the real service does: the answer first, the position when it has one.
                GLib.timeout_add(50, announce)

            @dbus.service.method(geoclue + ".Client")
            def Stop(self):
                log({"call": "Stop"})
                self.values["Active"] = dbus.Boolean(False)

            @dbus.service.signal(geoclue + ".Client", signature="oo")
            def LocationUpdated(self, old, new):
                pass

        class Manager(WithProperties):
            def __init__(self):
                super().__init__("/org/freedesktop/GeoClue2/Manager", geoclue + ".Manager", {
                    "InUse": dbus.Boolean(False),
                    # 8: exact (satellites); 0 would say the service is off.
                    "AvailableAccuracyLevel": dbus.UInt32(8 if arguments.enabled else 0),
                })

            def new_client(self):
                counter[0] += 1
                path = "/org/freedesktop/GeoClue2/Client/%d" % counter[0]
                Client(path)
                log({"call": "GetClient", "client": path})
                return dbus.ObjectPath(path)

            @dbus.service.method(geoclue + ".Manager", out_signature="o")
            def GetClient(self):
                return self.new_client()

            @dbus.service.method(geoclue + ".Manager", out_signature="o")
            def CreateClient(self):
                return self.new_client()

            @dbus.service.method(geoclue + ".Manager", in_signature="o")
            def DeleteClient(self, client):
                pass

            @dbus.service.method(geoclue + ".Manager", in_signature="s")
            def AddAgent(self, desktop_id):
                pass

        Manager()
        name = dbus.service.BusName(geoclue, bus)
    else:
        portal = "org.freedesktop.portal"
        desktop_path = "/org/freedesktop/portal/desktop"
        requests = []

        class Request(dbus.service.Object):
            def __init__(self, path):
                super().__init__(bus, path)

            @dbus.service.signal(portal + ".Request", signature="ua{sv}")
            def Response(self, response, results):
                pass

            @dbus.service.method(portal + ".Request")
            def Close(self):
                pass

        class FileChooser(dbus.service.Object):
            def __init__(self):
                super().__init__(bus, desktop_path)

            @dbus.service.method(portal + ".FileChooser", in_signature="ssa{sv}", out_signature="o",
                                 sender_keyword="sender")
            def OpenFile(self, parent_window, title, options, sender=None):
                token = str(options.get("handle_token", "fake%d" % (len(requests) + 1)))
                path = "%s/request/%s/%s" % (desktop_path, sender[1:].replace(".", "_"), token)
                request = Request(path)
                requests.append(request)
                log({"call": "OpenFile", "parent": str(parent_window), "modal": bool(options.get("modal", False)),
                     "multiple": bool(options.get("multiple", True))})
                uri = "file://" + os.path.abspath(arguments.file)

                def answer():
                    if arguments.cancel:
                        request.Response(dbus.UInt32(1), dbus.Dictionary({}, signature="sv"))
                    else:
                        request.Response(dbus.UInt32(0), dbus.Dictionary(
                            {"uris": dbus.Array([uri], signature="s")}, signature="sv"))
                    return False
                # The user takes a moment to choose.
                GLib.timeout_add(100, answer)
                return dbus.ObjectPath(path)

        FileChooser()
        name = dbus.service.BusName(portal + ".Desktop", bus)

    print("ready", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    except KeyboardInterrupt:
        pass
    del name


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("kind", choices=["geoclue", "portal"])
    parser.add_argument("--bus", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--latitude", type=float, default=33.3128)
    parser.add_argument("--longitude", type=float, default=44.3615)
    parser.add_argument("--accuracy", type=float, default=25.0)
    parser.add_argument("--enabled", type=int, default=1)
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--file", default="")
    parser.add_argument("--cancel", action="store_true")
    serve(parser.parse_args())


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    main()
