"""The consultations list and the chat in the real program against the local cloud, opened from the
dashboard's own button: a patient's question, counted on the dashboard of the pharmacy on duty, is
accepted, patient and pharmacy exchange texts and images, the consultation is ended from the chat;
in Arabic with the light theme and in Kurdish with the dark one. Off duty the list asks to start
the duty."""
import os
import unittest

import driver

STAGE = os.environ["VANTOR_STAGE"]
ASSETS = os.path.join(STAGE, "data", "vantor_assets", "assets")
GOVERNORATE = "بغداد"
QUESTION = "هل يمكن أخذ دواء الضغط مع المسكن؟"
PATIENT_TEXT = "<b>شكراً</b> هذه صورة العلبة"
PHARMACY_TEXT = "نعم، مع مراعاة الجرعة المكتوبة على العلبة."

# Counts the visible items under the current page whose object name begins with a prefix
# (and, for images, those that have loaded).
COUNT = ("(function count(item, prefix, loaded) { let n = 0; if (!item || !item.visible) return 0; "
         "if (item.objectName && item.objectName.startsWith(prefix) && (!loaded || item.status === 1)) n += 1; "
         "for (let i = 0; i < item.children.length; ++i) n += count(item.children[i], prefix, loaded); "
         "return n })(%s, \"%s\", %s)")
PAGE = "stack.currentItem"
OVERLAY = "root.Overlay.overlay"


class ConsultationsTest(driver.ProgramTest):
    def wait_count(self, program, prefix, n, loaded=False, within=PAGE):
        program.wait_until(COUNT % (within, prefix, "true" if loaded else "false") + f" >= {n}")

    def settled_shot(self, program, name, item):
        # Once `item` shows at rest: page, dialog and sheet transitions have run their course.
        if self.shots:
            self.shot_at_rest(program, name, item)

    def open_consultations(self, program):
        """From the dashboard's own button, as the pharmacist opens them."""
        program.wait_for_screen("pharmacistHomeScreen")
        program.click_still("consultationsButtonBody")
        program.wait_for_screen("pharmacistConsultationsScreen")

    def test_a_question_accepted_answered_with_images_and_ended(self):
        cloud = self.start_cloud()
        device = driver.new_device_id()
        pharmacy = cloud.register_pharmacy("صيدلية النور", "07701234567", GOVERNORATE, device)
        cloud.start_duty(pharmacy)
        self.sign_in_store(pharmacy, device)
        patient = cloud.tool("patient", "create", "--name", "مريض الاختبار", "--phone", "07801234567",
                             "--governorate", GOVERNORATE, "--address", "حي الجامعة")["patientId"]

        # Arabic, light. The patient asks while the dashboard shows; its button counts the question.
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen")
        program.wait_for("consultationsButton")
        consultation = cloud.tool("patient", "consult", "--patient", patient,
                                  "--question", QUESTION)["consultationId"]
        program.wait_value("consultationsButton", "count", 1)
        program.wait_for("consultationsButtonBadge")
        self.open_consultations(program)
        program.wait_for("question_" + consultation, text=driver.isolated(QUESTION))
        self.settled_shot(program, "consultations-available-ar-light", "question_" + consultation)

        program.click_still("accept_" + consultation)
        program.wait_for_screen("consultationChatScreen")
        program.wait_for("messagesNote", text="ابدأ المحادثة بإرسال رسالة أو صورة.")

        # The patient writes, with a picture; the text shows as written, markup and all.
        cloud.tool("patient", "message", "--consultation", consultation, "--patient", patient,
                   "--text", PATIENT_TEXT, "--image", os.path.join(ASSETS, "welcome_medical_background.png"))
        program.wait_for("messageText", text=driver.isolated(PATIENT_TEXT))

        # The pharmacy answers with a picture and a text.
        program.click_still("imageButton")
        program.wait_for("gallerySource")
        self.settled_shot(program, "chat-image-source-ar-light", "gallerySource")
        program.click_still("gallerySource")
        program.choose_file(os.path.join(ASSETS, "app_start_logo.png"))
        program.wait_for("pickedImagePreview")
        program.command("type messageField " + PHARMACY_TEXT)
        self.settled_shot(program, "chat-picked-image-ar-light", "pickedImagePreview")
        program.click_still("sendButton")
        self.wait_count(program, "bubble_", 3)
        self.wait_count(program, "chatImage", 2, loaded=True)
        self.assertFalse(program.command("find pickedImagePreview")["found"])
        self.assertEqual(program.command("find messageField")["text"], "")
        self.shot(program, "chat-ar-light")

        # The enlarged image, then back.
        program.click_still("chatImage")
        self.wait_count(program, "zoomedImage", 1, loaded=True, within=OVERLAY)
        self.settled_shot(program, "chat-image-enlarged-ar-light", "closeImageButton")
        program.click_still("closeImageButton")
        program.wait_gone("closeImageButton")

        # Back on the dashboard the accepted question is no longer waiting for a pharmacy.
        program.click_still("backButton")
        program.wait_for_screen("pharmacistConsultationsScreen")
        program.click_still("backButton")
        program.wait_for_screen("pharmacistHomeScreen")
        program.wait_value("consultationsButton", "count", 0)
        self.assertFalse(program.command("find consultationsButtonBadge")["found"])
        code, output = program.close()
        self.assertEqual(code, 0, output)

        # Kurdish, dark: the same consultation from the pharmacy's own list.
        self.update_store({"app_language": "ku", "app_theme_mode": "dark"})
        program = self.start()
        self.open_consultations(program)
        program.wait_for("availableNote", text="لە ئێستادا هیچ ڕاوێژێکی بەردەست نییە.")
        self.settled_shot(program, "consultations-available-ku-dark", "availableNote")
        program.click_still("ownTab")
        program.wait_for("status_" + consultation, text="ڕاوێژەکە قبووڵ کرا")
        self.settled_shot(program, "consultations-own-ku-dark", "status_" + consultation)

        program.click_still("own_" + consultation)
        program.wait_for_screen("consultationChatScreen")
        self.wait_count(program, "chatImage", 2, loaded=True)
        self.shot(program, "chat-ku-dark")

        program.click_still("endConsultationButton")
        program.wait_for("confirmDialogConfirm")
        self.settled_shot(program, "chat-end-dialog-ku-dark", "confirmDialogConfirm")
        program.click_still("confirmDialogConfirm")
        program.wait_for_screen("pharmacistConsultationsScreen")
        program.wait_for("status_" + consultation, text="ڕاوێژەکە کۆتایی پێهات")
        self.settled_shot(program, "consultations-own-ended-ku-dark", "status_" + consultation)

        # A finished chat opens in its ended form.
        program.click_still("own_" + consultation)
        program.wait_for_screen("consultationChatScreen")
        program.wait_for("endedText", text="دەرمانساز کۆتایی بە ڕاوێژەکە هێنا")
        self.assertFalse(program.command("find composer")["found"])
        self.wait_count(program, "chatImage", 2, loaded=True)
        self.shot(program, "chat-ended-ku-dark")

        # Clearing the list takes the finished consultation off it, on this device.
        program.click_still("backButton")
        program.wait_for_screen("pharmacistConsultationsScreen")
        program.click_still("clearFinishedButton")
        program.wait_for("ownNote", text="لە ئێستادا هیچ ڕاوێژێکت نییە.")
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def test_off_duty_the_list_asks_to_start_duty(self):
        cloud = self.start_cloud()
        device = driver.new_device_id()
        pharmacy = cloud.register_pharmacy("صيدلية النور", "07701234567", GOVERNORATE, device)
        self.sign_in_store(pharmacy, device)
        patient = cloud.tool("patient", "create", "--name", "مريض الاختبار", "--phone", "07801234567",
                             "--governorate", GOVERNORATE, "--address", "حي الجامعة")["patientId"]
        cloud.tool("patient", "consult", "--patient", patient, "--question", QUESTION)

        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen")
        self.open_consultations(program)
        program.wait_for("availableNote", text="ابدأ وقت الدوام في هذا الجهاز لاستقبال الاستشارات الجديدة.")
        self.assertFalse(program.command("find availableList")["found"])
        self.settled_shot(program, "consultations-off-duty-ar-light", "availableNote")
        code, output = program.close()
        self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
