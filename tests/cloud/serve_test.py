"""The `vantor-cloud` program as people run it: `serve` with sign-in, functions and the patient
tool reaching it, a clean stop, and a restart that keeps what was written."""
import json
import os
import signal
import socket
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request

EXE = os.environ["VANTOR_CLOUD_EXE"]


class Serve:
    def __init__(self, data, *extra):
        self.process = subprocess.Popen([EXE, "serve", "--port", "0", "--data", data, *extra],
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


    def test_a_damaged_data_folder_refuses_to_start(self):
        server = Serve(self.data)
        self.assertTrue(server.grpc)
        self.assertEqual(server.stop(), 0)
        database = os.path.join(self.data, "firestore.sqlite3")
        key = os.path.join(self.data, "keys", "signing_key.pem")
        saved = {path: open(path, "rb").read() for path in (database, key)}
        for name, damage, names in [
            ("database removed", lambda: os.remove(database), "firestore.sqlite3"),
            ("database emptied", lambda: open(database, "wb").close(), "firestore.sqlite3"),
            ("key removed", lambda: os.remove(key), "signing_key.pem"),
        ]:
            with self.subTest(name):
                for extra in ("-wal", "-shm"):
                    if os.path.exists(database + extra):
                        os.remove(database + extra)
                damage()
                done = subprocess.run([EXE, "serve", "--port", "0", "--data", self.data],
                                      capture_output=True, text=True, timeout=30)
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual(done.stdout, "")
                self.assertIn(names, done.stderr)
                for path, data in saved.items():
                    with open(path, "wb") as f:
                        f.write(data)
        # Restored, it starts again.
        server = Serve(self.data)
        self.assertTrue(server.grpc)
        self.assertEqual(server.stop(), 0)

    def test_stops_at_once_while_slow_clients_hang_on(self):
        server = Serve(self.data)
        host, port = server.http.rsplit(":", 1)
        slow = []
        for i in range(20):
            s = socket.create_connection(("127.0.0.1", int(port)))
            s.sendall(b"POST /vantor-local/me-central1/x HTTP/1.1\r\nHost" if i % 2 else b"P")
            slow.append(s)
        self.assertEqual(server.stop(), 0)
        for s in slow:
            s.close()

    def test_id_tokens_live_as_long_as_the_setting_says(self):
        server = Serve(self.data, "--id-token-ttl", "5")
        patient = self.tool(server, "patient", "create", "--name", "سارة", "--phone", "07701234567",
                            "--governorate", "بغداد", "--address", "الكرادة")
        self.assertTrue(patient["patientId"])
        # A custom token is minted by registering; its sign-in says how long the ID token lives.
        body = json.dumps({"data": {"role": "pharmacist", "profile": {
            "pharmacyName": "صيدلية المدى", "pharmacistName": "علي حسن", "phone": "07711112222",
            "governorate": "بغداد", "detailedAddress": "شارع فلسطين", "latitude": 33.3, "longitude": 44.4,
            "hasDelivery": False, "accountCode": "correct-horse-9", "activeDeviceId": "dev_" + "a" * 64,
            "privacyPolicyAccepted": True, "patientDataPledgeAccepted": True}}}).encode()
        answer = json.load(urllib.request.urlopen(urllib.request.Request(
            server.functions + "/registerAccount", data=body, headers={"Content-Type": "application/json"}),
            timeout=30))
        signed = json.load(urllib.request.urlopen(urllib.request.Request(
            server.http + "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=k",
            data=json.dumps({"token": answer["result"]["customToken"]}).encode(),
            headers={"Content-Type": "application/json"}), timeout=10))
        self.assertEqual(signed["expiresIn"], "5")
        self.assertEqual(server.stop(), 0)
        done = subprocess.run([EXE, "serve", "--id-token-ttl", "soon", "--data", self.data],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
