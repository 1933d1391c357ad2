"""The real program at rest against the local cloud: once what the window shows stops moving, the
window draws no frames (a focused field's blinking cursor aside), so that a pharmacy's computer
that shows the dashboard all day is not kept busy by it. Checked after a burst of requests reaches
the dashboard's feed, after a burst of selections reaches the open list of selected orders, after
finished orders reach the open archive, and on every screen and dialog a pharmacist walks through,
from the welcome screen to the options."""
import concurrent.futures
import os
import unittest

import driver

GOVERNORATE = "بغداد"
STAGE = os.environ["VANTOR_STAGE"]
PICTURE = os.path.join(STAGE, "data", "vantor_assets", "assets", "welcome_medical_background.png")


def all_at_once(calls):
    """Runs the calls side by side, as patients act at the same moment (one after another, each
    through a process of its own, they would be seconds apart on a busy machine); gives their
    answers in order."""
    with concurrent.futures.ThreadPoolExecutor(len(calls)) as patients:
        return list(patients.map(lambda call: call(), calls))


# The contact state of an order's card (selected or archived) while the patient's contact is read.
CONTACT_LOADING = 0


def list_count(name):
    """A JavaScript expression for the number of rows of the visible list with this object name."""
    item = driver.Program.find_item(name)
    return f"({item} ? {item}.count : -1)"


def contacts_read(name):
    """A JavaScript expression that is true once no card made in the visible list with this object
    name is still reading its patient's contact (its card shows a moving bar meanwhile)."""
    return ("(function (list) { if (!list) return false; var rows = list.contentItem.children;"
            " for (var i = 0; i < rows.length; ++i)"
            f"  if (rows[i].item && rows[i].item.contactState === {CONTACT_LOADING}) return false;"
            f" return true }})({driver.Program.find_item(name)})")


class RestTest(driver.ProgramTest):
    def on_duty_with_a_patient(self, cloud, name, phone, delivery=False):
        """A pharmacy of the governorate on duty (delivering, if told), signed in on this test's
        device, and a patient there; gives the patient's id."""
        device = driver.new_device_id()
        self.pharmacy = cloud.call("registerAccount", {"role": "pharmacist", "profile": {
            "pharmacyName": name, "pharmacistName": "أحمد علي", "phone": phone, "governorate": GOVERNORATE,
            "detailedAddress": "شارع فلسطين", "latitude": 33.33, "longitude": 44.42, "hasDelivery": delivery,
            "accountCode": "Code-12345", "activeDeviceId": device, "privacyPolicyAccepted": True,
            "patientDataPledgeAccepted": True}})
        self.token = cloud.start_duty(self.pharmacy)
        self.sign_in_store(self.pharmacy, device)
        return cloud.tool("patient", "create", "--name", "زينب كاظم", "--phone", "07712345678",
                          "--governorate", GOVERNORATE, "--address", "الكرادة")["patientId"]

    def answered(self, cloud, patient, note):
        """A patient's request that the pharmacy answered; gives its id."""
        order = cloud.tool("patient", "request", "--patient", patient, "--note", note)["orderId"]
        cloud.call_as(self.token, "respondToOrderSecure",
                      {"orderId": order, "replyType": "يتوفر العلاج الكامل", "priority": 0})
        return order

    def select(self, cloud, order, delivery=False):
        """The patient selects the pharmacy for the order (with delivery, if told)."""
        cloud.tool("patient", "select", "--order", order, "--pharmacy", self.pharmacy["profileId"],
                   *(["--delivery"] if delivery else []))

    def open_from_dashboard(self, program, button, screen):
        program.wait_for_screen("pharmacistHomeScreen")
        program.click_still(button + "Body")
        program.wait_for_screen(screen)

    def assert_at_rest_after_a_burst(self, program, calls, list_name, rows, what, settle=2):
        """Runs the calls at once; once the list with this object name shows `rows` rows and its
        cards have read their patients' contacts, the window is at rest."""
        all_at_once(calls)
        program.wait_until(f"{list_count(list_name)} === {rows}")
        program.wait_until(contacts_read(list_name))
        self.assert_at_rest(program, what, settle=settle)

    def test_the_feed_draws_nothing_after_a_burst_of_requests(self):
        cloud = self.start_cloud()
        patient = self.on_duty_with_a_patient(cloud, "صيدلية الرافدين", "07701112233")
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_for("feedEmptyText")

        # Thirty requests at once, each arriving above the cards that came before it.
        requests = [lambda i=i: cloud.tool("patient", "request", "--patient", patient, "--note", f"دواء {i}")
                    for i in range(30)]
        self.assert_at_rest_after_a_burst(program, requests, "requestList", 30, "the feed after 30 requests",
                                          settle=5)
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def test_the_selected_orders_draw_nothing_after_a_burst_of_selections(self):
        cloud = self.start_cloud()
        patient = self.on_duty_with_a_patient(cloud, "صيدلية الشفاء", "07701234568")
        orders = [self.answered(cloud, patient, f"دواء {i}") for i in range(11)]
        first, later = orders[0], orders[1:]
        self.select(cloud, first)
        program = self.start()
        program.wait_value("pendingOrdersButton", "count", 1)
        self.open_from_dashboard(program, "pendingOrdersButton", "pendingOrdersScreen")
        program.wait_for("pendingOrderPatient_" + first)

        # Ten patients select the pharmacy at once: each order stands above the first one.
        selections = [lambda order=order: self.select(cloud, order) for order in later]
        self.assert_at_rest_after_a_burst(program, selections, "pendingOrdersList", 11,
                                          "the selected orders after 10 selections")
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def test_the_archive_draws_nothing_after_orders_arrive(self):
        cloud = self.start_cloud()
        patient = self.on_duty_with_a_patient(cloud, "صيدلية النور", "07701234567", delivery=True)
        counter = self.answered(cloud, patient, "أموكسيسيلين 500")
        couriers = [self.answered(cloud, patient, f"دواء {i}") for i in range(12)]
        self.select(cloud, counter)
        program = self.start()
        program.wait_value("pendingOrdersButton", "count", 1)
        self.open_from_dashboard(program, "pendingOrdersButton", "pendingOrdersScreen")

        # The first order dispensed at the counter, to the archive; the others, selected for
        # delivery, handed to the courier to wait for their patients (newest first, from the
        # top of the list down).
        program.click_still("orderMainButton_" + counter)
        program.wait_gone("pendingOrderCard_" + counter)
        for order in couriers:
            self.select(cloud, order, delivery=True)
        program.wait_until(list_count("pendingOrdersList") + " === 12")
        waiting = program.evaluate("qsTr('بانتظار تأكيد استلام المريض')")
        for order in reversed(couriers):
            program.click_still("orderMainButton_" + order)
            program.wait_for("orderMainButton_" + order, text=waiting)
        program.click_still("backButton")
        self.open_from_dashboard(program, "completedOrdersButton", "completedOrdersScreen")
        program.wait_for("completedOrderTitle_" + counter)
        self.assert_at_rest(program, "the archive")

        # The patients confirm their deliveries at once: each order arrives above the first one.
        confirmations = [lambda order=order: cloud.tool("patient", "confirm-delivery", "--order", order)
                         for order in couriers]
        self.assert_at_rest_after_a_burst(program, confirmations, "completedOrdersList", 13,
                                          "the archive after 12 orders arrived")
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def test_every_screen_draws_nothing_at_rest(self):
        """The screens and dialogs a pharmacist passes through, each once it shows at rest: the
        welcome screen, the registration form and the login dialog (their focused field's cursor
        blinks), then, signed in, the dashboard with an open request and its picture full screen,
        the selected orders, the archive and an order's details, both lists of consultations and a
        chat, the options and a dialog of theirs."""
        cloud = self.start_cloud()
        program = self.start()
        program.wait_for_screen("welcomeScreen")
        self.walk_at_rest(program, "the welcome screen", "welcomeScreen")
        program.click_still("pharmacistButton")
        program.wait_for_screen("pharmacistAuthScreen")
        self.walk_at_rest(program, "the registration form", "pharmacistAuthScreen")
        program.click_still("existingAccountButton")
        program.wait_for("loginSubmitButton")
        self.walk_at_rest(program, "the login dialog", "loginSubmitButton")
        code, output = program.close()
        self.assertEqual(code, 0, output)

        patient = self.on_duty_with_a_patient(cloud, "صيدلية الرافدين", "07701112233")
        request = cloud.tool("patient", "request", "--patient", patient, "--image", PICTURE)["orderId"]
        selected = self.answered(cloud, patient, "أموكسيسيلين 500")
        self.select(cloud, selected)
        consultation = cloud.tool("patient", "consult", "--patient", patient,
                                  "--question", "هل يمكن أخذ دواء الضغط مع المسكن؟")["consultationId"]
        program = self.start()
        program.wait_for_screen("pharmacistHomeScreen", timeout=60)
        program.wait_for("requestCard_" + request)
        program.wait_value("pendingOrdersButton", "count", 1)
        program.wait_value("consultationsButton", "count", 1)
        self.walk_at_rest(program, "the dashboard", "dashboardBody")
        program.click_still("requestCardTap_" + request)
        program.wait_images("prescriptionImage_" + request)
        self.walk_at_rest(program, "an open request with its picture", "prescriptionImage_" + request)
        program.click_still("prescriptionImage_" + request)
        program.wait_for_screen("prescriptionFullImage")
        program.wait_images("fullPrescriptionImage")
        self.walk_at_rest(program, "the picture full screen", "fullPrescriptionImage")
        program.click_still("backButton")

        self.open_from_dashboard(program, "pendingOrdersButton", "pendingOrdersScreen")
        program.wait_for("pendingOrderPatient_" + selected)
        self.walk_at_rest(program, "the selected orders", "pendingOrderCard_" + selected)
        # Dispensed, the last order leaves the list for its empty state.
        program.click_still("orderMainButton_" + selected)
        program.wait_for("pendingOrdersEmpty")
        program.click_still("backButton")
        self.open_from_dashboard(program, "completedOrdersButton", "completedOrdersScreen")
        program.wait_for("completedOrderTitle_" + selected)
        program.wait_until(contacts_read("completedOrdersList"))
        self.walk_at_rest(program, "the archive", "completedOrderCard_" + selected)
        program.click_still("completedOrderTap_" + selected)
        program.wait_for("completedOrderStatusLine")
        self.walk_at_rest(program, "an archived order's details", "closeDetailsButton")
        program.click_still("closeDetailsButton")
        program.wait_gone("closeDetailsButton")
        program.click_still("backButton")

        self.open_from_dashboard(program, "consultationsButton", "pharmacistConsultationsScreen")
        program.wait_for("accept_" + consultation)
        self.walk_at_rest(program, "the open consultations", "accept_" + consultation)
        program.click_still("ownTab")
        program.wait_for("ownNote")
        self.walk_at_rest(program, "the pharmacy's own consultations", "ownNote")
        program.click_still("availableTab")
        program.click_still("accept_" + consultation)
        program.wait_for_screen("consultationChatScreen")
        program.wait_for("messagesNote")
        self.walk_at_rest(program, "a chat", "messageField")
        program.click_still("backButton")
        program.wait_for_screen("pharmacistConsultationsScreen")
        program.click_still("backButton")

        self.open_options(program)
        program.wait_for("aboutTile")
        self.walk_at_rest(program, "the options", "aboutTile")
        program.click_still("aboutTile")
        program.wait_for("aboutText")
        self.walk_at_rest(program, "the about dialog", "aboutText")
        program.click_still("aboutClose")
        program.wait_gone("aboutText")
        code, output = program.close()
        self.assertEqual(code, 0, output)

    def walk_at_rest(self, program, what, shown):
        """The screen or dialog that shows `shown`, once it stands at rest, draws nothing (a short
        look: every transition of the program is over well within the second it is given)."""
        program.wait_settled(shown)
        self.assert_at_rest(program, what, settle=1, seconds=2)

if __name__ == "__main__":
    unittest.main(verbosity=2)
