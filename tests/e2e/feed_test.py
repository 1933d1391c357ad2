"""The request feed and the indicators above it on the real program's dashboard, against the
local cloud: a patient's request with a prescription picture reaches the feed's card and one
desktop notification, the pharmacist opens the picture full screen, replies with a price and a
delivery fee, the patient selects the pharmacy, and the selected-orders badge lights."""
import concurrent.futures
import json
import os
import struct
import subprocess
import time
import unittest
import urllib.request
import zlib

import driver

HERE = os.path.dirname(os.path.abspath(__file__))
DESKTOP_SESSION = os.path.join(HERE, "..", "app", "core", "notify", "desktop_session.sh")
SIGN_IN = ("http://127.0.0.1:47081/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key="
           + os.environ.get("VANTOR_API_KEY", ""))


def post(url, body, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    request = urllib.request.Request(url, data=json.dumps(body).encode(), headers=headers)
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())


def prescription_png(path, width=240, height=320):
    """A photographed prescription as a patient sends one: a blue header band and written lines
    on paper."""
    paper, ink, band = b"\xfa\xf8\xf0", b"\x28\x28\x3c", b"\x19\x76\xd2"
    rows = []
    for y in range(height):
        if y < 48:
            row = band * width
        elif y % 28 in (12, 13) and y < height - 30:
            length = 30 + (y * 37) % (width - 60)
            row = paper * 20 + ink * length + paper * (width - 20 - length)
        else:
            row = paper * width
        rows.append(b"\x00" + row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


def wait(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.1)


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
    def register(self, cloud, name, phone, language="ar", theme="light"):
        """A delivering pharmacy in Baghdad, logged in on this test's device, whose device is on
        duty (the options screen's switch does the same; the options test drives it)."""
        device = driver.new_device_id()
        profile = {
            "pharmacyName": name, "pharmacistName": "أحمد علي", "phone": phone, "governorate": "بغداد",
            "detailedAddress": "شارع فلسطين", "latitude": 33.33, "longitude": 44.42, "hasDelivery": True,
            "accountCode": "Code-12345", "activeDeviceId": device, "privacyPolicyAccepted": True,
            "patientDataPledgeAccepted": True,
        }
        pharmacy = cloud.call("registerAccount", {"role": "pharmacist", "profile": profile})
        self.pharmacist = pharmacy["profileId"]
        token = post(SIGN_IN, {"token": pharmacy["customToken"], "returnSecureToken": True})["idToken"]
        self.token = token
        duty = post(driver.Cloud.FUNCTIONS + "/setPharmacistDeviceDutyStatus",
                    {"data": {"profileId": self.pharmacist, "isOnDuty": True}}, token)["result"]
        self.assertTrue(duty["success"], duty)
        self.sign_in_store(pharmacy, device)
        self.update_store({"app_language": language, "app_theme_mode": theme})

    def show_feed(self, program):
        """The dashboard, with the request feed and the indicators it places."""
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_for("dashboardBody")
        program.wait_for("requestFeed")
        program.wait_for("statisticsLine")

    def test_a_request_is_announced_answered_and_selected(self):
        cloud = self.start_cloud()
        self.register(cloud, "صيدلية الرافدين", "07701112233")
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
        program.wait_for("statisticsLine", text="المرضى المسجلون — " + driver.isolated("بغداد") + ": 1250")

        image = os.path.join(self.home, "prescription.png")
        prescription_png(image)
        order = cloud.tool("patient", "request", "--patient", patient, "--image", image,
                           "--delivery-now")["orderId"]
        program.wait_for("requestCard_" + order)
        program.wait_for("requestBadge_" + order, text="جديد")
        wait(lambda: notifications.count() >= 1, "a notification")
        self.assertEqual(notifications.summaries(), ["طلب علاج جديد"])
        self.shot_at_rest(program, "feed-ar-light", "requestCard_" + order)

        # The pharmacist opens the card: it is viewed, with the delivery notice and the picture.
        program.command("click requestCardTap_" + order)
        program.wait_for("requestBadge_" + order, text="تمت المشاهدة")
        program.wait_for("requestDeliveryNotice_" + order)
        program.wait_images("prescriptionImage_" + order)
        self.shot_at_rest(program, "feed-card-expanded-ar-light", "prescriptionImage_" + order)

        # The picture full screen; closing it closes the card too.
        program.command("click prescriptionImage_" + order)
        program.wait_for_screen("prescriptionFullImage")
        program.wait_images("fullPrescriptionImage")
        self.shot_at_rest(program, "feed-full-image-ar-light", "fullPrescriptionImage")
        program.command("click backButton")
        program.wait_for_screen("pharmacistHomeScreen")
        program.wait_gone("requestDeliveryNotice_" + order)
        program.command("click requestCardTap_" + order)
        program.wait_for("requestDeliveryNotice_" + order)

        # A fee the backend would refuse keeps the dialog open and says why; cancelling sends nothing.
        program.command("click replyFullButton_" + order)
        program.wait_for("replyNoteField")
        program.command("type replyNoteField السعر 12000 دينار")
        program.command("type replyFeeField 10000001")
        program.command("click replySendButton")
        program.wait_for("replyRefusal", text="أدخل أجور التوصيل رقماً صحيحاً أو 0 للخدمة المجانية")
        self.shot_at_rest(program, "feed-reply-refused-ar-light", "replyRefusal")
        program.command("click replyCancelButton")
        program.wait_gone("replyNoteField")
        self.assertTrue(program.command("find replyFullButton_" + order)["enabled"])
        # The refusal's bar stands over the bottom of the feed: a click sends it away.
        if program.command("find messageBarBody")["found"]:
            program.command("click messageBarBody")
        program.wait_gone("messageBarText")

        # The reply with a price and a delivery fee.
        program.command("click replyFullButton_" + order)
        program.wait_for("replyNoteField")
        program.command("type replyNoteField السعر 12000 دينار")
        program.command("type replyFeeField 2500")
        self.shot_at_rest(program, "feed-reply-ar-light", "replyFeeField")
        program.command("click replySendButton")
        program.wait_for("messageBarText", text="تم بث ردك بنجاح للمريض ✅")
        program.wait_for("requestAnswered_" + order)
        self.shot_at_rest(program, "feed-answered-ar-light", "messageBarText")

        # The patient sees the reply (only a pharmacy that replied can be selected) and selects
        # the pharmacy: the request leaves the feed and the selected-orders badge lights.
        self.assertFalse(program.command("find pendingOrdersButtonBadge")["found"])
        selected = cloud.tool("patient", "select", "--order", order, "--pharmacy", self.pharmacist, "--delivery")
        self.assertEqual(selected["status"], "selected_by_patient")
        program.wait_for("pendingOrdersButtonBadge")
        program.wait_gone("requestCard_" + order)
        program.wait_for("pendingOrdersButtonBody")
        self.assertIn("(1)", " ".join(program.texts("pendingOrdersButtonBody")))
        # One notification all along: the reply and the selection announced nothing.
        self.assertEqual(notifications.count(), 1)
        self.shot_at_rest(program, "feed-selected-ar-light", "pendingOrdersButtonBadge")
        code, err = program.close()
        self.assertEqual(code, 0, err)

    def test_kurdish_dark(self):
        cloud = self.start_cloud()
        self.register(cloud, "صيدلية دجلة", "07702223344", "ku", "dark")
        patient = cloud.tool("patient", "create", "--name", "<b>هاوار</b> عمر", "--phone", "07712345679",
                             "--governorate", "بغداد", "--address", "شارع 14 رمضان", "--area", "المنصور")["patientId"]
        viewed = cloud.tool("patient", "request", "--patient", patient, "--delivery")["orderId"]
        cloud.tool("patient", "request", "--patient", patient, "--governorate", "الكل")
        program = self.start()
        self.show_feed(program)
        program.wait_until("VantorApp.darkMode")
        program.wait_for("requestCard_" + viewed)
        # The patient's name is shown as written, as plain text: markup and all.
        name = program.wait_for("requestPatientName_" + viewed)
        self.assertIn("<b>هاوار</b>", name["text"])
        self.assertEqual(name["textFormat"], 0)
        self.shot_at_rest(program, "feed-ku-dark", "requestCard_" + viewed)
        program.command("click requestCardTap_" + viewed)
        program.wait_for("requestDeliveryNotice_" + viewed)
        self.shot_at_rest(program, "feed-card-expanded-ku-dark", "requestDeliveryNotice_" + viewed)
        program.command("click replyPartButton_" + viewed)
        program.wait_for("replyNoteField")
        program.command("type replyFeeField abc")
        program.command("click replySendButton")
        program.wait_for("replyRefusal")
        self.shot_at_rest(program, "feed-reply-refused-ku-dark", "replyRefusal")
        program.command("click replyCancelButton")
        program.wait_gone("replyNoteField")
        code, output = program.close()
        self.assertEqual(code, 0, output)
        # A request without a picture asks the backend for no picture's link.
        self.assertNotIn("getPrescriptionAccessUrl", output)

    def test_a_click_on_a_disabled_answer_of_an_answered_request_folds_its_card(self):
        """A request the pharmacy has answered keeps its replies shown but disabled: a click on one
        goes through to the card, which folds as for a click anywhere else on it, and the program
        goes on (the card opens again, a new request arrives)."""
        cloud = self.start_cloud()
        self.register(cloud, "صيدلية بابل", "07704445566")
        patient = cloud.tool("patient", "create", "--name", "مريم علي", "--phone", "07712345671",
                             "--governorate", "بغداد", "--address", "الكرادة")["patientId"]
        order = cloud.tool("patient", "request", "--patient", patient)["orderId"]
        post(driver.Cloud.FUNCTIONS + "/respondToOrderSecure",
             {"data": {"orderId": order, "replyType": "يتوفر العلاج الكامل", "priority": 0}}, self.token)
        program = self.start()
        self.show_feed(program)
        program.wait_for("requestAnswered_" + order)
        program.click_still("requestCardTap_" + order)
        replies = ["replyFullButton_", "replyPartButton_", "replyOtherCompanyButton_"]
        for reply in replies:
            self.assertFalse(program.wait_for(reply + order)["enabled"], reply)

        clicked = program.click_still("replyFullButton_" + order)
        # The driver tells of the button as it was clicked, and that the click took it away.
        self.assertFalse(clicked["enabled"])
        self.assertFalse(clicked["shownAfter"])
        for reply in replies + ["declineButton_"]:
            program.wait_gone(reply + order)

        program.click_still("requestCardTap_" + order)
        program.wait_for("declineButton_" + order)
        later = cloud.tool("patient", "request", "--patient", patient, "--note", "باراسيتامول")["orderId"]
        program.wait_for("requestCard_" + later)
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def test_a_burst_of_cancellations_is_one_bar_that_covers_no_answer(self):
        """Patients cancel 25 answered requests in a burst: one orange bar counts them all,
        nothing waits behind it, and every answer button of the cards left can be scrolled clear
        of it (the last card's too)."""
        cloud = self.start_cloud()
        self.register(cloud, "صيدلية الفرات", "07703334455", "ku", "dark")
        patient = cloud.tool("patient", "create", "--name", "علي حسن", "--phone", "07712345670",
                             "--governorate", "بغداد", "--address", "الكرادة")["patientId"]
        orders = [cloud.tool("patient", "request", "--patient", patient, "--note", f"دواء {i}")["orderId"]
                  for i in range(30)]
        for order in orders:
            post(driver.Cloud.FUNCTIONS + "/respondToOrderSecure",
                 {"data": {"orderId": order, "replyType": "يتوفر العلاج الكامل", "priority": 0}}, self.token)
        # The newest five, at the top of the feed, stay.
        canceled, kept = orders[:25], orders[25:]
        program = self.start()
        self.show_feed(program)
        for order in kept:
            program.wait_for("requestCard_" + order)
            program.click_still("requestCardTap_" + order)
            program.wait_for("declineButton_" + order)

        # All at once: one after another, each through a process of its own, they would be
        # seconds apart on a busy machine, more than a bar shows for, and no longer one burst.
        with concurrent.futures.ThreadPoolExecutor(len(canceled)) as patients:
            list(patients.map(lambda order: cloud.tool("patient", "cancel", "--order", order), canceled))
        expected = "تم إلغاء 25 طلبات بحث من قبل المرضى وإزالة بطاقاتها."
        # The bar shows for a few seconds only: what is checked while it shows is looked at in as
        # few round trips as can be, the cards' going included, so that a slow machine sees it too.
        gone = " && ".join("!" + driver.Program.find_item("requestCard_" + order) for order in canceled)
        program.wait_until(f"Kit.messageBars.showing && Kit.messageBars.text === qsTr({json.dumps(expected)})"
                           f" && {gone}")
        self.assertEqual(program.evaluate("Kit.messageBars.queued"), 0)

        # Each answer button brought into view as far as the list goes: the bar covers none.
        buttons = [prefix + order for order in kept
                   for prefix in ("replyFullButton_", "replyPartButton_", "replyOtherCompanyButton_", "declineButton_")]
        covered = program.evaluate(
            "(function (names) { var covered = []; var list = %s; var bar = %s;"
            " var b = bar.mapToItem(null, 0, 0);"
            " for (var i = 0; i < names.length; ++i) {"
            "  var item = (%s)(names[i]);"
            # A card scrolled far away has no view yet: the list's ends are tried.
            "  if (!item) { list.positionViewAtBeginning(); item = (%s)(names[i]) }"
            "  if (!item) { list.positionViewAtEnd(); item = (%s)(names[i]) }"
            "  if (!item) { covered.push(names[i] + ' (not shown)'); continue }"
            "  var at = item.mapToItem(list, 0, 0);"
            "  var highest = list.originY + Math.max(0, list.contentHeight + list.bottomMargin - list.height);"
            "  list.contentY = Math.max(list.originY, Math.min(list.contentY + at.y + item.height / 2 - list.height / 2,"
            "                                                highest));"
            "  var p = item.mapToItem(null, 0, 0);"
            "  if (p.y + item.height > b.y && p.y < b.y + bar.height && p.x + item.width > b.x && p.x < b.x + bar.width)"
            "   covered.push(names[i]) }"
            " return JSON.stringify(covered) })(%s)"
            % (driver.Program.find_item("requestList"), driver.Program.find_item("messageBarBody"),
               driver._FIND_ITEM, driver._FIND_ITEM, driver._FIND_ITEM, json.dumps(buttons)))
        self.assertEqual(json.loads(covered), [])
        self.assertTrue(program.evaluate("Kit.messageBars.showing"))
        self.shot(program, "feed-cancellations-ku-dark")
        code, output = program.close()
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
