"""Live lists that are not live say so, in the real program against the local cloud: with requests
in the dashboard's feed, then on the selected orders, in an open chat and on the consultations
list, the cloud is killed (kill -9, then served again on the same data) or stalled (SIGSTOP, then
SIGCONT). Each time the screen's notice shows within ten seconds, what it listed stays, and once
the stream is current again the notice goes and the list holds the same cards as before, none
lost and none twice. Killed in Arabic with the light theme and in Kurdish with the dark one;
stalled in Kurdish with the light theme and in Arabic with the dark one. The time each notice
took is printed. A device session that the administration ends reaches the dashboard within ten
seconds too.

With identity tokens that live 20 s, the dashboard's lists also come back after outages longer
than a token's life: the whole cloud killed or stalled, the sign-in and functions endpoint
resetting or refusing its connections while the database answers, and the database endpoint
refusing its connections while sign-in works. Once the cloud answers again, the notices go and a
new request shows within ten seconds; the time each took is printed."""
import json
import queue
import select
import socket
import struct
import threading
import time
import unittest

import driver

GOVERNORATE = "بغداد"
# What the notice appears within, and goes within once the cloud answers again.
NOTICE_WITHIN = 10
BACK_WITHIN = 10
# The identity tokens' life in the outages that outlast it, and how long those outages last:
# long enough for pauses between attempts that kept growing meanwhile to have outgrown the bound.
TOKEN_LIFE = 20
OUTAGE = TOKEN_LIFE + 40

# The identifiers of the visible items under the current page whose object name begins with a
# prefix, in the order of the item tree.
IDS = ("JSON.stringify((function ids(item, prefix) { let out = []; if (!item || !item.visible) return out; "
       "if (item.objectName && item.objectName.startsWith(prefix)) "
       "out.push(item.objectName.substring(prefix.length)); "
       "for (let i = 0; i < item.children.length; ++i) out = out.concat(ids(item.children[i], prefix)); "
       "return out })(stack.currentItem, %s))")


def free_ports(count):
    probes = [socket.socket() for _ in range(count)]
    try:
        for probe in probes:
            probe.bind(("127.0.0.1", 0))
        return tuple(probe.getsockname()[1] for probe in probes)
    finally:
        for probe in probes:
            probe.close()


class Relay:
    """A TCP relay on one of the program's fixed loopback ports, in front of one of the cloud's
    endpoints on another port, which a test can turn away: `reset()` resets every connection
    through it and each new one as it comes (a server that accepts and resets); `refuse()` resets
    them and stops listening (connections are refused); `serve()` lets connections through again.
    One thread moves the bytes of every connection."""

    def __init__(self, port, target):
        self.port, self.target = port, target
        self.commands = queue.Queue()
        self.wake, self.waker = socket.socketpair()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.serve()

    def serve(self):
        self._command("serve")

    def reset(self):
        self._command("reset")

    def refuse(self):
        self._command("refuse")

    def stop(self):
        if self.thread.is_alive():
            self._command("stop")
            self.thread.join(5)

    def _command(self, mode):
        done = threading.Event()
        self.commands.put((mode, done))
        self.waker.send(b"!")
        if not done.wait(5):
            raise RuntimeError(f"the relay on {self.port} did not {mode}")

    @staticmethod
    def _abort(sock):
        # Closed with a reset rather than an orderly end.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()

    def _run(self):
        listener, mode = None, "serve"
        peers, pending = {}, {}  # socket -> the other end of its link; bytes waiting for it
        while True:
            readable = [self.wake] + ([listener] if listener else []) + list(peers)
            writable = [sock for sock in peers if pending[sock]]
            ready, can_write, _ = select.select(readable, writable, [], 1.0)
            for sock in ready:
                if sock is self.wake:
                    self.wake.recv(64)
                    while not self.commands.empty():
                        mode, done = self.commands.get()
                        if mode != "serve":
                            for link in list(peers):
                                self._abort(link)
                            peers.clear()
                            pending.clear()
                        if mode in ("refuse", "stop") and listener:
                            listener.close()
                            listener = None
                        if mode in ("serve", "reset") and not listener:
                            listener = socket.socket()
                            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                            listener.bind(("127.0.0.1", self.port))
                            listener.listen(64)
                        done.set()
                        if mode == "stop":
                            return
                elif sock is listener:
                    client, _ = listener.accept()
                    if mode != "serve":
                        self._abort(client)
                        continue
                    try:
                        server = socket.create_connection(("127.0.0.1", self.target), timeout=5)
                    except OSError:
                        self._abort(client)
                        continue
                    for end in (client, server):
                        end.setblocking(False)
                        end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    peers[client], peers[server] = server, client
                    pending[client], pending[server] = b"", b""
                elif sock in peers:
                    try:
                        data = sock.recv(65536)
                    except (BlockingIOError, InterruptedError):
                        continue
                    except OSError:
                        data = b""
                    if data:
                        pending[peers[sock]] += data
                        continue
                    # One end is over: so is the link.
                    other = peers.pop(sock)
                    peers.pop(other, None)
                    for end in (sock, other):
                        pending.pop(end, None)
                        end.close()
            for sock in can_write:
                if sock not in peers:
                    continue
                try:
                    sent = sock.send(pending[sock])
                    pending[sock] = pending[sock][sent:]
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    pending[sock] = b""


class LiveTest(driver.ProgramTest):
    def setUp(self):
        super().setUp()
        self.timings = []

    def begin(self, **cloud):
        """The cloud (with Cloud's `cloud` options), a pharmacy on duty whose session the program
        finds at its start, and a patient."""
        self.cloud = self.start_cloud(**cloud)
        device = driver.new_device_id()
        registered = self.cloud.register_pharmacy("صيدلية النور", "07701234567", GOVERNORATE, device)
        self.pharmacist = registered["profileId"]
        self.token = self.cloud.start_duty(registered)
        self.sign_in_store(registered, device)
        self.patient = self.cloud.tool("patient", "create", "--name", "سارة أحمد", "--phone", "07901234567",
                                       "--governorate", GOVERNORATE, "--address", "الكرادة، زقاق 12")["patientId"]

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

    def dashboard_with_a_request(self):
        """The program on the dashboard in Arabic with the light theme, its feed showing a request;
        gives the program and the request."""
        self.update_store({"app_language": "ar", "app_theme_mode": "light"})
        request = self.request()
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_for("requestCard_" + request)
        return program, request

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
        self.come_back(how)
        back = time.monotonic()
        for notice in notices:
            program.wait_gone(notice, timeout=BACK_WITHIN)
        self.timings.append((shot, "gone once " + ("served again" if how == "killed" else "resumed"),
                             round(time.monotonic() - back, 1)))
        self.assertEqual(sorted(self.ids(program, prefix)), sorted(before))

    def run_flow(self, how, language, theme):
        tag = f"{how}-{language}-{theme}"
        self.begin()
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
        self.begin()
        program, _ = self.dashboard_with_a_request()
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

    # ---- outages that outlast the identity token ----

    def outage_flow(self, kind):
        """The dashboard lists a request; the cloud goes away as `kind` says for longer than an
        identity token lives, and answers again. Both of the dashboard's notices show while it is
        away and go once it is back, and a new request shows in the feed, each within BACK_WITHIN
        seconds."""
        ttl = ["--id-token-ttl", str(TOKEN_LIFE)]
        if kind in ("killed", "stalled"):
            self.begin(options=ttl)
            away, back = lambda: self.go_away(kind), lambda: self.come_back(kind)
        else:
            # The program reaches each endpoint through a relay on its own port.
            ports = free_ports(2)
            self.begin(ports=ports, options=ttl)
            relays = {"database": Relay(47080, ports[0]), "sign-in": Relay(47081, ports[1])}
            for relay in relays.values():
                self.addCleanup(relay.stop)
            endpoint, how = kind.split(" ")
            away, back = getattr(relays[endpoint], how), relays[endpoint].serve
        program, first = self.dashboard_with_a_request()

        went = time.monotonic()
        away()
        notices = ["feedDown", "indicatorsStale"]
        for notice in notices:
            program.wait_for(notice, timeout=OUTAGE)
            self.timings.append((kind, notice, round(time.monotonic() - went, 1)))
        time.sleep(max(0.0, OUTAGE - (time.monotonic() - went)))
        for notice in notices:
            self.assertTrue(program.command("find " + notice)["found"], f"{notice} went while away")
        self.assertEqual(self.ids(program, "requestCard_"), [first])

        back()
        answering = time.monotonic()
        for notice in notices:
            program.wait_gone(notice, timeout=max(0.2, BACK_WITHIN - (time.monotonic() - answering)))
        self.timings.append((kind, "notices gone once answering", round(time.monotonic() - answering, 1)))
        newer = self.request()
        posted = time.monotonic()
        program.wait_for("requestCard_" + newer, timeout=BACK_WITHIN)
        self.timings.append((kind, "a new request shown", round(time.monotonic() - posted, 1)))

        for shot, notice, seconds in self.timings:
            print(f"{shot}: {notice} after {seconds} s", flush=True)
        returncode, _ = program.close()
        self.assertEqual(returncode, 0)

    def test_killed_past_the_token_life(self):
        self.outage_flow("killed")

    def test_stalled_past_the_token_life(self):
        self.outage_flow("stalled")

    def test_sign_in_resetting_past_the_token_life(self):
        self.outage_flow("sign-in reset")

    def test_sign_in_refusing_past_the_token_life(self):
        self.outage_flow("sign-in refuse")

    def test_database_refusing_past_the_token_life(self):
        self.outage_flow("database refuse")


if __name__ == "__main__":
    unittest.main()
