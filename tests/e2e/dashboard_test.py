"""The real program on the pharmacist's dashboard: a pharmacy registered at the local cloud
starts straight on its dashboard, and the administration's suspension logs it out on the spot
with its dialog, leaving the welcome screen."""
import json
import os
import secrets
import unittest
import urllib.request

import driver

FUNCTIONS = driver.Cloud.FUNCTIONS
SIGN_IN = ("http://127.0.0.1:47081/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key="
           + os.environ.get("VANTOR_API_KEY", ""))
CHOSEN_ELSEWHERE = "تم اختيار صيدلية أخرى من قبل المريض"

SUSPENDED_TITLE = "تم إيقاف الحساب"
SUSPENDED_TEXT = ("تم إيقاف الحساب بسبب مخالفة بنود سياسة الخصوصية أو إبلاغ من قبل مستخدم. لتفعيل الحساب يرجى "
                  "التواصل مع الإدارة من خلال تفاصيل التواصل الموجودة في صفحة سياسة الخصوصية.")


def post(url, body, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    request = urllib.request.Request(url, data=json.dumps(body).encode(), headers=headers)
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())


def register_pharmacy(name, phone, governorate="بغداد"):
    """Registers a pharmacy as the registration screen does, for a device of the test's own;
    gives the device's identifier, the pharmacist's identifier, the session secret and an
    identity token of the pharmacy's sign-in on that device."""
    device_id = "dev_" + secrets.token_hex(32)
    profile = {
        "pharmacyName": name,
        "pharmacistName": "صيدلاني الاختبار",
        "phone": phone,
        "governorate": governorate,
        "detailedAddress": "شارع الاختبار",
        "latitude": 33.3152,
        "longitude": 44.3661,
        "hasDelivery": False,
        "accountCode": "Code-" + secrets.token_hex(6),
        "activeDeviceId": device_id,
        "privacyPolicyAccepted": True,
        "patientDataPledgeAccepted": True,
    }
    result = post(FUNCTIONS + "/registerAccount", {"data": {"role": "pharmacist", "profile": profile}})["result"]
    signed_in = post(SIGN_IN, {"token": result["customToken"], "returnSecureToken": True})
    return device_id, result["profileId"], result["sessionSecret"], signed_in["idToken"]


def reply(order_id, token):
    """The pharmacy answers a request: the full treatment is available."""
    post(FUNCTIONS + "/respondToOrderSecure",
         {"data": {"orderId": order_id, "replyType": "يتوفر العلاج الكامل", "priority": 0}}, token)


class DashboardTest(driver.ProgramTest):
    def settings_path(self):
        return os.path.join(self.home, "data", "Vantor Health", "vantor", "settings.json")

    def store_session(self, device_id, pharmacist_id, secret, language, theme):
        """What the device keeps after a login: its identifier, the pharmacist and the session."""
        def text(value):
            return {"type": "string", "value": value}
        values = {
            "local_device_id": text(device_id),
            "pharmacist_uid": text(pharmacist_id),
            "auth_session_secret": text(secret),
            "app_language": text(language),
            "app_theme_mode": text(theme),
        }
        os.makedirs(os.path.dirname(self.settings_path()), exist_ok=True)
        descriptor = os.open(self.settings_path(), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w", encoding="utf-8") as f:
            json.dump({"version": 1, "values": values}, f, ensure_ascii=False)

    def stored_values(self):
        with open(self.settings_path(), encoding="utf-8") as f:
            return json.load(f)["values"]

    def test_a_suspended_pharmacy_is_logged_out_on_the_spot(self):
        cloud = self.start_cloud()
        patient = cloud.tool("patient", "create", "--name", "سارة أحمد", "--phone", "07901234567",
                             "--governorate", "بغداد", "--address", "الكرادة")["patientId"]
        runs = (("ar", "light", "صيدلية النور", "07701234567", "صيدلية الأمل", "07711112222"),
                ("ku", "dark", "صيدلية الشفاء", "07801234567", "صيدلية الرحمة", "07811112222"))
        for language, theme, name, phone, rival_name, rival_phone in runs:
            with self.subTest(language=language, theme=theme):
                device_id, pharmacist_id, secret, token = register_pharmacy(name, phone)
                rival_id, rival_token = register_pharmacy(rival_name, rival_phone)[1::2]
                order = cloud.tool("patient", "request", "--patient", patient, "--note", "أموكسيسيلين 500")["orderId"]
                reply(order, token)
                reply(order, rival_token)
                self.store_session(device_id, pharmacist_id, secret, language, theme)

                program = self.start()
                # The splash restores the session and hands over to the dashboard.
                program.wait_for_screen("pharmacistHomeScreen", timeout=60)
                program.wait_for("dashboardTitle", text=driver.isolated(name))
                program.wait_for("dashboardBody")
                program.wait_for("optionsButton")
                self.assertEqual(program.evaluate("stack.depth"), 1)
                self.shot_at_rest(program, f"dashboard-{language}-{theme}", "dashboardBody")

                # The patient chooses the other pharmacy: a notice card and a blue-grey bar.
                cloud.tool("patient", "select", "--order", order, "--pharmacy", rival_id)
                bar = program.wait_for("messageBarText")
                card = program.wait_for("noticeCards")
                if language == "ar":
                    self.assertEqual(bar["text"], CHOSEN_ELSEWHERE)
                else:
                    self.assertNotEqual(bar["text"], CHOSEN_ELSEWHERE)
                self.assertGreater(card["y"], 56)
                self.shot_at_rest(program, f"dashboard-notice-{language}-{theme}", "messageBarText")

                cloud.tool("admin", "suspend", "--pharmacy", pharmacist_id)
                title = program.wait_for("accountStoppedTitle")
                text = program.wait_for("accountStoppedText")
                if language == "ar":
                    self.assertEqual(title["text"], SUSPENDED_TITLE)
                    self.assertEqual(text["text"], SUSPENDED_TEXT)
                else:
                    self.assertNotEqual(title["text"], SUSPENDED_TITLE)
                    self.assertNotEqual(text["text"], SUSPENDED_TEXT)
                self.shot_at_rest(program, f"suspended-{language}-{theme}", "accountStoppedLogout")

                program.command("click accountStoppedLogout")
                program.wait_for_screen("welcomeScreen")
                self.assertEqual(program.evaluate("stack.depth"), 1)
                program.wait_gone("accountStoppedTitle")
                stored = self.stored_values()
                for key in ("pharmacist_uid", "auth_session_secret", "pharmacy_name"):
                    self.assertNotIn(key, stored)
                self.assertEqual(stored["local_device_id"]["value"], device_id)
                code, err = program.close()
                self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
