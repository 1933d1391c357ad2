"""The program started again on a PC where it already runs, as a pharmacist double-clicks its icon
while the window is behind others: the second start brings the running program's window to the
front and ends with 0, having touched nothing; the running program keeps working, and the next
morning's start restores the session. A program killed outright does not lock the next start out;
one that hangs is reported, not joined by a second window on the same data. Two users' homes run
side by side."""
import json
import os
import shutil
import signal
import subprocess
import time
import unittest

import driver

DEVICE_ID = "dev_" + "5e" * 32


class SecondStartTest(driver.ProgramTest):
    def setUp(self):
        super().setUp()
        self.cloud = self.start_cloud()
        registered = self.cloud.register_pharmacy("صيدلية النهرين", "07701230099", "بغداد", DEVICE_ID)
        self.pharmacist = registered["profileId"]
        self.cloud.start_duty(registered)
        self.sign_in_store(registered, DEVICE_ID)
        self.update_store({"app_language": "ar", "app_theme_mode": "light"})
        self.patient = self.cloud.tool("patient", "create", "--name", "علي حسن", "--phone", "07901112233",
                                       "--governorate", "بغداد", "--address", "المنصور")["patientId"]

    def on_dashboard(self, program):
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_for("requestFeed")

    def stored_secret(self):
        with open(self.store_path(), encoding="utf-8") as f:
            return json.load(f)["values"]["auth_session_secret"]["value"]

    def start_again(self):
        """Starts the program once more in this test's home, without a test driver of its own (it
        would take the running program's driver socket over); gives its exit code and its output."""
        return self.start(connect=False, extra_env={"VANTOR_TEST_DRIVER": ""}).wait()

    def wait_window(self, program, key, value):
        """Waits until the driver's `window` says `value` of `key`."""
        deadline = time.monotonic() + driver.WAIT
        while program.command("window")[key] != value:
            self.assertLess(time.monotonic(), deadline, f"the window's {key} is not {value}")
            time.sleep(0.1)

    def stacking(self):
        """The display's top-level windows, from the bottom up, by their numbers (xwininfo lists
        them from the top down)."""
        listed = subprocess.run(["xwininfo", "-root", "-children", "-display", self.display.display],
                                capture_output=True, text=True, check=True, timeout=30).stdout
        return [int(line.split()[0], 16) for line in reversed(listed.splitlines()) if line.strip().startswith("0x")]

    def above(self, program, other):
        order = self.stacking()
        return order.index(int(program.command("window")["id"])) > order.index(int(other.command("window")["id"]))

    def test_a_second_start_brings_the_first_forward_and_ends(self):
        first = self.start()
        self.on_dashboard(first)
        secret = self.stored_secret()

        # Another user's program (another home) starts beside it, and its window lies on top.
        other_home = driver.temporary_home()
        self.addCleanup(shutil.rmtree, other_home, ignore_errors=True)
        other = driver.Program(self.stage, self.display.display, other_home)
        self.programs.append(other)
        other.connect()
        other.wait_for_screen("welcomeScreen", timeout=60)
        self.assertFalse(self.above(first, other))
        first.command("minimise")
        self.wait_window(first, "minimised", True)

        code, output = self.start_again()
        self.assertEqual(code, 0, output)
        # Shown again, in front and active, by the time the second start ended.
        window = first.command("window")
        self.assertTrue(window["visible"])
        self.assertFalse(window["minimised"])
        self.assertTrue(self.above(first, other))
        self.wait_window(first, "active", True)
        # The second start renewed no session.
        self.assertEqual(self.stored_secret(), secret)

        # The first goes on as before: a new request arrives and is answered.
        order = self.cloud.tool("patient", "request", "--patient", self.patient, "--governorate", "بغداد",
                                "--note", "أوميبرازول 20")["orderId"]
        first.wait_for("requestCard_" + order)
        first.command("click requestCardTap_" + order)
        first.click_still("replyFullButton_" + order)
        first.wait_for("replyNoteField")
        first.command("type replyNoteField السعر 6000 دينار")
        first.command("click replySendButton")
        first.wait_for_bar("تم بث ردك بنجاح للمريض ✅", "Success", timeout=60)
        selected = self.cloud.tool("patient", "select", "--order", order, "--pharmacy", self.pharmacist)
        self.assertEqual(selected["status"], "selected_by_patient")
        # The other home's program was never part of it.
        self.assertTrue(other.command("find welcomeScreen")["found"])

        code, output = first.close()
        self.assertEqual(code, 0, output)
        code, output = other.close()
        self.assertEqual(code, 0, output)

        # The next morning: the session is restored onto the dashboard.
        self.on_dashboard(self.start())

    def test_a_start_after_the_first_was_killed_starts_normally(self):
        first = self.start()
        self.on_dashboard(first)
        os.kill(first.process.pid, signal.SIGKILL)
        first.process.wait(10)
        # Its lock is still there, as after a power cut.
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(self.store_path()), "vantor.lock")))
        self.on_dashboard(self.start())

    def test_a_first_that_does_not_answer_is_reported_and_not_joined(self):
        first = self.start()
        self.on_dashboard(first)
        secret = self.stored_secret()
        first.process.send_signal(signal.SIGSTOP)
        try:
            code, output = self.start_again()
        finally:
            first.process.send_signal(signal.SIGCONT)
        self.assertNotEqual(code, 0, output)
        self.assertEqual(len(output.strip().splitlines()), 1, output)
        self.assertIn("did not answer", output)
        self.assertEqual(self.stored_secret(), secret)
        # The first, woken, is still the one program on its data and still works.
        self.on_dashboard(first)
        order = self.cloud.tool("patient", "request", "--patient", self.patient, "--governorate", "بغداد",
                                "--note", "سيتريزين")["orderId"]
        first.wait_for("requestCard_" + order)


if __name__ == "__main__":
    unittest.main(verbosity=2)
