"""The real program on a virtual display with the local cloud: the selected orders and the archive,
reached from the dashboard's own buttons, with the patient on the other side. The pharmacy is on
duty; patients' requests are answered and the patients select the pharmacy while the dashboard
shows. The pharmacist records that a patient did not come, dispenses at the counter, confirms a
cancellation, hands a delivery order to the courier (the patient then confirms receipt), views a
prescription image inline and full screen and dispenses that order; the archive shows every
outcome and its details and is cleared. Once in Arabic with the light theme, once in Kurdish with
the dark theme."""
import json
import os
import struct
import unittest
import zlib

import driver

DEVICE_ID = "dev_" + "ab" * 32
PHARMACY = "صيدلية النور"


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


def tr(program, text):
    """A text of the program in the language in force."""
    return program.evaluate(f"qsTr({json.dumps(text, ensure_ascii=False)})")


class OrdersTest(driver.ProgramTest):
    def setUp(self):
        super().setUp()
        self.cloud = self.start_cloud()
        registered = self.cloud.call("registerAccount", {"role": "pharmacist", "profile": {
            "pharmacyName": PHARMACY, "pharmacistName": "أحمد علي", "phone": "07701234567",
            "governorate": "بغداد", "detailedAddress": "الكرادة، شارع 62", "latitude": 33.31,
            "longitude": 44.36, "hasDelivery": True, "accountCode": "Code-12345",
            "activeDeviceId": DEVICE_ID, "privacyPolicyAccepted": True, "patientDataPledgeAccepted": True}})
        self.pharmacist = registered["profileId"]
        # The pharmacy's replies are sent from here, as its own session on the same device.
        self.token = self.cloud.start_duty(registered)
        self.sign_in_store(registered, DEVICE_ID)
        self.patient = self.cloud.tool("patient", "create", "--name", "سارة أحمد", "--phone", "07901234567",
                                       "--governorate", "بغداد", "--address", "الكرادة، زقاق 12، دار 5",
                                       "--age", "34")["patientId"]
        self.image = os.path.join(self.home, "prescription.png")
        prescription_png(self.image)

    def selected_order(self, delivery=False, image=False):
        """A patient's request, answered by the pharmacy and then selected by the patient."""
        args = ["patient", "request", "--patient", self.patient, "--governorate", "بغداد",
                "--note", "أموكسيسيلين 500", "--delivery-note", "الطابق الثاني"]
        if delivery:
            args.append("--delivery-now")
        if image:
            args += ["--image", self.image]
        order = self.cloud.tool(*args)["orderId"]
        self.cloud.call_as(self.token, "respondToOrderSecure",
                           {"orderId": order, "replyType": "يتوفر العلاج الكامل", "priority": 0})
        select = ["patient", "select", "--order", order, "--pharmacy", self.pharmacist]
        if delivery:
            select.append("--delivery")
        self.cloud.tool(*select)
        return order

    def open_from_dashboard(self, program, button, screen):
        program.wait_for_screen("pharmacistHomeScreen")
        program.click_still(button + "Body")
        program.wait_for_screen(screen)

    def back_to_dashboard(self, program):
        program.click_still("backButton")
        program.wait_for_screen("pharmacistHomeScreen")

    def run_flow(self, language, theme):
        tag = f"{language}-{theme}"
        self.update_store({"app_language": language, "app_theme_mode": theme})
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        self.assertEqual(program.evaluate("VantorApp.languageCode"), language)
        program.wait_for("pendingOrdersButton")

        # The patients select the pharmacy while the dashboard shows (oldest first: the list
        # shows the newest at the top).
        with_image = self.selected_order(image=True)
        courier = self.selected_order(delivery=True)
        cancel_asked = self.selected_order(delivery=True)
        self.cloud.tool("patient", "cancel-delivery", "--order", cancel_asked)
        counter = self.selected_order()
        absent = self.selected_order()
        program.wait_value("pendingOrdersButton", "count", 5)
        program.wait_for("pendingOrdersButtonBadge")
        self.shot(program, f"orders-{tag}-0-dashboard")

        self.open_from_dashboard(program, "pendingOrdersButton", "pendingOrdersScreen")
        program.wait_for("pendingOrderCard_" + absent)
        program.wait_for("pendingOrderPatient_" + absent)
        self.shot(program, f"orders-{tag}-1-selected")

        # Not collected, then dispensed at the counter: both leave for the archive, each with its bar.
        program.click_still("orderNoShowButton_" + absent)
        program.wait_for_bar("لم يصرف", "Failure")
        program.wait_gone("pendingOrderCard_" + absent)
        program.click_still("orderMainButton_" + counter)
        program.wait_for_bar("تم صرف العلاج بنجاح وأرشفته للمنتهية!", "Success")
        program.wait_gone("pendingOrderCard_" + counter)
        program.wait_for("orderConfirmCancelButton_" + cancel_asked)
        self.assertFalse(program.command("find orderMainButton_" + cancel_asked)["found"])
        self.shot(program, f"orders-{tag}-2-cancellation")

        # The patient's cancellation confirmed.
        program.click_still("orderConfirmCancelButton_" + cancel_asked)
        program.wait_for_bar("تم تأكيد إلغاء الطلب ونقله إلى الأرشيف.", "Success")
        program.wait_gone("pendingOrderCard_" + cancel_asked)

        # The delivery order handed to the courier: it waits for the patient from now on.
        self.assertFalse(program.command("find orderNoShowButton_" + courier)["found"])
        main = program.wait_for("orderMainButton_" + courier, text=tr(program, "تم إرسال الطلب عن طريق المندوب"))
        self.assertTrue(main["enabled"])
        program.click_still("orderMainButton_" + courier)
        program.wait_for_bar("تم إرسال الطلب عن طريق المندوب", "Success")
        waiting = program.wait_for("orderMainButton_" + courier,
                                   text=tr(program, "بانتظار تأكيد استلام المريض"))
        self.assertFalse(waiting["enabled"])
        self.shot(program, f"orders-{tag}-3-courier")

        # The patient confirms receipt: the order leaves the list.
        self.cloud.tool("patient", "confirm-delivery", "--order", courier)
        program.wait_gone("pendingOrderCard_" + courier)

        # The prescription image: inline, then full screen, then the order dispensed.
        program.click_still("prescriptionMarker_" + with_image)
        program.wait_until("(%s).status === Image.Ready" % self.image_item(program, with_image))
        self.shot(program, f"orders-{tag}-4-prescription")
        program.click_still("prescriptionImage_" + with_image)
        program.wait_for_screen("prescriptionFullImage")
        program.wait_value("fullPrescriptionImage", "status", 1)
        self.shot(program, f"orders-{tag}-5-full-image")
        program.click_still("backButton")
        program.wait_for_screen("pendingOrdersScreen")
        program.click_still("orderMainButton_" + with_image)
        # The last order gone, the list gives way to its empty state.
        program.wait_for("pendingOrdersEmpty", text=tr(program, "لا توجد طلبات موافق عليها وقيد الانتظار حالياً."))

        # Back on the dashboard: nothing pending, five finished and not yet seen.
        self.back_to_dashboard(program)
        program.wait_value("pendingOrdersButton", "count", 0)
        program.wait_gone("pendingOrdersButtonBadge")
        program.wait_value("completedOrdersButton", "count", 5)
        program.wait_for("completedOrdersButtonBadge")

        # The archive: every outcome, the details, the clearing.
        self.open_from_dashboard(program, "completedOrdersButton", "completedOrdersScreen")
        for order in (with_image, absent, counter, cancel_asked, courier):
            program.wait_for("completedOrderTitle_" + order)
        outcomes = {absent: "لم يصرف", counter: "تم صرف العلاج", with_image: "تم صرف العلاج",
                    cancel_asked: "تم إلغاء الطلب من قبل المريض", courier: "أكد المريض استلام الطلب"}
        for order, outcome in outcomes.items():
            program.wait_for("completedOrderOutcome_" + order, text=tr(program, outcome))
        self.shot(program, f"archive-{tag}-1-list")

        program.click_still("completedOrderCard_" + courier)
        program.wait_for("closeDetailsButton")
        # The patient confirmed since the hand-over: the details agree with the card.
        program.wait_for("completedOrderStatusLine", text=tr(program, "الحالة: أكد المريض استلام الطلب"))
        self.assertFalse(program.command("find recordDispensedButton")["found"])
        self.shot_at_rest(program, f"archive-{tag}-2-details", "completedOrderStatusLine")
        program.click_still("closeDetailsButton")
        program.wait_gone("closeDetailsButton")

        # The dispensed order's prescription, from its details.
        program.click_still("completedOrderCard_" + with_image)
        program.click_still("prescriptionMarker_" + with_image)
        program.wait_until("(%s).status === Image.Ready" % self.image_item(program, with_image))
        self.shot(program, f"archive-{tag}-3-details-prescription")
        program.click_still("closeDetailsButton")
        program.wait_gone("closeDetailsButton")

        program.click_still("clearArchiveButton")
        program.wait_for("confirmDialogConfirm")
        self.shot(program, f"archive-{tag}-4-clear")
        program.click_still("confirmDialogConfirm")
        program.wait_gone("confirmDialogConfirm")
        program.wait_for("completedOrdersEmpty")
        program.wait_for_bar("تم مسح الطلبات المكتملة من الأرشيف.", "Success", dismiss=False)
        self.shot(program, f"archive-{tag}-5-cleared")

        # The dashboard's count of finished orders follows the clearing.
        self.back_to_dashboard(program)
        program.wait_value("completedOrdersButton", "count", 0)
        program.wait_gone("completedOrdersButtonBadge")
        code, output = program.close()
        self.assertEqual(code, 0, output)

    @staticmethod
    def image_item(program, order):
        """The picture inside an order's inline prescription image."""
        return ("(function(area) { if (area) for (let i = 0; i < area.children.length; ++i) "
                "if (area.children[i].fillMode !== undefined) return area.children[i]; return {} })(%s)"
                % program.find_item(f"prescriptionImage_{order}"))

    def test_selected_orders_to_the_archive_in_both_languages_and_themes(self):
        self.run_flow("ar", "light")
        self.run_flow("ku", "dark")


if __name__ == "__main__":
    unittest.main(verbosity=2)
