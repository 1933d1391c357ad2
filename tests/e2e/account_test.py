"""Registration and login through the real program: a pharmacy registers on the screen with its
position from the location service and its picture from the desktop's file chooser (both
stand-ins on private D-Bus buses, reached through the program's own plug-ins), lands on the
dashboard, and lands there again at the next start without logging in; an account registered
elsewhere logs in through the login dialog once its other device has let go; and the service's
contact card."""
import json
import os
import random
import time
import unittest
import urllib.request

import desktop_fakes
import driver

LATITUDE = 32.6160
LONGITUDE = 44.0249
CONTACT_TITLE = "تواصل مع الإدارة"
PICTURE_CHOSEN = "تم اختيار صورة الصيدلية أو الصيدلي"
# The device-conflict message in Kurdish: its first sentence has a Kurdish form, the rest stays.
DEVICE_CONFLICT_KU = "هەژمارەکە لە ئێستادا لەسەر ئامێرێکی تر کراوەیە."


class AccountTest(driver.ProgramTest):
    def setUp(self):
        super().setUp()
        self.fakes = []

    def tearDown(self):
        outcome = getattr(self, "_outcome", None)
        failed = outcome is not None and not outcome.success
        for fake in reversed(self.fakes):
            if failed and isinstance(fake, desktop_fakes.FakeService):
                print(f"\n--- requests of {fake.log_path} ---\n{fake.requests()}")
            fake.stop()
        super().tearDown()

    def desktop(self, picture=None):
        """A session bus with the file chooser and a system bus with the location service; the
        environment that points the program at them."""
        session = desktop_fakes.PrivateBus(os.path.join(self.home, "session-bus"))
        self.fakes.append(session)
        system = desktop_fakes.PrivateBus(os.path.join(self.home, "system-bus"))
        self.fakes.append(system)
        self.location = desktop_fakes.FakeService("geoclue", system, self.home, "--latitude", str(LATITUDE),
                                                  "--longitude", str(LONGITUDE))
        self.fakes.append(self.location)
        self.chooser = None
        if picture:
            self.chooser = desktop_fakes.FakeService("portal", session, self.home, "--file", picture)
            self.fakes.append(self.chooser)
        return {"DBUS_SESSION_BUS_ADDRESS": session.address, "DBUS_SYSTEM_BUS_ADDRESS": system.address}

    def store(self):
        """The program's local store, key by key."""
        path = os.path.join(self.home, "data", "Vantor Health", "vantor", "settings.json")
        with open(path, encoding="utf-8") as f:
            return {key: entry.get("value") for key, entry in json.load(f)["values"].items()}

    def bar(self, program):
        """The message bar's text; empty while none shows."""
        reply = program.command("find messageBarText")
        return reply["text"] if reply["found"] else ""

    def wait_for_bar(self, program, expected, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if expected in self.bar(program):
                return
            time.sleep(0.1)
        self.fail(f"the bar did not say {expected!r}; it says {self.bar(program)!r}")

    def logout_through_options(self, program, pharmacy, tag):
        """Opens the options from the dashboard's ⋮ and logs out there, back to the welcome
        screen with nothing of the session left in the store."""
        self.open_options(program)
        program.wait_for("pharmacyNameLabel", text=driver.isolated(pharmacy))
        program.command("click logoutTile")
        self.shot_at_rest(program, "logout-dialog-" + tag, "logoutConfirm")
        program.command("click logoutConfirm")
        program.wait_for_screen("welcomeScreen")
        self.assertEqual(program.evaluate("stack.depth"), 1)
        stored = self.store()
        for key in ("pharmacist_uid", "auth_session_secret", "pharmacy_name", "pharmacist_phone"):
            self.assertNotIn(key, stored)
        self.shot_at_rest(program, "welcome-after-logout-" + tag, "welcomeSubtitle")

    def open_registration(self, program):
        program.wait_for_screen("welcomeScreen")
        program.command("click pharmacistButton")
        program.wait_for_screen("pharmacistAuthScreen")

    def test_registration_on_the_screen_and_the_next_start_on_the_dashboard(self):
        cloud = self.start_cloud()
        picture = desktop_fakes.write_picture(os.path.join(self.home, "pharmacy.ppm"))
        program = self.start(extra_env=self.desktop(picture))
        self.open_registration(program)
        self.shot(program, "auth-form-ar-light")

        # The rules speak only when the register button is pressed.
        self.assertFalse(program.command("find pharmacyNameFieldError")["found"])
        program.command("click registerButton")
        program.wait_for("pharmacyNameFieldError", text="يجب أن يتكون اسم الصيدلية من حرفين على الأقل.")
        program.wait_for("phoneFieldError", text="أدخل رقم هاتف صحيحاً يتكون من 7 إلى 15 رقماً.")
        self.shot(program, "auth-form-rules-ar-light")

        # The login dialog, left without an answer.
        program.command("click existingAccountButton")
        program.wait_for("loginSubmitButton")
        self.shot_at_rest(program, "login-dialog-ar-light", "loginSubmitButton")
        program.command("click loginCancelButton")
        program.wait_gone("loginSubmitButton")

        program.command("type pharmacyNameField صيدلية دجلة")
        program.command("type pharmacistNameField سارة كريم")
        program.command("type phoneField +964 771 555 0101")
        program.command("type addressField الكوت، شارع النهر")
        program.command("type accountCodeField Dijla-2024-code")
        program.command("type accountCodeConfirmationField Dijla-2024-code")
        program.command("click deliverySwitch")
        program.command("click imageButton")
        program.wait_for("imageButtonText", text=PICTURE_CHOSEN)
        self.assertEqual(len([r for r in self.chooser.requests() if r.get("call") == "OpenFile"]), 1)
        program.command("click privacyConsent")
        program.command("click pledgeConsent")
        self.shot(program, "auth-form-filled-ar-light")

        program.command("click registerButton")
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        self.assertEqual(program.evaluate("stack.depth"), 1)
        self.assertEqual(self.bar(program), "")
        stored = self.store()
        self.assertTrue(stored["pharmacist_uid"])
        self.assertTrue(stored["auth_session_secret"])
        self.assertEqual(stored["pharmacy_name"], "صيدلية دجلة")
        self.assertEqual(stored["pharmacist_phone"], "+964 771 555 0101")
        self.assertEqual(stored["has_delivery"], True)
        # The position came from the location service, the picture through the file chooser.
        self.assertAlmostEqual(stored["pharmacy_latitude"], LATITUDE, places=6)
        self.assertAlmostEqual(stored["pharmacy_longitude"], LONGITUDE, places=6)
        self.assertTrue(stored["pharmacy_image_url"].startswith("http"))
        self.assertTrue(stored["pharmacy_image_path"].startswith("pharmacies/" + stored["pharmacist_uid"] + "/"))
        self.assertTrue(any(r.get("call") == "Start" and r.get("desktop") == "vantor" for r in self.location.requests()))
        code, output = program.close()
        self.assertEqual(code, 0, output)

        # The next start restores the device's session and lands on the dashboard.
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_for("dashboardTitle", text=driver.isolated("صيدلية دجلة"))
        program.wait_for("dashboardBody")
        self.assertEqual(program.evaluate("stack.depth"), 1)
        self.assertFalse(program.command("find welcomeScreen")["found"])
        self.assertNotEqual(self.store()["auth_session_secret"], stored["auth_session_secret"])
        self.shot_at_rest(program, "dashboard-restored-ar-light", "dashboardBody")

        # The options from the dashboard's ⋮, and the logout there: the welcome screen, the
        # session gone from the device and from the backend (another device may log in now).
        self.logout_through_options(program, "صيدلية دجلة", "ar-light")
        self.assertEqual(self.store()["local_device_id"], stored["local_device_id"])
        cloud.call("loginWithAccountCode", {"role": "pharmacist", "name": "صيدلية دجلة",
                                            "accountCode": "Dijla-2024-code", "deviceId": driver.new_device_id()})
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def test_an_account_registered_elsewhere_logs_in_once_its_device_lets_go(self):
        cloud = self.start_cloud()
        name, code = "صيدلية الفرات", "Furat-code-77"
        answer = register_elsewhere(name, "07812223344", code)
        program = self.start()
        program.wait_for_screen("welcomeScreen")
        program.command("click language_ku")
        program.evaluate("VantorApp.setDarkMode(true)")
        program.command("click pharmacistButton")
        program.wait_for_screen("pharmacistAuthScreen")
        self.shot(program, "auth-form-ku-dark")
        program.command("click registerButton")
        program.wait_for("pharmacyNameFieldError")
        self.shot(program, "auth-form-rules-ku-dark")

        program.command("click existingAccountButton")
        program.wait_for("loginNameField")
        program.command("type loginNameField " + name)
        program.command("type loginCodeField " + code)
        program.command("click loginCodeFieldEye")
        self.shot_at_rest(program, "login-dialog-ku-dark", "loginSubmitButton")
        program.command("click loginSubmitButton")
        # The account is open on the device it was registered on.
        self.wait_for_bar(program, DEVICE_CONFLICT_KU)
        self.shot_at_rest(program, "login-refused-ku-dark", "messageBarText")
        self.assertEqual(program.evaluate("stack.depth"), 2)

        cloud.tool("admin", "end-session", "--pharmacy", answer["profileId"])
        # The bar lies over the bottom of the form: a click sends it away.
        program.command("click messageBarBody")
        program.wait_gone("messageBar")
        program.command("click existingAccountButton")
        program.wait_for("loginNameField")
        program.command("type loginNameField  " + name + " ")
        program.command("type loginCodeField " + code)
        program.command("click loginSubmitButton")
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        self.assertEqual(program.evaluate("stack.depth"), 1)
        stored = self.store()
        self.assertEqual(stored["pharmacist_uid"], answer["profileId"])
        self.assertEqual(stored["pharmacy_name"], name)
        program.wait_for("dashboardTitle", text=driver.isolated(name))
        self.shot_at_rest(program, "dashboard-logged-in-ku-dark", "dashboardBody")
        self.logout_through_options(program, name, "ku-dark")
        # The language and the theme outlive the session.
        self.assertEqual(program.evaluate("VantorApp.languageCode"), "ku")
        self.assertTrue(program.evaluate("VantorApp.darkMode"))
        code_, output = program.close()
        self.assertEqual(code_, 0, output)

    def test_the_contact_card(self):
        program = self.start()
        program.wait_for_screen("welcomeScreen")
        for language, dark in (("ar", False), ("ku", True)):
            with self.subTest(language=language):
                theme = "dark" if dark else "light"
                if language == "ku":
                    program.command("click language_ku")
                    program.evaluate("VantorApp.setDarkMode(true)")
                program.command("click contactButton")
                title = program.wait_for("contactCardTitle")
                if language == "ar":
                    self.assertEqual(title["text"], CONTACT_TITLE)
                program.wait_for("contactPhone")
                self.assertTrue(program.command("find contactEmail")["text"])
                self.shot_at_rest(program, f"contact-card-{language}-{theme}", "contactCardTitle")
                program.command("click contactCopyEmailButton")
                if language == "ar":
                    self.wait_for_bar(program, "تم نسخ البريد الإلكتروني")
                else:
                    program.wait_until("Kit.messageBars.showing")
                program.command("click contactPhoneRow")
                program.wait_for("phoneSheetCall")
                self.assertEqual(program.command("find phoneSheetNumber")["text"],
                                 program.command("find contactPhone")["text"])
                self.shot_at_rest(program, f"phone-sheet-{language}-{theme}", "phoneSheetCall")
                # A tap outside closes the sheet, then the card's own button the card.
                program.command("tap 8 8")
                program.wait_gone("phoneSheetCall")
                self.assertTrue(program.command("find contactCardTitle")["found"])
                program.command("click contactCardClose")
                program.wait_gone("contactCardTitle")
        code, output = program.close()
        self.assertEqual(code, 0, output)


def register_elsewhere(name, phone, code):
    """Registers a pharmacy as another device would, through the registration function."""
    device = "dev_" + "".join(random.choice("0123456789abcdef") for _ in range(64))
    profile = {
        "pharmacyName": name, "pharmacistName": "علي حسن", "phone": phone, "governorate": "بابل",
        "detailedAddress": "الحلة، شارع 40", "latitude": 32.48, "longitude": 44.42, "pharmacyImageUrl": None,
        "hasDelivery": False, "accountCode": code, "activeDeviceId": device, "privacyPolicyAccepted": True,
        "patientDataPledgeAccepted": True,
    }
    request = urllib.request.Request(driver.Cloud.FUNCTIONS + "/registerAccount",
                                     data=json.dumps({"data": {"role": "pharmacist", "profile": profile}}).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())["result"]


if __name__ == "__main__":
    unittest.main(verbosity=2)
