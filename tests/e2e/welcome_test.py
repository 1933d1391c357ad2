"""The real program on a virtual display: start-up, the welcome screen, the language and theme
choices kept across a restart, and the exit codes."""
import json
import os
import stat
import unittest
import urllib.error
import urllib.request

import driver

STAGE = os.environ["VANTOR_STAGE"]
API_KEY = os.environ.get("VANTOR_API_KEY", "")

ARABIC_SUBTITLE = "سجّل الدخول إلى صيدليتك وابدأ وقت الدوام لاستقبال طلبات العلاج والاستشارات الجديدة."
KURDISH_SUBTITLE = "بۆ وەرگرتنی داواکارییە نوێکانی دەرمان و ڕاوێژکارییەکان، بچۆ ژوورەوە و دەست بە کاتی کار بکە."


class WelcomeTest(driver.ProgramTest):
    def assert_private(self, folder, expected):
        """The folder and every folder in it 0700, every file 0600; `expected` are there."""
        for name in expected:
            self.assertTrue(os.path.exists(os.path.join(folder, name)), name)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        for root, folders, files in os.walk(folder):
            for name in folders + files:
                path = os.path.join(root, name)
                mode = stat.S_IMODE(os.lstat(path).st_mode)
                if not os.path.islink(path):
                    self.assertEqual(mode, 0o700 if name in folders else 0o600, "%s is %o" % (path, mode))

    def test_language_and_theme_are_kept_across_a_restart(self):
        program = self.start()
        # The splash hands over to the welcome screen: nobody is signed in on a fresh device.
        program.wait_for_screen("welcomeScreen")
        program.wait_for("welcomeSubtitle", text=ARABIC_SUBTITLE)
        self.assertEqual(program.evaluate("VantorApp.languageCode"), "ar")
        self.assertFalse(program.evaluate("VantorApp.darkMode"))
        self.shot_at_rest(program, "welcome-ar-light", "welcomeSubtitle")

        program.command("click language_ku")
        program.wait_for("welcomeSubtitle", text=KURDISH_SUBTITLE)
        self.assertEqual(program.wait_for("contactButton")["found"], True)
        program.evaluate("VantorApp.setDarkMode(true)")
        self.assertTrue(program.evaluate("VantorApp.darkMode"))
        self.shot_at_rest(program, "welcome-ku-dark", "welcomeSubtitle")
        code, err = program.close()
        self.assertEqual(code, 0, err)

        program = self.start()
        program.wait_for_screen("welcomeScreen")
        program.wait_for("welcomeSubtitle", text=KURDISH_SUBTITLE)
        self.assertEqual(program.evaluate("VantorApp.languageCode"), "ku")
        self.assertTrue(program.evaluate("VantorApp.darkMode"))
        # Back to Arabic: the choice of the selected segment changes nothing, the other switches.
        program.command("click language_ku")
        program.command("click language_ar")
        program.wait_for("welcomeSubtitle", text=ARABIC_SUBTITLE)
        self.shot_at_rest(program, "welcome-ar-dark", "welcomeSubtitle")
        code, err = program.close()
        self.assertEqual(code, 0, err)

    def test_serves_the_local_cloud_when_none_answers(self):
        program = self.start()
        program.wait_for_screen("welcomeScreen")
        driver.wait_for_local_cloud()
        # The sign-in path of the embedded cloud answers, and refuses a token it did not mint.
        request = urllib.request.Request(
            "http://127.0.0.1:47081/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key="
            + API_KEY, data=json.dumps({"token": "forged", "returnSecureToken": True}).encode(),
            headers={"Content-Type": "application/json"})
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(request, timeout=60)
        self.assertEqual(refused.exception.code, 400)
        self.assertIn("INVALID_CUSTOM_TOKEN", refused.exception.read().decode())
        # Its functions answer too: a call without its arguments is refused by the function itself.
        call = urllib.request.Request("http://127.0.0.1:47081/vantor-local/me-central1/checkExistingIdentity",
                                      data=b'{"data":{}}', headers={"Content-Type": "application/json"})
        with self.assertRaises(urllib.error.HTTPError) as invalid:
            urllib.request.urlopen(call, timeout=60)
        self.assertEqual(json.loads(invalid.exception.read())["error"]["status"], "INVALID_ARGUMENT")
        self.assertTrue(os.path.isdir(os.path.join(self.home, "data", "Vantor Health", "vantor", "cloud")))
        code, err = program.close()
        self.assertEqual(code, 0, err)

    def test_a_signed_in_device_starts_on_its_dashboard_with_the_embedded_cloud(self):
        # A pharmacy registered at the cloud the program serves itself; the next start restores
        # its session (the database client and the HTTP client both loaded beside the cloud), and
        # the start after that refreshes the cached sign-in before the backend has started.
        program = self.start()
        program.wait_for_screen("welcomeScreen")
        driver.wait_for_local_cloud()
        device_id = driver.new_device_id()
        profile = {"pharmacyName": "صيدلية الرافدين", "pharmacistName": "صيدلاني الاختبار", "phone": "07701234567",
                   "governorate": "بغداد", "detailedAddress": "شارع الاختبار", "latitude": 33.3152,
                   "longitude": 44.3661, "hasDelivery": False, "accountCode": "Rafidain-code-1",
                   "activeDeviceId": device_id, "privacyPolicyAccepted": True, "patientDataPledgeAccepted": True}
        call = urllib.request.Request(driver.Cloud.FUNCTIONS + "/registerAccount",
                                      data=json.dumps({"data": {"role": "pharmacist", "profile": profile}}).encode(),
                                      headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(call, timeout=30) as answer:
            registered = json.loads(answer.read())["result"]
        # The patients' data the cloud keeps inside the program is the user's only: its folder,
        # its databases and their write-ahead logs, while they are in use.
        cloud_folder = os.path.join(self.home, "data", "Vantor Health", "vantor", "cloud")
        self.assert_private(cloud_folder, expected=("firestore.sqlite3", "firestore.sqlite3-wal",
                                                    "firestore.sqlite3-shm", "rate_limits.sqlite3-wal",
                                                    "auth.sqlite3", "keys/signing_key.pem"))
        code, err = program.close()
        self.assertEqual(code, 0, err)

        self.sign_in_store(registered, device_id)
        for start in ("session restored", "cached sign-in refreshed"):
            with self.subTest(start=start):
                program = self.start()
                program.wait_for_screen("pharmacistHomeScreen", timeout=60)
                code, err = program.close()
                self.assertEqual(code, 0, err)

    def test_the_pharmacist_button_leads_to_the_account_page_and_back(self):
        program = self.start()
        program.wait_for_screen("welcomeScreen")
        program.command("click pharmacistButton")
        program.wait_for_screen("pharmacistAuthScreen")
        self.assertEqual(program.evaluate("stack.depth"), 2)
        program.command("click backButton")
        program.wait_for_screen("welcomeScreen")
        self.assertEqual(program.evaluate("stack.depth"), 1)
        code, err = program.close()
        self.assertEqual(code, 0, err)

    def test_a_corrupt_store_starts_with_the_defaults(self):
        folder = os.path.join(self.home, "data", "Vantor Health", "vantor")
        os.makedirs(folder)
        with open(os.path.join(folder, "settings.json"), "w") as f:
            f.write("{ not json")
        program = self.start()
        program.wait_for("welcomeSubtitle", text=ARABIC_SUBTITLE)
        self.assertFalse(program.evaluate("VantorApp.darkMode"))
        code, err = program.close()
        self.assertEqual(code, 0, err)

    def test_missing_files_end_with_exit_code_1(self):
        for missing in ("data/app.so", "data/vantor_assets", "data/icudtl.dat"):
            with self.subTest(missing=missing):
                stage = driver.copy_stage(STAGE, os.path.join(self.home, "stage-" + os.path.basename(missing)),
                                          leave_out={missing})
                program = self.start(stage, connect=False)
                code, err = program.wait()
                self.assertEqual(code, 1)
                self.assertIn(os.path.join(stage, missing), err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
