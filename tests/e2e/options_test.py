"""The pharmacist's options screen in the real program against the local cloud, reached as the
pharmacist reaches it: from the dashboard's ⋮. Duty started there brings the request feed to
the dashboard, the delivery offer reaches the request cards, the dialogs open and close, and an
account suspended by the administration while the screen is open logs out to the welcome screen."""
import json
import unittest

import driver

PHARMACY = "صيدلية الرافدين"
DUTY_ON_BAR = "بدأ وقت الدوام. ستصلك إشعارات الطلبات الجديدة."
DELIVERY_SAVED_BAR = "تم حفظ إعدادات التوصيل"
PREFERS_DELIVERY = "المريض يفضّل صيدلية توفر خدمة التوصيل."
SUSPENDED_TITLE = "تم إيقاف الحساب"


class OptionsTest(driver.ProgramTest):
    def setUp(self):
        super().setUp()
        self.cloud = self.start_cloud()

    def register(self, name, phone, language=None, theme=None):
        """A pharmacy without delivery, off duty, logged in on this test's device; a patient's
        request waits in its governorate, from a patient who prefers delivery."""
        self.device = driver.new_device_id()
        self.pharmacy = self.cloud.register_pharmacy(name, phone, "بغداد", self.device)
        self.sign_in_store(self.pharmacy, self.device)
        if language:
            self.update_store({"app_language": language, "app_theme_mode": theme})
        patient = self.cloud.tool("patient", "create", "--name", "ليلى حسن", "--phone", "07905556677",
                                  "--governorate", "بغداد", "--address", "المنصور")["patientId"]
        self.request = self.cloud.tool("patient", "request", "--patient", patient, "--delivery")["orderId"]

    def read_store(self):
        with open(self.store_path(), encoding="utf-8") as f:
            return {key: entry["value"] for key, entry in json.load(f)["values"].items()}

    def dismiss_bar(self, program, text=None):
        """Waits for a message bar and takes it away: it covers the bottom of the page."""
        program.wait_for("messageBarText", text=text)
        program.command("click messageBarBody")
        program.wait_gone("messageBarBody")

    def back_to_dashboard(self, program):
        program.command("click backButton")
        program.wait_for_screen("pharmacistHomeScreen")
        program.wait_item("optionsButton", "item.enabled")

    def test_duty_and_delivery_reach_the_dashboard_and_a_suspension_logs_out(self):
        self.register(PHARMACY, "07701112233")
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        # Off duty the feed has no stream: the waiting request is not listed.
        program.wait_for("feedEmptyText")
        self.assertFalse(program.command("find requestCard_" + self.request)["found"])
        self.shot_at_rest(program, "dashboard-off-duty-ar-light", "feedEmptyText")

        self.open_options(program)
        program.wait_for("pharmacyNameLabel", text=driver.isolated(PHARMACY))
        program.wait_for("dutyTitle", text="انتهى وقت الدوام")
        self.shot_at_rest(program, "options-ar-light", "dutyTitle")
        program.command("click dutySwitch")
        program.wait_for("dutyTitle", text="بدأ وقت الدوام")
        self.dismiss_bar(program, DUTY_ON_BAR)
        self.assertIs(self.read_store()["is_on_duty"], True)

        # Back on the dashboard the device is on duty: the feed lists the waiting request.
        self.back_to_dashboard(program)
        program.wait_for("requestCard_" + self.request)
        program.wait_for("requestBadge_" + self.request, text="جديد")
        self.shot_at_rest(program, "dashboard-on-duty-ar-light", "requestCard_" + self.request)

        # The options screen opens with the dashboard's duty state; the delivery offer is saved.
        self.open_options(program)
        program.wait_for("dutyTitle", text="بدأ وقت الدوام")
        self.assertTrue(program.item_value("dutySwitch", "item.checked"))
        self.assertFalse(program.item_value("deliverySwitch", "item.checked"))
        program.command("click deliverySwitch")
        self.dismiss_bar(program, DELIVERY_SAVED_BAR)
        self.assertIs(self.read_store()["has_delivery"], True)
        self.shot_at_rest(program, "options-ar-light-on-duty", "deliverySwitch")

        program.command("click contactTile")
        self.shot_at_rest(program, "options-contact-ar-light", "contactClose")
        program.command("click copyPhoneButton")
        self.dismiss_bar(program, "تم نسخ الرقم")
        program.command("click contactClose")
        program.wait_gone("contactClose")

        program.command("click aboutTile")
        about = program.wait_for("aboutText")
        self.assertIn("الإصدار: ", about["text"])
        self.shot_at_rest(program, "options-about-ar-light", "aboutText")
        program.command("click aboutClose")
        program.wait_gone("aboutText")

        program.command("click editPhoneButton")
        self.assertEqual(program.wait_for("phoneField")["text"], "07701112233")
        self.shot_at_rest(program, "options-phone-ar-light", "phoneField")
        program.command("click editPhoneCancel")
        program.wait_gone("phoneField")

        program.command("click changeAccountCodeButton")
        program.wait_for("newCodeField")
        program.command("type newCodeField Secret-Code-99")
        self.shot_at_rest(program, "options-code-ar-light", "newCodeField")
        program.command("click editAccountCodeCancel")
        program.wait_gone("newCodeField")

        # The pharmacy now delivers: the open card tells that the patient prefers delivery.
        self.back_to_dashboard(program)
        program.command("click requestCardTap_" + self.request)
        program.wait_for("requestBadge_" + self.request, text="تمت المشاهدة")
        program.wait_for("requestDeliveryNotice_" + self.request)
        self.assertIn(PREFERS_DELIVERY, program.texts("requestDeliveryNotice_" + self.request))
        self.shot_at_rest(program, "dashboard-delivery-ar-light", "requestDeliveryNotice_" + self.request)

        # The administration suspends the pharmacy while its options are open: the dialog shows
        # over them, and its button leads to the welcome screen with the session gone.
        self.open_options(program)
        self.cloud.tool("admin", "suspend", "--pharmacy", self.pharmacy["profileId"])
        program.wait_for("accountStoppedTitle", text=SUSPENDED_TITLE)
        self.shot_at_rest(program, "options-suspended-ar-light", "accountStoppedLogout")
        program.command("click accountStoppedLogout")
        program.wait_for_screen("welcomeScreen")
        program.wait_gone("accountStoppedTitle")
        self.assertEqual(program.evaluate("stack.depth"), 1)
        stored = self.read_store()
        for key in ("pharmacist_uid", "auth_session_secret", "pharmacy_name", "has_delivery"):
            self.assertNotIn(key, stored)
        self.assertEqual(stored["local_device_id"], self.device)
        code, err = program.close()
        self.assertEqual(code, 0, err)

    def test_kurdish_dark(self):
        self.register("صيدلية دجلة", "07702223344", "ku", "dark")
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_until("VantorApp.darkMode")
        self.open_options(program)
        program.wait_for("pharmacyNameLabel", text=driver.isolated("صيدلية دجلة"))
        program.command("click dutySwitch")
        program.wait_item("dutySwitch", "item.checked && item.enabled")
        self.dismiss_bar(program)
        self.shot_at_rest(program, "options-ku-dark", "dutySwitch")
        for button, shown, name, close in driver.OPTIONS_DIALOGS:
            program.command("click " + button)
            self.shot_at_rest(program, f"options-{name}-ku-dark", shown)
            program.command("click " + close)
            program.wait_gone(shown)
        self.back_to_dashboard(program)
        program.wait_for("requestCard_" + self.request)
        program.command("click requestCardTap_" + self.request)
        program.wait_for("replyFullButton_" + self.request)
        self.shot_at_rest(program, "dashboard-on-duty-ku-dark", "replyFullButton_" + self.request)
        code, err = program.close()
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
