"""The request feed and the indicators above it in the real program against the local cloud: a
patient's request reaches the card and one desktop notification, the pharmacist replies with a
price and a delivery fee, the patient selects the pharmacy, and the selected-orders badge lights.

Until the dashboard places the two components, the test shows them the way the dashboard will:
on a page of their own over the dashboard, with the pharmacist, the profile and the duty state
as their properties (made through the driver's eval; the program carries no test code)."""
import json
import os
import secrets
import struct
import subprocess
import time
import unittest
import urllib.request
import zlib

import driver

FUNCTIONS = driver.Cloud.FUNCTIONS
HERE = os.path.dirname(os.path.abspath(__file__))
DESKTOP_SESSION = os.path.join(HERE, "..", "app", "core", "notify", "desktop_session.sh")

# The components as the dashboard places them (requestFeedPlace holds the feed).
PAGE = """
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vantor.Desk
Page {
    objectName: "feedPage"
    background: null
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
        DeskIndicators {
            Layout.fillWidth: true
            pharmacistId: %(pharmacist)s
            profile: %(profile)s
            onDuty: true
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: "#DDDDDD" }
        Item {
            objectName: "requestFeedPlace"
            Layout.fillWidth: true
            Layout.fillHeight: true
            RequestFeed {
                anchors.fill: parent
                pharmacistId: %(pharmacist)s
                profile: %(profile)s
                onDuty: true
            }
        }
    }
}
"""


def call(function, data, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    request = urllib.request.Request(FUNCTIONS + "/" + function, data=json.dumps({"data": data}).encode(),
                                     headers=headers)
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())["result"]


def sign_in(custom_token):
    """The identity token of a custom token's user, as the program's sign-in gets it."""
    request = urllib.request.Request(
        "http://127.0.0.1:47081/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key="
        + os.environ.get("VANTOR_API_KEY", ""),
        data=json.dumps({"token": custom_token, "returnSecureToken": True}).encode(),
        headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())["idToken"]


def png(path, side=48):
    """A small picture, as a patient's prescription photo stands in for one."""
    row = b"\x00" + b"\x2e\x7d\x32" * side
    raw = row * side

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def wait(condition, timeout=30, what="the condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise TimeoutError(what)


class NotificationServer:
    """dunst on a session bus of its own, showing on the test's display."""

    def __init__(self, folder, display):
        self.folder = folder
        done = subprocess.run([DESKTOP_SESSION, "start", folder, "--notification-server", "--display", display],
                              capture_output=True, text=True, timeout=60, check=True)
        self.env = dict(line.split("=", 1) for line in done.stdout.splitlines() if "=" in line)

    def dunstctl(self, *args):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.env["DBUS_SESSION_BUS_ADDRESS"])
        return subprocess.run(["dunstctl", *args], capture_output=True, text=True, env=env, timeout=10,
                              check=True).stdout

    def count(self):
        return sum(int(self.dunstctl("count", kind).strip() or 0) for kind in ("displayed", "history", "waiting"))

    def summaries(self):
        """The titles of the notifications shown so far (each closed first, into the history)."""
        self.dunstctl("close-all")
        history = json.loads(self.dunstctl("history"))["data"][0]
        return [entry["summary"]["data"] for entry in history]

    def stop(self):
        subprocess.run([DESKTOP_SESSION, "stop", self.folder], timeout=60)


class FeedTest(driver.ProgramTest):
    def register(self, name, phone):
        """A delivering pharmacy in Baghdad registered on this test's device, stored as the
        program keeps a session, so that the program restores it at start."""
        device = "dev_" + secrets.token_hex(32)
        profile = {
            "pharmacyName": name, "pharmacistName": "أحمد علي", "phone": phone, "governorate": "بغداد",
            "detailedAddress": "شارع فلسطين", "latitude": 33.33, "longitude": 44.42, "hasDelivery": True,
            "accountCode": "Code-12345", "activeDeviceId": device, "privacyPolicyAccepted": True,
            "patientDataPledgeAccepted": True,
        }
        result = call("registerAccount", {"role": "pharmacist", "profile": profile})
        self.pharmacist = result["profileId"]
        # This device starts its duty (as the options screen's switch does).
        duty = call("setPharmacistDeviceDutyStatus", {"profileId": self.pharmacist, "isOnDuty": True},
                    sign_in(result["customToken"]))
        assert duty["success"], duty
        self.profile = {"pharmacist_uid": self.pharmacist, "pharmacy_name": name, "pharmacy_governorate": "بغداد",
                        "has_delivery": True}
        self.write_store({
            "local_device_id": ("string", device),
            "pharmacist_uid": ("string", self.pharmacist),
            "auth_session_secret": ("string", result["sessionSecret"]),
        })

    def write_store(self, values):
        path = os.path.join(self.home, "data", "Vantor Health", "vantor", "settings.json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        try:
            with open(path, encoding="utf-8") as f:
                stored = json.load(f)["values"]
        except FileNotFoundError:
            stored = {}
        stored.update({key: {"type": kind, "value": value} for key, (kind, value) in values.items()})
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"version": 1, "values": stored}, f, ensure_ascii=False)
        os.chmod(path, 0o600)

    def show_feed(self, program):
        """The dashboard's request feed and indicators, on duty."""
        program.wait_for_screen("pharmacistHomeScreen")
        if not program.command("find requestFeed")["found"]:
            page = PAGE % {"pharmacist": json.dumps(self.pharmacist),
                           "profile": json.dumps(self.profile, ensure_ascii=False)}
            program.evaluate(f"stack.push(Qt.createQmlObject({json.dumps(page, ensure_ascii=False)}, stack))")
        program.wait_for("requestFeed")
        program.wait_for("statisticsLine")
        program.wait_until("!stack.busy")

    @staticmethod
    def wait_gone(program, name, timeout=30):
        wait(lambda: not program.command("find " + name)["found"], timeout, name + " is still shown")

    def settled_shot(self, program, name):
        """A picture once the dialogs' and bars' transitions are over."""
        time.sleep(0.6)
        self.shot(program, name)

    def test_a_request_is_announced_answered_and_selected(self):
        cloud = self.start_cloud()
        self.register("صيدلية الرافدين", "07701112233")
        notifications = NotificationServer(os.path.join(self.home, "session"), self.display.display)
        self.addCleanup(notifications.stop)
        patient = cloud.tool("patient", "create", "--name", "زينب كاظم", "--phone", "07712345678",
                             "--governorate", "بغداد", "--address", "الكرادة، شارع 62",
                             "--area", "الكرادة")["patientId"]
        waiting = cloud.tool("patient", "request", "--patient", patient)["orderId"]
        cloud.tool("admin", "stats", "--governorate", "بغداد", "--count", "1250")

        program = self.start(extra_env={"DBUS_SESSION_BUS_ADDRESS": notifications.env["DBUS_SESSION_BUS_ADDRESS"]})
        self.show_feed(program)
        # What waited at the start is listed without an alert.
        program.wait_for("requestCard_" + waiting)
        program.wait_for("statisticsLine", text="المرضى المسجلون — بغداد: 1250")

        image = os.path.join(self.home, "prescription.png")
        png(image)
        order = cloud.tool("patient", "request", "--patient", patient, "--image", image,
                           "--delivery-now")["orderId"]
        program.wait_for("requestCard_" + order)
        program.wait_for("requestBadge_" + order, text="جديد")
        wait(lambda: notifications.count() >= 1, what="a notification")
        time.sleep(0.5)
        self.assertEqual(notifications.summaries(), ["طلب علاج جديد"])
        self.shot(program, "feed-ar-light")

        # The pharmacist opens the card: it is viewed, with the delivery notice and the image's place.
        program.command("click requestCardTap_" + order)
        program.wait_for("requestBadge_" + order, text="تمت المشاهدة")
        program.wait_for("requestDeliveryNotice_" + order)
        program.wait_for("prescriptionPlace")
        self.shot(program, "feed-card-expanded-ar-light")

        # A fee the backend would refuse keeps the dialog open and says why; cancelling sends nothing.
        program.command("click replyFullButton_" + order)
        program.wait_for("replyNoteField")
        program.command("type replyNoteField السعر 12000 دينار")
        program.command("type replyFeeField 10000001")
        program.command("click replySendButton")
        program.wait_for("replyRefusal", text="أدخل أجور التوصيل رقماً صحيحاً أو 0 للخدمة المجانية")
        self.settled_shot(program, "feed-reply-refused-ar-light")
        program.command("click replyCancelButton")
        self.wait_gone(program, "replyNoteField")
        self.assertTrue(program.command("find replyFullButton_" + order)["enabled"])
        # The refusal's bar stands over the bottom of the feed until it goes.
        self.wait_gone(program, "messageBarText")

        # The reply with a price and a delivery fee.
        program.command("click replyFullButton_" + order)
        program.wait_for("replyNoteField")
        program.command("type replyNoteField السعر 12000 دينار")
        program.command("type replyFeeField 2500")
        self.settled_shot(program, "feed-reply-ar-light")
        program.command("click replySendButton")
        program.wait_for("messageBarText", text="تم بث ردك بنجاح للمريض ✅")
        program.wait_for("requestAnswered_" + order)
        self.settled_shot(program, "feed-answered-ar-light")

        # The patient sees the reply (only a pharmacy that replied can be selected) and selects
        # the pharmacy: the request leaves the feed and the selected-orders badge lights.
        self.assertFalse(program.command("find pendingOrdersButtonBadge")["found"])
        selected = cloud.tool("patient", "select", "--order", order, "--pharmacy", self.pharmacist, "--delivery")
        self.assertEqual(selected["status"], "selected_by_patient")
        program.wait_for("pendingOrdersButtonBadge")
        self.wait_gone(program, "requestCard_" + order)
        self.assertEqual(notifications.count(), 1)
        self.settled_shot(program, "feed-selected-ar-light")
        code, err = program.close()
        self.assertEqual(code, 0, err)

    def test_kurdish_dark(self):
        cloud = self.start_cloud()
        self.register("صيدلية دجلة", "07702223344")
        self.write_store({"app_language": ("string", "ku"), "app_theme_mode": ("string", "dark")})
        patient = cloud.tool("patient", "create", "--name", "<b>هاوار</b> عمر", "--phone", "07712345679",
                             "--governorate", "بغداد", "--address", "شارع 14 رمضان", "--area", "المنصور")["patientId"]
        viewed = cloud.tool("patient", "request", "--patient", patient, "--delivery")["orderId"]
        cloud.tool("patient", "request", "--patient", patient, "--governorate", "الكل")
        program = self.start()
        self.show_feed(program)
        program.wait_until("VantorApp.darkMode")
        program.wait_for("requestCard_" + viewed)
        program.wait_for("statisticsLine")
        # The patient's name is shown as written, as plain text: markup and all.
        name = program.wait_for("requestPatientName_" + viewed)
        self.assertIn("<b>هاوار</b>", name["text"])
        self.assertEqual(name["textFormat"], 0)
        self.shot(program, "feed-ku-dark")
        program.command("click requestCardTap_" + viewed)
        program.wait_for("requestDeliveryNotice_" + viewed)
        self.shot(program, "feed-card-expanded-ku-dark")
        program.command("click replyPartButton_" + viewed)
        program.wait_for("replyNoteField")
        program.command("type replyFeeField abc")
        program.command("click replySendButton")
        program.wait_for("replyRefusal")
        self.settled_shot(program, "feed-reply-refused-ku-dark")
        program.command("click replyCancelButton")
        self.wait_gone(program, "replyNoteField")
        code, err = program.close()
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
