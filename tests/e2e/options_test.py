"""The pharmacist's options screen in the real program against the local cloud: duty, delivery,
the dialogs, and logout back to the welcome screen.

Until the dashboard has its options button, the test shows the screen the way the dashboard
will: on top of the dashboard, with the profile and the duty state as its properties."""
import json
import os
import secrets
import time
import unittest
import urllib.request

import driver

FUNCTIONS = driver.Cloud.FUNCTIONS
OPTIONS_PAGE = "qrc:/Vantor/Account/options/PharmacistOptionsScreen.qml"


def call(function, data):
    request = urllib.request.Request(FUNCTIONS + "/" + function, data=json.dumps({"data": data}).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())["result"]


class OptionsTest(driver.ProgramTest):
    def register(self, name, phone):
        """A pharmacy registered on this test's device, stored as the program keeps a session, so
        that the program restores it at start and opens the dashboard."""
        device = "dev_" + secrets.token_hex(32)
        profile = {
            "pharmacyName": name, "pharmacistName": "أحمد علي", "phone": phone, "governorate": "بغداد",
            "detailedAddress": "شارع فلسطين", "latitude": 33.33, "longitude": 44.42, "hasDelivery": False,
            "accountCode": "Code-12345", "activeDeviceId": device, "privacyPolicyAccepted": True,
            "patientDataPledgeAccepted": True,
        }
        result = call("registerAccount", {"role": "pharmacist", "profile": profile})
        self.pharmacist = result["profileId"]
        self.profile = {"pharmacist_uid": self.pharmacist, "pharmacy_name": name, "pharmacist_name": "أحمد علي",
                        "pharmacist_phone": phone, "has_delivery": False}
        self.write_store({
            "local_device_id": ("string", device),
            "pharmacist_uid": ("string", self.pharmacist),
            "auth_session_secret": ("string", result["sessionSecret"]),
        })

    def store_path(self):
        return os.path.join(self.home, "data", "Vantor Health", "vantor", "settings.json")

    def write_store(self, values):
        path = self.store_path()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        stored = self.read_store()
        stored.update({key: {"type": kind, "value": value} for key, (kind, value) in values.items()})
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"version": 1, "values": stored}, f, ensure_ascii=False)
        os.chmod(path, 0o600)

    def read_store(self):
        try:
            with open(self.store_path(), encoding="utf-8") as f:
                return json.load(f)["values"]
        except FileNotFoundError:
            return {}

    def open_options(self, program, on_duty=False):
        program.wait_for_screen("pharmacistHomeScreen")
        properties = json.dumps({"profile": self.profile, "deviceOnDuty": on_duty}, ensure_ascii=False)
        program.evaluate(f"stack.push({json.dumps(OPTIONS_PAGE)}, {properties})")
        program.wait_for_screen("pharmacistOptionsScreen")
        # The refresh brings the rest of the document.
        program.wait_for("pharmacyNameLabel", text=self.profile["pharmacy_name"])

    def shot(self, program, name):
        # Popups and switches animate for a moment; the picture shows where they come to rest.
        time.sleep(0.5)
        super().shot(program, name)

    def dismiss_bar(self, program, text):
        """Waits for a message bar and takes it away: it covers the bottom of the page."""
        program.wait_for("messageBarText", text=text)
        program.command("click messageBarBody")
        program.wait_gone("messageBarBody")

    def test_duty_delivery_dialogs_and_logout(self):
        self.start_cloud()
        self.register("صيدلية الرافدين", "07701112233")
        program = self.start()
        self.open_options(program)
        program.wait_for("dutyTitle", text="انتهى وقت الدوام")
        self.shot(program, "options-ar-light")

        program.command("click dutySwitch")
        program.wait_for("dutyTitle", text="بدأ وقت الدوام")
        self.dismiss_bar(program, "بدأ وقت الدوام. ستصلك إشعارات الطلبات الجديدة.")
        self.assertTrue(self.read_store()["is_on_duty"]["value"])

        program.command("click deliverySwitch")
        self.dismiss_bar(program, "تم حفظ إعدادات التوصيل")
        self.assertTrue(self.read_store()["has_delivery"]["value"])
        self.shot(program, "options-ar-light-on-duty")

        program.command("click contactTile")
        program.wait_for("contactClose")
        self.shot(program, "options-contact-ar-light")
        program.command("click copyPhoneButton")
        self.dismiss_bar(program, "تم نسخ الرقم")
        program.command("click contactClose")
        program.wait_gone("contactClose")

        program.command("click aboutTile")
        about = program.wait_for("aboutText")
        self.assertIn("الإصدار: ", about["text"])
        self.shot(program, "options-about-ar-light")
        program.command("click aboutClose")
        program.wait_gone("aboutText")

        program.command("click editPhoneButton")
        program.wait_for("phoneField")
        self.assertEqual(program.wait_for("phoneField")["text"], "07701112233")
        self.shot(program, "options-phone-ar-light")
        program.command("click editPhoneCancel")
        program.wait_gone("phoneField")

        program.command("click changeAccountCodeButton")
        program.wait_for("newCodeField")
        program.command("type newCodeField Secret-Code-99")
        self.shot(program, "options-code-ar-light")
        program.command("click editAccountCodeCancel")
        program.wait_gone("newCodeField")

        program.command("click logoutTile")
        program.wait_for("logoutConfirm")
        self.shot(program, "options-logout-ar-light")
        program.command("click logoutConfirm")
        program.wait_for_screen("welcomeScreen")
        self.assertEqual(program.evaluate("stack.depth"), 1)
        stored = self.read_store()
        for key in ("pharmacist_uid", "auth_session_secret", "has_delivery"):
            self.assertNotIn(key, stored)
        code, err = program.close()
        self.assertEqual(code, 0, err)

    def test_kurdish_dark(self):
        self.start_cloud()
        self.register("صيدلية دجلة", "07702223344")
        self.write_store({"app_language": ("string", "ku"), "app_theme_mode": ("string", "dark")})
        program = self.start()
        self.open_options(program, on_duty=True)
        program.wait_until("VantorApp.darkMode")
        self.shot(program, "options-ku-dark")
        for button, shown, name, close in (
                ("contactTile", "contactClose", "contact", "contactClose"),
                ("aboutTile", "aboutText", "about", "aboutClose"),
                ("editPhoneButton", "phoneField", "phone", "editPhoneCancel"),
                ("changeAccountCodeButton", "newCodeField", "code", "editAccountCodeCancel"),
                ("logoutTile", "logoutConfirm", "logout", "logoutCancel")):
            program.command("click " + button)
            program.wait_for(shown)
            self.shot(program, f"options-{name}-ku-dark")
            program.command("click " + close)
            program.wait_gone(shown)
        code, err = program.close()
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
