"""The real program on a virtual display with the local cloud: the list of selected orders and
the archive, with the patient on the other side. A patient selects the pharmacy, the pharmacist
hands orders to the courier, dispenses them or records that the patient did not come, confirms a
cancellation, views a prescription image full screen; the patient confirms the delivery; the
archive shows every outcome and is cleared. Once in Arabic with the light theme, once in Kurdish
with the dark theme."""
import json
import os
import struct
import time
import unittest
import urllib.request
import zlib

import driver

API_KEY = os.environ.get("VANTOR_API_KEY", "")
FUNCTIONS = driver.Cloud.FUNCTIONS
AUTH = "http://127.0.0.1:47081/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=" + API_KEY
DEVICE_ID = "dev_" + "ab" * 32
PHARMACY = "صيدلية النور"

PENDING_PAGE = "qrc:/Vantor/Desk/orders/PendingOrdersScreen.qml"
ARCHIVE_PAGE = "qrc:/Vantor/Desk/archive/CompletedOrdersScreen.qml"


def post(url, data, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    request = urllib.request.Request(url, data=json.dumps(data).encode(), headers=headers)
    with urllib.request.urlopen(request, timeout=30) as response:
        return json.loads(response.read())


def call(name, data, token=None):
    return post(FUNCTIONS + "/" + name, {"data": data}, token)["result"]


def prescription_png(path, width=360, height=480):
    """A picture of a written prescription: ruled lines on paper, a header band."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            if y < 70:
                pixel = (25, 118, 210)
            elif y % 36 == 0 and 30 < x < width - 30:
                pixel = (120, 120, 130)
            elif 90 < y < height - 40 and (y // 36) % 2 == 0 and 40 < x < 40 + (y * 7) % (width - 80):
                pixel = (40, 40, 60) if y % 36 in (14, 15, 16) else (250, 248, 240)
            else:
                pixel = (250, 248, 240)
            row += bytes(pixel)
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


class OrdersTest(driver.ProgramTest):
    def setUp(self):
        super().setUp()
        self.cloud = self.start_cloud()
        registered = call("registerAccount", {"role": "pharmacist", "profile": {
            "pharmacyName": PHARMACY, "pharmacistName": "أحمد علي", "phone": "07701234567",
            "governorate": "بغداد", "detailedAddress": "الكرادة، شارع 62", "latitude": 33.31,
            "longitude": 44.36, "hasDelivery": True, "accountCode": "Code-12345",
            "activeDeviceId": DEVICE_ID, "privacyPolicyAccepted": True, "patientDataPledgeAccepted": True}})
        self.pharmacist = registered["profileId"]
        self.secret = registered["sessionSecret"]
        # The pharmacy's replies are sent from here, as its own session on the same device.
        self.token = post(AUTH, {"token": registered["customToken"], "returnSecureToken": True})["idToken"]
        self.patient = self.cloud.tool("patient", "create", "--name", "سارة أحمد", "--phone", "07901234567",
                                       "--governorate", "بغداد", "--address", "الكرادة، زقاق 12، دار 5",
                                       "--age", "34")["patientId"]
        self.image = os.path.join(self.home, "prescription.png")
        prescription_png(self.image)

    # ---- the program's store: a signed-in pharmacy, restored at start ----

    def store_path(self):
        return os.path.join(self.home, "data", "Vantor Health", "vantor", "settings.json")

    def set_store(self, language, theme):
        path = self.store_path()
        if os.path.exists(path):
            with open(path) as f:
                store = json.load(f)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            store = {"version": 1, "values": {
                "local_device_id": {"type": "string", "value": DEVICE_ID},
                "pharmacist_uid": {"type": "string", "value": self.pharmacist},
                "auth_session_secret": {"type": "string", "value": self.secret}}}
        store["values"]["app_language"] = {"type": "string", "value": language}
        store["values"]["app_theme_mode"] = {"type": "string", "value": theme}
        with open(path, "w") as f:
            json.dump(store, f)

    # ---- the patient side ----

    def selected_order(self, delivery=False, image=False):
        args = ["patient", "request", "--patient", self.patient, "--governorate", "بغداد",
                "--note", "أموكسيسيلين 500", "--delivery-note", "الطابق الثاني"]
        if delivery:
            args.append("--delivery-now")
        if image:
            args += ["--image", self.image]
        order = self.cloud.tool(*args)["orderId"]
        call("respondToOrderSecure", {"orderId": order, "replyType": "يتوفر العلاج الكامل", "priority": 0},
             self.token)
        select = ["patient", "select", "--order", order, "--pharmacy", self.pharmacist]
        if delivery:
            select.append("--delivery")
        self.cloud.tool(*select)
        return order

    # ---- the program ----

    def open_page(self, program, name, page, properties):
        program.evaluate(f"Kit.navigation.openPage({json.dumps(name)}, {json.dumps(page)}, "
                         f"{json.dumps(properties, ensure_ascii=False)})")

    def wait_for_text(self, program, name, text, timeout=30):
        return program.wait_for(name, timeout, text=text)

    def run_flow(self, language, theme):
        tag = f"{language}-{theme}"
        kurdish = language == "ku"
        # Oldest first: the list shows the newest at the top.
        with_image = self.selected_order(image=True)
        courier = self.selected_order(delivery=True)
        cancel_asked = self.selected_order(delivery=True)
        self.cloud.tool("patient", "cancel-delivery", "--order", cancel_asked)
        counter = self.selected_order()
        absent = self.selected_order()

        self.set_store(language, theme)
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        self.assertEqual(program.evaluate("VantorApp.languageCode"), language)
        self.open_page(program, "PendingOrdersScreen", PENDING_PAGE,
                       {"pharmacistId": self.pharmacist,
                        "profile": {"pharmacy_name": PHARMACY, "pharmacist_phone": "07701234567"}})
        program.wait_for_screen("pendingOrdersScreen")
        program.wait_for("pendingOrderCard_" + absent)
        program.wait_for("pendingOrderPatient_" + absent)
        self.shot(program, f"orders-{tag}-1-selected")

        # Not collected, then dispensed at the counter: both leave for the archive.
        self.click(program, "orderNoShowButton_" + absent)
        self.wait_gone(program, "pendingOrderCard_" + absent)
        program.wait_for("orderMainButton_" + counter)
        self.click(program, "orderMainButton_" + counter)
        self.wait_gone(program, "pendingOrderCard_" + counter)
        program.wait_for("orderConfirmCancelButton_" + cancel_asked)
        self.shot(program, f"orders-{tag}-2-cancellation")

        # The patient's cancellation confirmed; the delivery order handed to the courier.
        self.click(program, "orderConfirmCancelButton_" + cancel_asked)
        self.wait_gone(program, "pendingOrderCard_" + cancel_asked)
        main = program.wait_for("orderMainButton_" + courier)
        self.assertTrue(main["enabled"])
        self.click(program, "orderMainButton_" + courier)
        # The button waits for the patient's confirmation of receipt from now on.
        for _ in range(300):
            reply = program.command("find orderMainButton_" + courier)
            if reply["found"] and reply["text"] != main["text"]:
                break
            time.sleep(0.1)
        self.assertFalse(reply["enabled"])
        if not kurdish:
            self.assertEqual(reply["text"], "بانتظار تأكيد استلام المريض")
        self.shot(program, f"orders-{tag}-3-courier")

        # The patient confirms receipt: the order leaves the list.
        self.cloud.tool("patient", "confirm-delivery", "--order", courier)
        self.wait_gone(program, "pendingOrderCard_" + courier)

        # The prescription image: inline, then full screen.
        self.click(program, "prescriptionMarker_" + with_image)
        program.wait_for("prescriptionImage_" + with_image)
        time.sleep(1.0)  # the picture loads from its link
        self.shot(program, f"orders-{tag}-4-prescription")
        self.click(program, "prescriptionImage_" + with_image)
        program.wait_for_screen("prescriptionFullImage")
        time.sleep(1.0)
        self.shot(program, f"orders-{tag}-5-full-image")
        self.click(program, "backButton")
        program.wait_for_screen("pendingOrdersScreen")
        self.click(program, "backButton")
        program.wait_for_screen("pharmacistHomeScreen")

        # The archive: every outcome, the details, the clearing.
        self.open_page(program, "CompletedOrdersScreen", ARCHIVE_PAGE, {"pharmacistId": self.pharmacist})
        program.wait_for_screen("completedOrdersScreen")
        for order in (absent, counter, cancel_asked, courier):
            program.wait_for("completedOrderCard_" + order)
        if not kurdish:
            self.wait_for_text(program, "completedOrderOutcome_" + courier, "أكد المريض استلام الطلب")
            self.wait_for_text(program, "completedOrderOutcome_" + absent, "لم يصرف")
        program.wait_for("completedOrderTitle_" + courier)
        time.sleep(0.5)
        self.shot(program, f"archive-{tag}-1-list")
        self.click(program, "completedOrderCard_" + courier)
        program.wait_for("closeDetailsButton")
        time.sleep(0.5)
        self.shot(program, f"archive-{tag}-2-details")
        self.click(program, "closeDetailsButton")
        self.wait_gone(program, "closeDetailsButton")

        self.click(program, "clearArchiveButton")
        program.wait_for("confirmDialogConfirm")
        time.sleep(0.3)
        self.shot(program, f"archive-{tag}-3-clear")
        self.click(program, "confirmDialogConfirm")
        program.wait_for("completedOrdersEmpty")
        # The bars of the earlier actions show first, one after the other.
        program.wait_until("Kit.messageBars.showing && Kit.messageBars.kind === MessageBars.Success && "
                           "Kit.messageBars.text === qsTr(\"تم مسح الطلبات المكتملة من الأرشيف.\")", timeout=60)
        time.sleep(0.3)
        self.shot(program, f"archive-{tag}-4-cleared")
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def click(self, program, name, timeout=30):
        """Clicks an item once it stands still inside the window (cards move up as others leave)."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            reply = program.command("find " + name)
            if reply["found"] and 0 < reply["y"] < 720:
                where = (reply["x"], reply["y"])
                if where == last:
                    program.command("click " + name)
                    return reply
                last = where
            time.sleep(0.15)
        raise TimeoutError(name + " did not settle in the window")

    def wait_gone(self, program, name, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not program.command("find " + name)["found"]:
                return
            time.sleep(0.1)
        raise TimeoutError(name + " is still there")

    def test_selected_orders_to_the_archive_in_both_languages_and_themes(self):
        self.run_flow("ar", "light")
        self.run_flow("ku", "dark")


if __name__ == "__main__":
    unittest.main(verbosity=2)
