"""Pictures that patients send, in the real program against the local cloud: a prescription that is
no picture the program can show (a JPEG's header followed by text, a JPEG cut short) says so on
its feed card, a 10,000 by 10,000 PNG shows on the card and full screen, decoded at the size it is
shown, and a chat image that cannot be shown says so in its bubble. In Arabic with the light theme
and in Kurdish with the dark one."""
import os
import struct
import subprocess
import unittest
import zlib

import driver

GOVERNORATE = "بغداد"
CANNOT_SHOW = "تعذر تحميل الصورة."


def huge_png(path, width=10000, height=10000):
    """A scanned prescription far larger than any screen: red above the middle, blue below, written
    row by row."""
    compressor = zlib.compressobj(9)
    red = b"\x00" + b"\xc6\x28\x28" * width
    blue = b"\x00" + b"\x15\x65\xc0" * width
    data = b"".join(compressor.compress(red if y < height // 2 else blue) for y in range(height))
    data += compressor.flush()

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def photo_jpeg(path):
    """A photographed prescription, as a phone sends one."""
    subprocess.run(["convert", "-size", "1600x1200", "gradient:#FAF0E6-#E3F2FD", "-fill", "#283593",
                    "-draw", "rectangle 120,200 1400,214", "-draw", "rectangle 120,400 1100,414",
                    "-quality", "85", path], check=True, timeout=60)


class PicturesTest(driver.ProgramTest):
    def files(self):
        """The three pictures the patient sends, as files."""
        jpeg = os.path.join(self.home, "photo.jpg")
        photo_jpeg(jpeg)
        with open(jpeg, "rb") as f:
            whole = f.read()
        cut = os.path.join(self.home, "cut.jpg")
        with open(cut, "wb") as f:
            f.write(whole[:len(whole) // 2])
        # What passes for a JPEG by its first bytes and is a letter after them.
        letter = os.path.join(self.home, "letter.jpg")
        with open(letter, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + "عزيزي الصيدلاني، الوصفة في المرفق.\n".encode() * 40)
        huge = os.path.join(self.home, "scan.png")
        huge_png(huge)
        return letter, cut, huge

    def test_pictures_say_why_they_do_not_show(self):
        cloud = self.start_cloud()
        device = driver.new_device_id()
        pharmacy = cloud.register_pharmacy("صيدلية الشفاء", "07701234567", GOVERNORATE, device)
        cloud.start_duty(pharmacy)
        self.sign_in_store(pharmacy, device)
        patient = cloud.tool("patient", "create", "--name", "سارة أحمد", "--phone", "07901234567",
                             "--governorate", GOVERNORATE, "--address", "الكرادة")["patientId"]
        letter, cut, huge = self.files()
        broken = [cloud.tool("patient", "request", "--patient", patient, "--image", path)["orderId"]
                  for path in (letter, cut)]
        scan = cloud.tool("patient", "request", "--patient", patient, "--image", huge)["orderId"]
        consultation = cloud.tool("patient", "consult", "--patient", patient,
                                  "--question", "هل هذه الوصفة مناسبة؟")["consultationId"]

        for language, theme in (("ar", "light"), ("ku", "dark")):
            with self.subTest(language=language):
                tag = f"{language}-{theme}"
                self.update_store({"app_language": language, "app_theme_mode": theme})
                program = self.start()
                program.wait_for_screen("pharmacistHomeScreen", timeout=60)
                program.wait_for("requestFeed")

                # On the feed's cards: the two that cannot be shown say so; the scan shows, no larger
                # than its place on the card.
                for order in broken + [scan]:
                    program.wait_for("requestCard_" + order)
                    program.click_still("requestCardTap_" + order)
                for order in broken:
                    program.wait_for("prescriptionCannotShow_" + order, text=CANNOT_SHOW if language == "ar" else None)
                    self.assertFalse(program.command("find prescriptionExpired_" + order)["found"])
                program.wait_images("prescriptionImage_" + scan, timeout=60)
                shown = program.item_value("prescriptionImage_" + scan,
                                           "(function () { var found = null; (function walk(at) {"
                                           " if (at.fillMode !== undefined && at.status === Image.Ready) found = at;"
                                           " for (var i = 0; i < at.children.length; ++i) walk(at.children[i]) })(item);"
                                           " return [found.sourceSize.width, found.sourceSize.height, item.width] })()")
                self.assertLessEqual(shown[1], 180 * 2)  # decoded for the 180-pixel area, not 10,000
                self.assertGreater(shown[1], 0)
                program.scroll_into_view("prescriptionCannotShow_" + broken[0])
                self.shot_at_rest(program, f"pictures-{tag}-1-cannot-show", "prescriptionCannotShow_" + broken[0])
                program.scroll_into_view("prescriptionImage_" + scan)
                self.shot_at_rest(program, f"pictures-{tag}-2-scan-on-card", "prescriptionImage_" + scan)

                # The scan full screen.
                program.click_still("prescriptionImage_" + scan)
                program.wait_for_screen("prescriptionFullImage")
                program.wait_images("prescriptionFullImage", timeout=60)
                self.shot_at_rest(program, f"pictures-{tag}-3-scan-full-screen", "fullPrescriptionImage")
                program.click_still("backButton")
                program.wait_for_screen("pharmacistHomeScreen")

                # In the chat, a picture that cannot be shown says so in its bubble.
                program.click_still("consultationsButtonBody")
                program.wait_for_screen("pharmacistConsultationsScreen")
                if language == "ar":
                    program.click_still("accept_" + consultation)
                    program.wait_for_screen("consultationChatScreen")
                    cloud.tool("patient", "message", "--consultation", consultation, "--patient", patient,
                               "--text", "هذه الوصفة", "--image", cut)
                else:
                    program.click_still("ownTab")
                    program.click_still("own_" + consultation)
                    program.wait_for_screen("consultationChatScreen")
                program.wait_for("chatImageFailure", text=CANNOT_SHOW if language == "ar" else None)
                # A message bar would stand above the composer, not over its send button.
                composer_top = program.item_value("composer", "item.mapToItem(null, 0, 0).y")
                self.assertGreaterEqual(program.evaluate("Kit.messageBars.clearance"),
                                        program.evaluate("root.height") - composer_top - 1)
                self.shot_at_rest(program, f"pictures-{tag}-4-chat", "chatImageFailure")
                code, output = program.close()
                self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
