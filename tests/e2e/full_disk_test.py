"""The real program with its data folder on a full disk (a small file system of the test's own, in
a mount namespace of its own): a login goes on to the dashboard and says that the next start asks
for it again, the program runs on and closes cleanly, its store stays as it was before the disk
filled, and once there is room again the program starts as it was and the same computer logs in
again, never a stranger to its own account. Needs root, as CI runs; elsewhere the tests skip."""
import errno
import json
import os
import subprocess
import sys
import unittest

import driver

NOT_KEPT = "تعذر حفظ جلسة الدخول على هذا الجهاز، وسيُطلب تسجيل الدخول مرة أخرى عند التشغيل القادم."
SESSION_ENDED = "انتهت جلسة هذا الجهاز أو تم نقل الحساب إلى جهاز آخر. سجّل الدخول من جديد للمتابعة."
NAME, PHONE, CODE = "صيدلية الزهراء", "07815556666", "Zahra-code-31"


def _private_mounts():
    """Whether this process has a mount namespace of its own: the first run of the script starts
    itself again in one (root only); where none can be made, it says why."""
    if os.environ.get("VANTOR_E2E_PRIVATE_MOUNTS") == "1":
        return ""
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        return "no private mount namespace (root only)"
    if __name__ == "__main__":
        env = dict(os.environ, VANTOR_E2E_PRIVATE_MOUNTS="1")
        os.execvpe("unshare", ["unshare", "-m", "--propagation", "private", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:], env)
    return "not started as a script"


NO_MOUNTS = _private_mounts()


class FullDiskTest(driver.ProgramTest):
    def setUp(self):
        super().setUp()
        if NO_MOUNTS:
            self.skipTest(NO_MOUNTS)
        # The program's data folder (XDG_DATA_HOME) on a small disk of its own.
        self.data = os.path.join(self.home, "data")
        os.makedirs(self.data)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m,mode=0700", "tmpfs", self.data], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.data])

    def fill(self):
        """Takes every free byte of the data folder's disk."""
        with open(os.path.join(self.data, "filler"), "wb", buffering=0) as filler:
            page = b"x" * 4096
            while True:
                try:
                    filler.write(page)
                except OSError as error:
                    self.assertEqual(error.errno, errno.ENOSPC)
                    return

    def free(self):
        os.remove(os.path.join(self.data, "filler"))

    def store_bytes(self):
        with open(self.store_path(), "rb") as f:
            return f.read()

    def log_in(self, program):
        program.wait_for_screen("welcomeScreen", timeout=60)
        program.command("click pharmacistButton")
        program.wait_for_screen("pharmacistAuthScreen")
        program.command("click existingAccountButton")
        program.wait_for("loginNameField")
        program.command("type loginNameField " + NAME)
        program.command("type loginCodeField " + CODE)
        program.command("click loginSubmitButton")
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_for("dashboardBody")

    def runs_on_and_keeps_the_store(self, program, before):
        """On the dashboard with a full disk: the bar says the session is not kept, the dashboard
        runs on (it follows the account's document), the program closes cleanly, and the store
        is what it was before the disk filled."""
        program.wait_for_bar(NOT_KEPT, kind="Notice", dismiss=False)
        program.wait_for("dashboardTitle", text=driver.isolated(NAME))
        code, output = program.close()
        self.assertEqual(code, 0, output)
        self.assertEqual(self.store_bytes(), before)

    def test_a_login_on_a_full_disk_and_the_next_start_after_room_was_made(self):
        cloud = self.start_cloud()
        device = driver.new_device_id()
        # The account belongs to this computer, which is signed out and knows itself.
        cloud.register_pharmacy(NAME, PHONE, "بغداد", device, account_code=CODE)
        self.update_store({"local_device_id": device, "app_language": "ar"})
        before = self.store_bytes()
        self.fill()

        program = self.start()
        self.log_in(program)
        self.runs_on_and_keeps_the_store(program, before)

        # Room again: the program starts as it was (signed out), and the same computer logs in.
        self.free()
        program = self.start()
        self.log_in(program)
        not_kept = json.dumps(NOT_KEPT, ensure_ascii=False)
        self.assertFalse(program.evaluate(f"Kit.messageBars.showing && Kit.messageBars.text === qsTr({not_kept})"))
        code, output = program.close()
        self.assertEqual(code, 0, output)
        stored = self.store()
        self.assertEqual(stored["local_device_id"], device)
        self.assertIn("pharmacist_uid", stored)
        self.assertIn("auth_session_secret", stored)

    def test_a_start_on_a_full_disk_keeps_the_session_for_its_run_only(self):
        cloud = self.start_cloud()
        device = driver.new_device_id()
        pharmacy = cloud.register_pharmacy(NAME, PHONE, "بغداد", device, account_code=CODE)
        self.sign_in_store(pharmacy, device)
        before = self.store_bytes()
        self.fill()

        # The restore renews the session, which the disk does not take: this run has it.
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        self.runs_on_and_keeps_the_store(program, before)

        # The next start asks for the login, and the computer is still the account's own.
        self.free()
        program = self.start()
        program.wait_for_screen("welcomeScreen", timeout=60)
        program.wait_for_bar(SESSION_ENDED)
        self.log_in(program)
        code, output = program.close()
        self.assertEqual(code, 0, output)
        self.assertEqual(self.store()["local_device_id"], device)

    def store(self):
        with open(self.store_path(), encoding="utf-8") as f:
            return {key: entry.get("value") for key, entry in json.load(f)["values"].items()}


if __name__ == "__main__":
    unittest.main(verbosity=2)
