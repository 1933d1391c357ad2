"""The real program worked from the keyboard alone, with the mouse left where it is, against the local
cloud: the login from the welcome screen with Tab and Enter (the registration form scrolling each
focused field into view on the way), Escape closing a dialog; on the dashboard Tab reaching a
request card and its answer buttons, Enter answering in the reply dialog; a question accepted
from the consultations list and answered in the chat with Enter, Shift+Enter making a new line,
its picture sheet closed with Escape; a selected order dispensed from its card and an archived one
opened and closed.
The focused item shows, wholly, with a mark that stands out in both themes."""
import json
import os
import unittest

import driver

GOVERNORATE = "بغداد"
# The least contrast between the focus mark and what lies around it (as for a control's outline).
MARK_CONTRAST = 3.0


class KeyboardTest(driver.ProgramTest):
    def assert_marked(self, program, name, theme):
        """The item with this name has the focus, shows wholly and carries a mark that stands out."""
        focus = program.focus()
        self.assertEqual((focus.get("names") or [None])[0], name, focus)
        self.assertTrue(focus["shown"], focus)
        self.assertTrue(focus["mark"], f"no focus mark on {name} ({theme}): {focus}")
        self.assertGreaterEqual(focus["markContrast"], MARK_CONTRAST, f"{name} ({theme}): {focus}")

    def assert_marked_in_both_themes(self, program, name, shot):
        dark = program.evaluate("VantorApp.darkMode")
        for theme_dark in (dark, not dark):
            program.set_dark(theme_dark)
            self.assert_marked(program, name, "dark" if theme_dark else "light")
            if self.shots:
                os.makedirs(self.shots, exist_ok=True)
                program.command("grab " + os.path.join(self.shots, f"{shot}~{'dark' if theme_dark else 'light'}.png"))
        program.set_dark(dark)

    def on_duty_with_a_patient(self, cloud, name, phone):
        """A pharmacy of the governorate signed in on this test's device and on duty, and a patient
        there; gives the patient's id."""
        device = driver.new_device_id()
        self.pharmacy = cloud.register_pharmacy(name, phone, GOVERNORATE, device)
        self.token = cloud.start_duty(self.pharmacy)
        self.sign_in_store(self.pharmacy, device)
        return cloud.tool("patient", "create", "--name", "زينب كاظم", "--phone", "07712345678",
                          "--governorate", GOVERNORATE, "--address", "الكرادة")["patientId"]

    def tab_and_press(self, program, name, shot):
        """Tab to the item with this name (each item on the way wholly on screen), its mark seen in
        both themes, and Enter on it."""
        program.tab_to(name, check=self.shown)
        self.assert_marked_in_both_themes(program, name, shot)
        program.key("Return")

    def shown(self, focus):
        self.assertTrue(focus["shown"], f"the focused item is not wholly on screen: {focus}")

    def test_login_from_the_keyboard(self):
        cloud = self.start_cloud()
        name, code = "صيدلية الفرات", "Furat-code-77"
        pharmacy = cloud.register_pharmacy(name, "07812223344", GOVERNORATE, driver.new_device_id(), code)
        cloud.tool("admin", "end-session", "--pharmacy", pharmacy["profileId"])
        program = self.start()
        program.wait_for_screen("welcomeScreen")

        # The welcome screen: Tab to the pharmacist's way in, Enter takes it.
        program.tab_to("pharmacistButton", check=self.shown)
        program.key("Return")
        program.wait_for_screen("pharmacistAuthScreen")

        # The form opens with the focus in its first field; Tab walks it in reading order, each
        # field scrolled into view as it gets the focus, down to the login button below the fold.
        program.wait_focus("pharmacyNameField")
        passed = program.tab_to("existingAccountButton", check=self.shown)
        self.assertEqual(passed[:3], ["pharmacistNameField", "phoneField", "governorateField"])
        self.assertLess(passed.index("registerButton"), passed.index("existingAccountButton"))
        self.assertGreater(program.value("authForm", "contentY"), 0)
        self.assert_marked_in_both_themes(program, "existingAccountButton", "keyboard-auth-form")
        program.key("Shift+Tab")
        self.assertEqual(program.focused_name(), "registerButton")
        program.key("Tab")

        # Enter opens the login dialog with the focus in its first field; Escape closes it as its
        # cancel button does.
        program.key("Return")
        program.wait_for("loginSubmitButton")
        program.wait_focus("loginNameField")
        program.key("Escape")
        program.wait_gone("loginSubmitButton")
        self.assertEqual(program.evaluate("stack.depth"), 2)

        # Again, now answered: Tab from the name to the code, Enter logs in.
        if program.focused_name() != "existingAccountButton":
            program.tab_to("existingAccountButton")
        program.key("Return")
        program.wait_focus("loginNameField")
        program.command("type loginNameField " + name)
        program.key("Tab")
        self.assertEqual(program.focused_name(), "loginCodeField")
        program.command("type loginCodeField " + code)
        # Tab goes round inside the dialog, never to the form behind it.
        inside = program.tab_to("loginCodeField")
        self.assertTrue(set(inside) <= {"loginNameField", "loginCodeField", "loginCancelButton",
                                        "loginSubmitButton"}, inside)
        program.key("Return")
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        self.assertEqual(self.store()["pharmacist_uid"], pharmacy["profileId"])
        code_, output = program.close()
        self.assertEqual(code_, 0, output)

    def store(self):
        with open(self.store_path(), encoding="utf-8") as f:
            return {key: entry["value"] for key, entry in json.load(f)["values"].items()}

    def test_a_request_answered_from_the_keyboard(self):
        cloud = self.start_cloud()
        patient = self.on_duty_with_a_patient(cloud, "صيدلية الرافدين", "07701112233")
        orders = [cloud.tool("patient", "request", "--patient", patient, "--note", f"دواء {i}")["orderId"]
                  for i in range(4)]

        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        for order in orders:
            program.wait_for("requestCard_" + order)

        # Tab passes the header's and the indicators' buttons and reaches the cards, top to bottom.
        on_screen = sorted(orders, key=lambda order: program.command("find requestCard_" + order)["y"])
        target = on_screen[-1]
        passed = program.tab_to("requestCardTap_" + target, check=self.shown)
        cards = [name for name in passed if name.startswith("requestCardTap_")]
        self.assertEqual(cards, ["requestCardTap_" + order for order in on_screen])
        self.assertIn("optionsButton", passed[:passed.index(cards[0])])
        self.assert_marked_in_both_themes(program, "requestCardTap_" + target, "keyboard-feed-card")

        # Enter opens the card; Tab goes on to its answers; Enter on the answer opens the reply
        # dialog with the focus in the note; Escape closes it and nothing is sent.
        program.key("Return")
        program.wait_for("replyFullButton_" + target)
        self.tab_and_press(program, "replyFullButton_" + target, "keyboard-feed-answer")
        program.wait_for("replySendButton")
        program.wait_focus("replyNoteField")
        program.key("Escape")
        program.wait_gone("replySendButton")
        self.assertFalse(program.command("find requestAnswered_" + target)["found"])

        # Again, now with a price: Enter in the note sends the reply, as the send button does.
        if program.focused_name() != "replyFullButton_" + target:
            program.tab_to("replyFullButton_" + target)
        program.key("Return")
        program.wait_focus("replyNoteField")
        program.command("type replyNoteField السعر 12000 دينار")
        program.key("Return")
        program.wait_for("messageBarText", text="تم بث ردك بنجاح للمريض ✅")
        program.wait_gone("replySendButton")
        program.wait_for("requestAnswered_" + target)
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def test_a_question_accepted_and_answered_from_the_keyboard(self):
        cloud = self.start_cloud()
        patient = self.on_duty_with_a_patient(cloud, "صيدلية النور", "07701234567")
        consultation = cloud.tool("patient", "consult", "--patient", patient,
                                  "--question", "هل يمكن أخذ دواء الضغط مع المسكن؟")["consultationId"]
        self.update_store({"app_theme_mode": "dark"})

        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_value("consultationsButton", "count", 1)
        self.tab_and_press(program, "consultationsButtonBody", "keyboard-dashboard-button")
        program.wait_for_screen("pharmacistConsultationsScreen")
        program.wait_for("accept_" + consultation)
        self.tab_and_press(program, "accept_" + consultation, "keyboard-consultation")

        # The chat opens with the focus in the message field: Shift+Enter makes a new line, Enter
        # sends.
        program.wait_for_screen("consultationChatScreen")
        program.wait_focus("messageField")
        # The picture's source sheet opens with the focus on its first row; Escape closes it.
        program.tab_to("imageButton", backwards=True)
        program.key("Return")
        program.wait_focus("cameraSource")
        program.key("Escape")
        program.wait_gone("cameraSource")
        program.tab_to("messageField")
        program.command("type messageField نعم")
        program.key("Shift+Return")
        program.command("type messageField مع مراعاة الجرعة")
        self.assertEqual(program.value("messageField", "text"), "نعم\nمع مراعاة الجرعة")
        program.key("Return")
        program.wait_until("stack.currentItem && " + driver.Program.find_item("messageText") + " !== null")
        program.wait_value("messageField", "text", "")
        # Shown as two lines (each in an isolate of its own, as the patient's texts are).
        texts = [text.replace("\u2068", "").replace("\u2069", "") for text in program.texts("consultationChatScreen")]
        self.assertIn("نعم\nمع مراعاة الجرعة", texts)
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def test_selected_orders_and_the_archive_from_the_keyboard(self):
        cloud = self.start_cloud()
        patient = self.on_duty_with_a_patient(cloud, "صيدلية الشفاء", "07701234568")
        orders = []
        for note in ("أموكسيسيلين 500", "باراسيتامول"):
            order = cloud.tool("patient", "request", "--patient", patient, "--note", note)["orderId"]
            cloud.call_as(self.token, "respondToOrderSecure",
                          {"orderId": order, "replyType": "يتوفر العلاج الكامل", "priority": 0})
            cloud.tool("patient", "select", "--order", order, "--pharmacy", self.pharmacy["profileId"])
            orders.append(order)

        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_value("pendingOrdersButton", "count", 2)
        self.tab_and_press(program, "pendingOrdersButtonBody", "keyboard-orders-button")
        program.wait_for_screen("pendingOrdersScreen")

        # A selected order's card: its dispense button by Tab, Enter dispenses it.
        program.wait_for("orderMainButton_" + orders[0])
        self.tab_and_press(program, "orderMainButton_" + orders[0], "keyboard-order-card")
        program.wait_for("messageBarText", text="تم صرف العلاج بنجاح وأرشفته للمنتهية!")
        program.wait_gone("pendingOrderCard_" + orders[0])
        program.tab_to("backButton", backwards=True)
        program.key("Return")
        program.wait_for_screen("pharmacistHomeScreen")

        # The archive's card opens its details by Enter; Escape closes them.
        self.tab_and_press(program, "completedOrdersButtonBody", "keyboard-archive-button")
        program.wait_for_screen("completedOrdersScreen")
        program.wait_for("completedOrderTitle_" + orders[0])
        self.tab_and_press(program, "completedOrderTap_" + orders[0], "keyboard-archive-card")
        program.wait_for("closeDetailsButton")
        program.key("Escape")
        program.wait_gone("closeDetailsButton")
        code, output = program.close()
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
