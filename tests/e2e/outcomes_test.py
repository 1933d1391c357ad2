"""The real program with the local cloud frozen (SIGSTOP) while the pharmacist acts, woken
(SIGCONT) after more than the 20 s an action waits for its answer: an order marked dispensed on the
selected orders list, and a reply sent from the dashboard's feed while the cloud stays frozen past
the function transport's own time limit (the program gives up on the answer; the cloud still takes
the call when it wakes). Meanwhile the card waits and the program says that it is confirming the
outcome, never that the action failed; once the cloud is back, the program says what the cloud
holds, and the cloud holds each change once. Once in Kurdish with the dark theme, once in Arabic
with the light theme."""
import json
import os
import sqlite3
import time
import unittest

import driver

DEVICE_ID = "dev_" + "cd" * 32
CONFIRMING = "لم يصل رد الخادم بعد، جارٍ التأكد من حفظ العملية."


class OutcomesTest(driver.ProgramTest):
    def setUp(self):
        super().setUp()
        self.cloud = self.start_cloud()
        registered = self.cloud.register_pharmacy("صيدلية الشفاء", "07701234560", "بغداد", DEVICE_ID)
        self.pharmacist = registered["profileId"]
        self.token = self.cloud.start_duty(registered)
        self.sign_in_store(registered, DEVICE_ID)
        self.patient = self.cloud.tool("patient", "create", "--name", "سارة أحمد", "--phone", "07901234567",
                                       "--governorate", "بغداد", "--address", "الكرادة، زقاق 12")["patientId"]

    def documents(self, prefix):
        """The paths of the documents the cloud holds under a prefix, read from its own file."""
        with sqlite3.connect(f"file:{os.path.join(self.cloud.data, 'firestore.sqlite3')}?mode=ro", uri=True) as db:
            return [row[0] for row in db.execute("SELECT path FROM documents WHERE path LIKE ? ORDER BY path",
                                                  (prefix + "%",))]

    def stored_fields(self, path):
        """The stored document's encoded fields (bytes), to look for a field's name in."""
        with sqlite3.connect(f"file:{os.path.join(self.cloud.data, 'firestore.sqlite3')}?mode=ro", uri=True) as db:
            row = db.execute("SELECT fields FROM documents WHERE path = ?", (path,)).fetchone()
        return bytes(row[0]) if row else b""

    def while_frozen(self, program, act, waiting, seconds, shot):
        """Freezes the cloud, does `act`, and keeps the cloud frozen for `seconds` while the item
        `waiting` (the action's button) waits, disabled; then wakes the cloud."""
        self.cloud.stall()
        try:
            act()
            program.wait_item(waiting, "!item.enabled")
            self.assertTrue(self.frozen(program, seconds, shot))
            self.assertFalse(program.value(waiting, "enabled"))
        finally:
            self.cloud.resume()

    def frozen(self, program, seconds, shot):
        """Keeps the cloud frozen for `seconds`, watching the message bar all along: it may say
        that the outcome is being confirmed (a picture named `shot` is taken then), never that
        something failed. Gives whether the confirming notice showed."""
        confirming = False
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            kind = program.evaluate("Kit.messageBars.showing ? Kit.messageBars.kind : -1")
            text = program.evaluate("Kit.messageBars.text")
            self.assertNotEqual(kind, program.evaluate("MessageBars.Failure"), text)
            if kind == program.evaluate("MessageBars.Info") and text == program.evaluate(
                    f"qsTr({json.dumps(CONFIRMING, ensure_ascii=False)})"):
                if not confirming:
                    self.shot(program, shot)
                confirming = True
            time.sleep(0.5)
        return confirming

    def selected_order(self):
        order = self.cloud.tool("patient", "request", "--patient", self.patient, "--governorate", "بغداد",
                                "--note", "أموكسيسيلين 500")["orderId"]
        self.cloud.call_as(self.token, "respondToOrderSecure",
                           {"orderId": order, "replyType": "يتوفر العلاج الكامل", "priority": 0})
        self.cloud.tool("patient", "select", "--order", order, "--pharmacy", self.pharmacist)
        return order

    def test_dispensed_while_the_cloud_is_frozen(self):
        """Kurdish, dark: the dispensing waits out a 25 s freeze and is reported done."""
        self.update_store({"app_language": "ku", "app_theme_mode": "dark"})
        order = self.selected_order()
        other = self.selected_order()  # the list still shows an order afterwards
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.click_still("pendingOrdersButtonBody")
        program.wait_for_screen("pendingOrdersScreen")
        program.wait_for("pendingOrderPatient_" + order)

        self.while_frozen(program, lambda: program.click_still("orderMainButton_" + order),
                          "orderMainButton_" + order, 25, "outcomes-ku-dark-confirming")
        program.wait_for_bar("تم صرف العلاج بنجاح وأرشفته للمنتهية!", "Success", timeout=90)
        program.wait_gone("pendingOrderCard_" + order)
        program.wait_for("pendingOrderCard_" + other)
        self.assertIn(b"dispensed_at", self.stored_fields("orders/" + order))

        # In the archive once, as dispensed.
        program.click_still("backButton")
        program.wait_for_screen("pharmacistHomeScreen")
        program.click_still("completedOrdersButtonBody")
        program.wait_for_screen("completedOrdersScreen")
        program.wait_for("completedOrderOutcome_" + order,
                         text=program.evaluate(f"qsTr({json.dumps('تم صرف العلاج', ensure_ascii=False)})"))
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def test_a_reply_sent_while_the_cloud_is_frozen_past_the_call_limit(self):
        """Arabic, light: the reply's call gives up after 60 s; the cloud, woken after 65 s, takes
        it all the same, and the program reports it sent."""
        self.update_store({"app_language": "ar", "app_theme_mode": "light"})
        order = self.cloud.tool("patient", "request", "--patient", self.patient, "--governorate", "بغداد",
                                "--note", "باراسيتامول")["orderId"]
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_for("requestCard_" + order)
        program.command("click requestCardTap_" + order)
        program.click_still("replyFullButton_" + order)
        program.wait_for("replyNoteField")
        program.command("type replyNoteField السعر 4000 دينار")

        self.while_frozen(program, lambda: program.command("click replySendButton"), "replyFullButton_" + order, 65,
                          "outcomes-ar-light-confirming")
        program.wait_for_bar("تم بث ردك بنجاح للمريض ✅", "Success", timeout=90)
        program.wait_for("requestAnswered_" + order)

        # The cloud holds the reply once; the patient can select the pharmacy that replied.
        self.assertEqual(self.documents(f"orders/{order}/responses/"), [f"orders/{order}/responses/{self.pharmacist}"])
        selected = self.cloud.tool("patient", "select", "--order", order, "--pharmacy", self.pharmacist)
        self.assertEqual(selected["status"], "selected_by_patient")
        program.wait_gone("requestCard_" + order)
        code, output = program.close()
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
