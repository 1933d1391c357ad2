"""The `vantor-cloud` program as people run it: `serve` with sign-in, functions and the patient
tool reaching it, a clean stop, and a restart that keeps what was written."""
import json
import os
import signal
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request

EXE = os.environ["VANTOR_CLOUD_EXE"]


class Serve:
    def __init__(self, data):
        self.process = subprocess.Popen([EXE, "serve", "--port", "0", "--data", data],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.grpc = self.process.stdout.readline().strip()
        self.http = self.process.stdout.readline().strip()
        self.functions = self.http + "/vantor-local/me-central1"

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(30)


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="vantor-cloud-serve-")

    def tool(self, server, *args):
        done = subprocess.run([EXE, *args, "--data", self.data, "--url", server.functions],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_serves_everything_and_keeps_it_across_a_restart(self):
        server = Serve(self.data)
        self.assertRegex(server.grpc, r"^127\.0\.0\.1:\d+$")
        self.assertRegex(server.http, r"^http://127\.0\.0\.1:\d+$")

        # Sign-in answers, and refuses what the server did not mint.
        request = urllib.request.Request(
            server.http + "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=k",
            data=b'{"token":"forged","returnSecureToken":true}', headers={"Content-Type": "application/json"})
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(request, timeout=10)
        self.assertIn("INVALID_CUSTOM_TOKEN", refused.exception.read().decode())

        patient = self.tool(server, "patient", "create", "--name", "أحمد علي", "--phone", "07701234567",
                            "--governorate", "بغداد", "--address", "الكرادة")["patientId"]
        order = self.tool(server, "patient", "request", "--patient", patient, "--note", "باراسيتامول 500")
        order_id = order.get("orderId")
        self.assertTrue(order_id, order)
        self.assertEqual(server.stop(), 0)

        server = Serve(self.data)
        # The order written before the restart is there to be cancelled.
        self.tool(server, "patient", "cancel", "--order", order_id)
        done = subprocess.run([EXE, "patient", "cancel", "--order", "no-such-order", "--data", self.data,
                               "--url", server.functions], capture_output=True, text=True, timeout=60)
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
