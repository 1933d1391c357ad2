"""The real program on the small screens pharmacies have: a 1024 by 768 screen, and a 1920 by 1080
screen at 200 % (960 by 540 in the window's own pixels). The window opens wholly on the screen, and
every screen and dialog keeps every action within reach, on screen or by scrolling with a scroll
bar that shows (the audit of every picture checks it, in both themes); the governorate drop-down's
list is checked open. Once in Arabic, once in Kurdish."""
import os
import time
import unittest

import driver

GOVERNORATE = "بغداد"
PHARMACY = "صيدلية النور"

# (test name, screen size, scale of the window's pixels).
SCREENS = {
    "1024x768": ("1024x768", 1),
    "1920x1080-200": ("1920x1080", 2),
}


class SmallScreensTest(driver.ProgramTest):
    # Each test brings a display of its own size.
    @classmethod
    def setUpClass(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        pass

    def on_screen(self, screen):
        size, scale = SCREENS[screen]
        self.display = driver.start_display(size=size)
        self.addCleanup(self.display.stop)
        self.scale = {"QT_SCALE_FACTOR": str(scale)} if scale != 1 else {}
        self.size = tuple(int(n) for n in size.split("x"))
        self.factor = scale

    def start_here(self):
        return self.start(extra_env=self.scale)

    def check_window(self, program):
        """The window lies wholly inside the screen's available area, at 1280 by 720 where that
        fits and as large as the area allows where it does not; the view fills it."""
        program.wait_until("root.width > 0")
        window = program.command("window")
        x, y, width, height = window["geometry"]
        ax, ay, aw, ah = window["available"]
        self.assertEqual(window["ratio"], self.factor, window)
        self.assertEqual(window["screen"][2:], [self.size[0] // self.factor, self.size[1] // self.factor], window)
        self.assertTrue(ax <= x and ay <= y and x + width <= ax + aw and y + height <= ay + ah, window)
        self.assertEqual([width, height], [min(1280, aw), min(720, ah)], window)
        fx, fy, fw, fh = window["frame"]
        self.assertTrue(ax <= fx and ay <= fy and fx + fw <= ax + aw and fy + fh <= ay + ah, window)
        self.assertEqual(window["view"][2:], [width, height], window)
        self.assertEqual([program.evaluate("root.width"), program.evaluate("root.height")], [width, height])

    def wait_still(self, program, name, timeout=driver.WAIT):
        """Waits until the item stands still (a sheet slides in without fading)."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            reply = program.command("find " + name)
            where = (reply["x"], reply["y"]) if reply["found"] else None
            if where and where == last:
                return
            last = where
            time.sleep(0.3)
        raise TimeoutError(f"{name} did not stand still; last: {last}")

    def dialog(self, program, name, opener, shown, close):
        """Opens a dialog with its button, checks it at rest and closes it with its own button."""
        program.click_still(opener)
        self.shot_at_rest(program, name, shown)
        program.click_still(close)
        program.wait_gone(shown)

    def signed_out_screens(self, screen, language, theme):
        tag = f"{screen}-{language}"
        self.update_store({"app_language": language, "app_theme_mode": theme})
        program = self.start_here()
        program.wait_for_screen("welcomeScreen")
        self.check_window(program)
        self.shot_at_rest(program, f"small-{tag}-welcome", "welcomeSubtitle")
        program.click_still("contactButton")
        self.shot_at_rest(program, f"small-{tag}-contact-card", "contactCardTitle")
        # The phone's sheet over the card; a tap outside closes it, the card's button the card.
        program.click_still("contactPhoneRow")
        self.shot_at_rest(program, f"small-{tag}-phone-sheet", "phoneSheetCall")
        program.command("tap 8 8")
        program.wait_gone("phoneSheetCall")
        program.click_still("contactCardClose")
        program.wait_gone("contactCardTitle")

        program.click_still("pharmacistButton")
        program.wait_for_screen("pharmacistAuthScreen")
        self.shot_at_rest(program, f"small-{tag}-registration", "governorateField")
        # The governorate list open: its entries in the theme's colours and the reading direction.
        program.click_still("governorateField")
        program.wait_until("(%s).popup.opened" % program.find_item("governorateField"))
        self.shot_at_rest(program, f"small-{tag}-governorates", "governorateField")
        program.evaluate("(%s).popup.close()" % program.find_item("governorateField"))
        program.wait_until("!(%s).popup.visible" % program.find_item("governorateField"))
        # The form's foot, scrolled to.
        program.scroll_into_view("registerButton")
        self.shot_at_rest(program, f"small-{tag}-registration-foot", "registerButton")
        self.dialog(program, f"small-{tag}-login", "existingAccountButton", "loginSubmitButton", "loginCancelButton")
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def signed_in_screens(self, screen, language, theme):
        tag = f"{screen}-{language}"
        cloud = self.start_cloud()
        device = driver.new_device_id()
        pharmacy = cloud.register_pharmacy(PHARMACY, "07701234567", GOVERNORATE, device)
        token = cloud.start_duty(pharmacy)
        self.sign_in_store(pharmacy, device)
        self.update_store({"app_language": language, "app_theme_mode": theme})
        patient = cloud.tool("patient", "create", "--name", "سارة أحمد", "--phone", "07901234567",
                             "--governorate", GOVERNORATE, "--address", "الكرادة، زقاق 12، دار 5",
                             "--age", "34")["patientId"]
        requests = [cloud.tool("patient", "request", "--patient", patient, "--governorate", GOVERNORATE,
                               "--note", f"أموكسيسيلين 500 ملغ، علبتان {i}", "--delivery-note", "الطابق الثاني")
                    ["orderId"] for i in range(4)]
        selected = []
        for order in requests[:2]:
            cloud.call_as(token, "respondToOrderSecure",
                          {"orderId": order, "replyType": "يتوفر العلاج الكامل", "priority": 0})
            cloud.tool("patient", "select", "--order", order, "--pharmacy", pharmacy["profileId"])
            selected.append(order)
        waiting = requests[-1]
        consultation = cloud.tool("patient", "consult", "--patient", patient,
                                  "--question", "هل يمكن أخذ دواء الضغط مع المسكن بعد الأكل؟")["consultationId"]

        program = self.start_here()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        self.check_window(program)
        program.wait_for("requestCard_" + waiting)
        program.wait_value("pendingOrdersButton", "count", 2)
        self.shot_at_rest(program, f"small-{tag}-dashboard", "requestCard_" + waiting)
        program.click_still("requestCardTap_" + waiting)
        program.wait_for("replyFullButton_" + waiting)
        self.shot_at_rest(program, f"small-{tag}-dashboard-card-open", "replyFullButton_" + waiting)
        self.dialog(program, f"small-{tag}-reply", "replyFullButton_" + waiting, "replySendButton",
                    "replyCancelButton")

        # The selected orders; one is dispensed at the counter and goes to the archive.
        program.click_still("pendingOrdersButtonBody")
        program.wait_for_screen("pendingOrdersScreen")
        program.wait_for("orderMainButton_" + selected[0])
        self.shot_at_rest(program, f"small-{tag}-selected-orders", "orderMainButton_" + selected[0])
        program.click_still("orderMainButton_" + selected[0])
        program.wait_for_bar("تم صرف العلاج بنجاح وأرشفته للمنتهية!", "Success")
        program.click_still("backButton")
        program.wait_for_screen("pharmacistHomeScreen")

        program.click_still("completedOrdersButtonBody")
        program.wait_for_screen("completedOrdersScreen")
        program.wait_for("completedOrderCard_" + selected[0])
        self.shot_at_rest(program, f"small-{tag}-archive", "completedOrderCard_" + selected[0])
        self.dialog(program, f"small-{tag}-archive-details", "completedOrderCard_" + selected[0],
                    "closeDetailsButton", "closeDetailsButton")
        program.click_still("backButton")
        program.wait_for_screen("pharmacistHomeScreen")

        program.click_still("consultationsButtonBody")
        program.wait_for_screen("pharmacistConsultationsScreen")
        program.wait_for("accept_" + consultation)
        self.shot_at_rest(program, f"small-{tag}-consultations", "accept_" + consultation)
        program.click_still("accept_" + consultation)
        program.wait_for_screen("consultationChatScreen")
        program.wait_for("messageField")
        self.shot_at_rest(program, f"small-{tag}-chat", "messageField")
        # Where a picture comes from: a sheet from the bottom edge.
        program.click_still("imageButton")
        self.wait_still(program, "gallerySource")
        self.shot_at_rest(program, f"small-{tag}-chat-picture-source", "gallerySource")
        program.command("tap 8 8")
        program.wait_gone("gallerySource")
        program.click_still("backButton")
        program.wait_for_screen("pharmacistConsultationsScreen")
        program.click_still("ownTab")
        program.wait_for("own_" + consultation)
        self.shot_at_rest(program, f"small-{tag}-own-consultations", "own_" + consultation)
        program.click_still("backButton")
        program.wait_for_screen("pharmacistHomeScreen")

        self.open_options(program)
        program.wait_for("pharmacyNameLabel", text=driver.isolated(PHARMACY))
        self.shot_at_rest(program, f"small-{tag}-options", "pharmacyNameLabel")
        program.scroll_into_view("logoutTile")
        self.shot_at_rest(program, f"small-{tag}-options-foot", "logoutTile")
        for button, shown, name, close in driver.OPTIONS_DIALOGS:
            self.dialog(program, f"small-{tag}-options-{name}", button, shown, close)
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def test_1024x768_in_arabic(self):
        self.on_screen("1024x768")
        self.signed_out_screens("1024x768", "ar", "light")
        self.signed_in_screens("1024x768", "ar", "light")

    def test_1024x768_in_kurdish(self):
        self.on_screen("1024x768")
        self.signed_out_screens("1024x768", "ku", "dark")
        self.signed_in_screens("1024x768", "ku", "dark")

    def test_200_percent_on_1920x1080_in_arabic(self):
        self.on_screen("1920x1080-200")
        self.signed_out_screens("1920x1080-200", "ar", "dark")
        self.signed_in_screens("1920x1080-200", "ar", "dark")

    def test_200_percent_on_1920x1080_in_kurdish(self):
        self.on_screen("1920x1080-200")
        self.signed_out_screens("1920x1080-200", "ku", "light")
        self.signed_in_screens("1920x1080-200", "ku", "light")


if __name__ == "__main__":
    unittest.main(verbosity=2)
