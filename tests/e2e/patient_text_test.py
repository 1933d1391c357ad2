"""What patients write, and what pharmacists type, in the real program against the local cloud: a
patient whose phone and address are wrapped in right-to-left overrides is shown with every value
isolated from its label (the phone left to right) on the feed's card and the selected order's
card; the delivery fee typed in Arabic-Indic digits is taken; a chat text over the server's limit
stays whole and is refused with its reason above the composer. In Arabic and Kurdish, light and
dark."""
import json
import unittest

import driver

DEVICE_ID = "dev_" + "cd" * 32
RLO, PDF = "\u202e", "\u202c"
FSI, LRI, PDI = "\u2068", "\u2066", "\u2069"
NAME = "سارة أحمد"
PHONE = "07901234567"
ADDRESS = "الكرادة، زقاق 12، دار 5"
QUESTION = "هل يمكن أخذ الدواء مع الحليب؟ الجرعة 500"


def tr(program, text):
    """A text of the program in the language in force."""
    return program.evaluate(f"qsTr({json.dumps(text, ensure_ascii=False)})")


class PatientTextTest(driver.ProgramTest):
    def setUp(self):
        super().setUp()
        self.cloud = self.start_cloud()
        registered = self.cloud.call("registerAccount", {"role": "pharmacist", "profile": {
            "pharmacyName": "صيدلية النور", "pharmacistName": "أحمد علي", "phone": "07701234567",
            "governorate": "بغداد", "detailedAddress": "الكرادة، شارع 62", "latitude": 33.31,
            "longitude": 44.36, "hasDelivery": True, "accountCode": "Code-12345",
            "activeDeviceId": DEVICE_ID, "privacyPolicyAccepted": True, "patientDataPledgeAccepted": True}})
        self.pharmacist = registered["profileId"]
        self.cloud.start_duty(registered)
        self.sign_in_store(registered, DEVICE_ID)
        # The patient wrapped the phone and the address in overrides, which would turn them around.
        self.patient = self.cloud.tool("patient", "create", "--name", NAME, "--phone", RLO + PHONE + PDF,
                                       "--governorate", "بغداد", "--address", RLO + ADDRESS,
                                       "--area", RLO + "الكرادة 14" + PDF, "--age", "34")["patientId"]

    runs = 0

    def run_flow(self, language, theme):
        tag = f"{language}-{theme}"
        self.runs += 1
        self.update_store({"app_language": language, "app_theme_mode": theme})
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)

        # The feed's card: the patient's lines stand isolated after their labels.
        order = self.cloud.tool("patient", "request", "--patient", self.patient, "--governorate", "بغداد",
                                "--delivery-now")["orderId"]
        # (The feed shows the patient's first name only.)
        program.wait_for("requestPatientName_" + order,
                         text=tr(program, "اسم المريض") + ": " + FSI + NAME.split()[0] + PDI)
        program.command("click requestCardTap_" + order)
        program.wait_for("replyFullButton_" + order)
        self.shot_at_rest(program, f"patient-text-{tag}-1-feed", "requestCard_" + order)

        # The fee typed in Arabic-Indic digits is taken.
        program.command("click replyFullButton_" + order)
        program.wait_for("replyNoteField")
        program.command("type replyNoteField السعر ١٢٠٠٠ دينار")
        program.command("type replyFeeField ٢٥٠٠")
        self.shot_at_rest(program, f"patient-text-{tag}-2-reply-fee", "replyFeeField")
        program.command("click replySendButton")
        program.wait_for_bar("تم بث ردك بنجاح للمريض ✅", "Success")

        # The patient selects the pharmacy: the private contact, phone left to right, address isolated.
        self.cloud.tool("patient", "select", "--order", order, "--pharmacy", self.pharmacist, "--delivery",
                        "--sub-message", RLO + "سأتصل قبل الوصول")
        program.wait_value("pendingOrdersButton", "count", self.runs)
        program.click_still("pendingOrdersButtonBody")
        program.wait_for_screen("pendingOrdersScreen")
        program.wait_for("pendingOrderPatient_" + order, text=tr(program, "المريض: ") + FSI + NAME + PDI)
        lines = program.item_value("pendingOrderCard_" + order,
                                   "(function all(at) { var found = []; if (at.text !== undefined) found.push(at.text);"
                                   " for (var i = 0; i < at.children.length; ++i) found = found.concat(all(at.children[i]));"
                                   " return found })(item)")
        self.assertIn(tr(program, "الهاتف: ") + LRI + PHONE + PDI, lines)
        self.assertIn(tr(program, "العنوان المباشر: ") + FSI + ADDRESS + PDI, lines)
        self.assertFalse(any(RLO in line for line in lines), lines)
        self.shot_at_rest(program, f"patient-text-{tag}-3-selected", "pendingOrderCard_" + order)
        program.click_still("backButton")
        program.wait_for_screen("pharmacistHomeScreen")

        # The chat: a pasted page stays whole, its send is refused with the reason above the composer.
        consultation = self.cloud.tool("patient", "consult", "--patient", self.patient,
                                       "--question", RLO + QUESTION)["consultationId"]
        program.wait_value("consultationsButton", "count", 1)
        program.click_still("consultationsButtonBody")
        program.wait_for_screen("pharmacistConsultationsScreen")
        program.wait_for("question_" + consultation, text=FSI + QUESTION + PDI)
        program.click_still("accept_" + consultation)
        program.wait_for_screen("consultationChatScreen")
        program.item_value("messageField", "(item.text = 'نص طويل منسوخ من صفحة. '.repeat(240), true)")
        length = program.item_value("messageField", "item.text.length")
        self.assertGreater(length, 5000)
        program.wait_for("draftCounter", text=f"{len(('نص طويل منسوخ من صفحة. ' * 240).strip())}/2000")
        program.click_still("sendButton")
        program.wait_for("sendRefusal", text=tr(program, "يجب ألا تتجاوز الرسالة 2000 حرف."))
        self.assertEqual(program.item_value("messageField", "item.text.length"), length)
        self.assertTrue(program.command("find messagesNote")["found"])  # nothing was sent
        self.shot_at_rest(program, f"patient-text-{tag}-4-chat-over-limit", "sendRefusal")

        # The options screen's profile: the name isolated, the phone left to right.
        program.click_still("backButton")
        program.wait_for_screen("pharmacistConsultationsScreen")
        program.click_still("backButton")
        self.open_options(program)
        program.wait_for("pharmacyNameLabel", text=FSI + "صيدلية النور" + PDI)
        program.wait_for("phoneLabel", text=LRI + "07701234567" + PDI)
        self.shot_at_rest(program, f"patient-text-{tag}-5-options", "phoneLabel")
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def test_patient_text_and_typed_digits_in_both_languages_and_themes(self):
        for language, theme in (("ar", "light"), ("ku", "dark"), ("ar", "dark"), ("ku", "light")):
            with self.subTest(language=language, theme=theme):
                self.run_flow(language, theme)


if __name__ == "__main__":
    unittest.main(verbosity=2)
