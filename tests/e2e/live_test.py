"""Live lists that are not live say so, in the real program against the local cloud: with requests
in the dashboard's feed, then on the selected orders, in an open chat and on the consultations
list, the cloud is killed (kill -9, then served again on the same data) or stalled (SIGSTOP, then
SIGCONT). Each time the screen's notice shows within ten seconds, what it listed stays, and once
the stream is current again the notice goes and the list holds the same cards as before, none
lost and none twice. Killed in Arabic with the light theme and in Kurdish with the dark one;
stalled in Kurdish with the light theme and in Arabic with the dark one. The time each notice
took is printed. A device session that the administration ends reaches the dashboard within ten
seconds too."""
import json
import time
import unittest

import driver

GOVERNORATE = "بغداد"
# What the notice appears within, and goes within once the cloud answers again.
NOTICE_WITHIN = 10
BACK_WITHIN = 30

# The identifiers of the visible items under the current page whose object name begins with a
# prefix, in the order of the item tree.
IDS = ("JSON.stringify((function ids(item, prefix) { let out = []; if (!item || !item.visible) return out; "
       "if (item.objectName && item.objectName.startsWith(prefix)) "
       "out.push(item.objectName.substring(prefix.length)); "
       "for (let i = 0; i < item.children.length; ++i) out = out.concat(ids(item.children[i], prefix)); "
       "return out })(stack.currentItem, %s))")


class LiveTest(driver.ProgramTest):
    def setUp(self):
        super().setUp()
        self.cloud = self.start_cloud()
        device = driver.new_device_id()
        registered = self.cloud.register_pharmacy("صيدلية النور", "07701234567", GOVERNORATE, device)
        self.pharmacist = registered["profileId"]
        self.token = self.cloud.start_duty(registered)
        self.sign_in_store(registered, device)
        self.patient = self.cloud.tool("patient", "create", "--name", "سارة أحمد", "--phone", "07901234567",
                                       "--governorate", GOVERNORATE, "--address", "الكرادة، زقاق 12")["patientId"]
        self.timings = []

    # ---- the patient side ----

    def request(self):
        return self.cloud.tool("patient", "request", "--patient", self.patient, "--governorate", GOVERNORATE,
                               "--note", "أموكسيسيلين 500")["orderId"]

    def selected_order(self):
        order = self.request()
        self.cloud.call_as(self.token, "respondToOrderSecure",
                           {"orderId": order, "replyType": "يتوفر العلاج الكامل", "priority": 0})
        self.cloud.tool("patient", "select", "--order", order, "--pharmacy", self.pharmacist)
        return order

    def accepted_consultation(self):
        consultation = self.cloud.tool("patient", "consult", "--patient", self.patient,
                                       "--question", "هل يمكن أخذ المسكن مع دواء الضغط؟")["consultationId"]
        self.cloud.call_as(self.token, "acceptPharmacyConsultation", {"consultationId": consultation})
        return consultation

    # ---- the program ----

    def ids(self, program, prefix):
        return json.loads(program.evaluate(IDS % json.dumps(prefix)))

    def go_away(self, how):
        """Kills or stalls the cloud; gives the moment it went."""
        went = time.monotonic()
        if how == "killed":
            self.cloud.kill()
        else:
            self.cloud.stall()
        return went

    def come_back(self, how):
        if how == "killed":
            self.cloud.restart()
        else:
            self.cloud.resume()

    def away_and_back(self, program, how, notices, prefix, shot, hold=0):
        """The cloud goes and comes back while a list shows: each notice in `notices` shows in
        time, stays while the cloud is away (`hold` seconds more), and goes again; the list's
        items are the same before, meanwhile and after."""
        before = self.ids(program, prefix)
        self.assertTrue(before, f"nothing listed under {prefix}")
        went = self.go_away(how)
        for notice in notices:
            program.wait_for(notice, timeout=NOTICE_WITHIN)
            self.timings.append((shot, notice, round(time.monotonic() - went, 1)))
        self.shot_at_rest(program, shot, notices[0])
        if hold:
            time.sleep(hold)
            for notice in notices:
                self.assertTrue(program.command("find " + notice)["found"], f"{notice} went while away")
        self.assertEqual(self.ids(program, prefix), before, "the list changed while the cloud was away")
        back = time.monotonic()
        self.come_back(how)
        for notice in notices:
            program.wait_gone(notice, timeout=BACK_WITHIN)
        self.timings.append((shot, "gone once " + ("served again" if how == "killed" else "resumed"),
                             round(time.monotonic() - back, 1)))
        self.assertEqual(sorted(self.ids(program, prefix)), sorted(before))

    def run_flow(self, how, language, theme):
        tag = f"{how}-{language}-{theme}"
        self.update_store({"app_language": language, "app_theme_mode": theme})
        requests = [self.request() for _ in range(3)]
        self.selected_order()
        self.selected_order()
        consultation = self.accepted_consultation()
        self.cloud.tool("patient", "message", "--consultation", consultation, "--patient", self.patient,
                        "--text", "هذه صورة العلبة")

        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        for request in requests:
            program.wait_for("requestCard_" + request)
        program.wait_value("pendingOrdersButton", "count", 2)

        # The dashboard: the feed's banner and the counts' notice.
        # Stalled long enough for the connection to be given up (its pings unanswered) and for
        # attempts at a new one to hang in their handshake.
        self.away_and_back(program, how, ["feedDown", "indicatorsStale"], "requestCard_", f"live-feed-{tag}",
                           hold=65 if how == "stalled" else 20)
        # The feed follows the patients again: a new request arrives as a new card.
        newer = self.request()
        program.wait_for("requestCard_" + newer)

        # The selected orders.
        program.click_still("pendingOrdersButtonBody")
        program.wait_for_screen("pendingOrdersScreen")
        program.wait_for("pendingOrderPatient_" + self.ids(program, "pendingOrderCard_")[0])
        self.away_and_back(program, how, ["pendingOrdersStale"], "pendingOrderCard_", f"live-orders-{tag}")
        later = self.selected_order()
        program.wait_for("pendingOrderCard_" + later)
        program.click_still("backButton")
        program.wait_for_screen("pharmacistHomeScreen")

        # The chat, from the pharmacy's own consultations.
        program.click_still("consultationsButtonBody")
        program.wait_for_screen("pharmacistConsultationsScreen")
        program.click_still("ownTab")
        program.click_still("own_" + consultation)
        program.wait_for_screen("consultationChatScreen")
        program.wait_for("messageText", text=driver.isolated("هذه صورة العلبة"))
        self.away_and_back(program, how, ["chatStale"], "bubble_", f"live-chat-{tag}")
        self.cloud.tool("patient", "message", "--consultation", consultation, "--patient", self.patient,
                        "--text", "شكراً")
        program.wait_until(IDS.replace("JSON.stringify", "") % json.dumps("bubble_") + ".length === 2")

        # Back on the consultations: both tabs keep what they list.
        program.click_still("backButton")
        program.wait_for_screen("pharmacistConsultationsScreen")
        program.wait_for("own_" + consultation)
        self.away_and_back(program, how, ["consultationsStale"], "own_", f"live-consultations-{tag}")

        for shot, notice, seconds in self.timings:
            print(f"{shot}: {notice} after {seconds} s", flush=True)
        self.timings.clear()
        returncode, _ = program.close()
        self.assertEqual(returncode, 0)

    def test_an_ended_session_reaches_the_dashboard_at_once(self):
        """The administration ends the device's session while the dashboard shows: the program
        hears it from its live streams, not at its next request, and logs out as for a
        suspended account."""
        self.update_store({"app_language": "ar", "app_theme_mode": "light"})
        request = self.request()
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_for("requestCard_" + request)
        went = time.monotonic()
        self.cloud.tool("admin", "end-session", "--pharmacy", self.pharmacist)
        program.wait_for("accountStoppedTitle", timeout=NOTICE_WITHIN, text="تم إيقاف الحساب")
        print(f"ended session: the dialog after {round(time.monotonic() - went, 1)} s", flush=True)
        self.shot_at_rest(program, "live-session-ended-ar-light", "accountStoppedLogout")
        program.command("click accountStoppedLogout")
        program.wait_for_screen("welcomeScreen")
        returncode, _ = program.close()
        self.assertEqual(returncode, 0)

    def test_killed_arabic_light(self):
        self.run_flow("killed", "ar", "light")

    def test_killed_kurdish_dark(self):
        self.run_flow("killed", "ku", "dark")

    def test_stalled_kurdish_light(self):
        self.run_flow("stalled", "ku", "light")

    def test_stalled_arabic_dark(self):
        self.run_flow("stalled", "ar", "dark")


if __name__ == "__main__":
    unittest.main()
