// Consultations: accepting, messages and images, ending, image links.
#include "support.h"

namespace fntest {
namespace {

// Takes one pending consultation, c1, through accepting, chatting and ending, with three
// registered pharmacies as callers. Two of them share the governorate of c1 and the third does
// not, so a refusal for the wrong region can be told from one for not owning the chat. The state
// under test is the stored document, whose status goes from pending to accepted to completed. The
// tests for messages, images and ending therefore accept c1 first. They check the returned status
// codes as well as the stored documents and, for images, the object store.
class ConsultationsTest : public FunctionsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the registrations and the seeded document below rely on
    // the fixture.
    FunctionsTest::SetUp();
    me = Register("صيدلية الجادرية", "07701234567", "بغداد", 1);
    rival = Register("صيدلية الأعظمية", "07707654321", "بغداد", 2);
    far = Register("صيدلية العمارة", "07703333333", "ميسان", 3);
    // There is no pharmacy_id yet; accepting fills it in. The patient_id is what
    // Patient("patient-1") has to match in the tests below.
    Put("consultations/c1", {{"status", "pending"},
                             {"question", "هل يمكن أخذ الدواء مع الطعام؟"},
                             {"patient_governorate", "بغداد"},
                             {"patient_id", "patient-1"},
                             {"created_at", "2026-12-17T08:00:00.000"}});
  }
  // Returns the whole document, not just its status field, and reads it anew on each call. The
  // document must exist, as the result is dereferenced unchecked.
  json Status() { return ToJson(*Get("consultations/c1")); }
  // Patients are not registered here; the identity is built by hand, and its id is compared with
  // the patient_id of a consultation.
  CallerIdentity Patient(const std::string& id) { return CallerIdentity{id, "patient", id, "", "127.0.0.1"}; }

  Session me, rival, far;
};

TEST_F(ConsultationsTest, OnePharmacyOfTheGovernorateAcceptsAConsultation) {
  // Tried while c1 is still pending, so the governorate is the only reason to refuse. The status
  // is read again to show that the refusal changed nothing.
  EXPECT_STATUS(Call("acceptPharmacyConsultation", {{"consultationId", "c1"}}, far.caller),
                "PERMISSION_DENIED");
  EXPECT_EQ(Status()["status"], "pending");
  Ok("acceptPharmacyConsultation", {{"consultationId", "c1"}}, me.caller);
  json c = Status();
  EXPECT_EQ(c["status"], "accepted");
  EXPECT_EQ(c["pharmacy_id"], me.uid);
  EXPECT_TRUE(c.contains("updated_at"));
  // The rival is in the right governorate and would have been allowed a moment ago, so this
  // refusal comes from the earlier acceptance. The first pharmacy must stay the owner.
  EXPECT_STATUS(Call("acceptPharmacyConsultation", {{"consultationId", "c1"}}, rival.caller),
                "FAILED_PRECONDITION");
  EXPECT_EQ(Status()["pharmacy_id"], me.uid);
  EXPECT_STATUS(Call("acceptPharmacyConsultation", {{"consultationId", "missing"}}, me.caller), "NOT_FOUND");
  EXPECT_STATUS(Call("acceptPharmacyConsultation", {{"consultationId", ""}}, me.caller), "INVALID_ARGUMENT");
  // c1 is already accepted, yet the answer is UNAUTHENTICATED: the sign-in is checked before the
  // state of the consultation.
  EXPECT_STATUS(Call("acceptPharmacyConsultation", {{"consultationId", "c1"}}), "UNAUTHENTICATED");
}

TEST_F(ConsultationsTest, MessagesGoOnlyIntoTheOwnOpenChat) {
  Ok("acceptPharmacyConsultation", {{"consultationId", "c1"}}, me.caller);
  json r = Ok("sendPharmacyConsultationMessage",
              {{"consultationId", "c1"}, {"text", "  نعم، بعد الأكل.\nمع الماء  "}}, me.caller);
  auto msg = Get("consultations/c1/messages/" + r.value("messageId", ""));
  // If the reply had no messageId, the path above would end in a slash. Stopping here keeps the
  // empty result from being dereferenced.
  ASSERT_TRUE(msg);
  json m = ToJson(*msg);
  EXPECT_EQ(m["sender_role"], "pharmacist");
  // The two spaces at each end are trimmed, while the line break inside the text is kept.
  EXPECT_EQ(m["text"], "نعم، بعد الأكل.\nمع الماء");
  // A text message must carry the field as an empty string; a missing field would read as null and
  // fail.
  EXPECT_EQ(m["image_path"], "");
  EXPECT_TRUE(m.contains("created_at"));

  struct Case {
    const char* what;
    json data;
    CallerIdentity caller;
    const char* status;
  };
  // These rows need the chat to be open, so they run before it is ended. The 2001 letters are
  // ASCII, one byte each, so this row does not show whether the limit counts bytes or characters.
  const std::vector<Case> cases = {
      {"blank text", {{"consultationId", "c1"}, {"text", "   "}}, me.caller, "INVALID_ARGUMENT"},
      {"text of 2001 letters",
       {{"consultationId", "c1"}, {"text", std::string(2001, 't')}},
       me.caller,
       "INVALID_ARGUMENT"},
      {"text not a text", {{"consultationId", "c1"}, {"text", 12}}, me.caller, "INVALID_ARGUMENT"},
      {"another pharmacy", {{"consultationId", "c1"}, {"text", "hi"}}, rival.caller, "PERMISSION_DENIED"},
      {"no such consultation", {{"consultationId", "c9"}, {"text", "hi"}}, me.caller, "NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STATUS(Call("sendPharmacyConsultationMessage", c.data, c.caller), c.status);
  }
  // The same caller could send until now, so the ended chat is all that stands in the way of the
  // late message.
  Ok("endPharmacyConsultation", {{"consultationId", "c1"}}, me.caller);
  EXPECT_STATUS(
      Call("sendPharmacyConsultationMessage", {{"consultationId", "c1"}, {"text", "late"}}, me.caller),
      "FAILED_PRECONDITION");
}

TEST_F(ConsultationsTest, ImagesAreStoredWithTheirMessageAndLinkedOnlyForTheChat) {
  Ok("acceptPharmacyConsultation", {{"consultationId", "c1"}}, me.caller);
  // Exactly 7 MiB, 7340032 bytes, must pass. As Base64 that is 9786712 characters, so a limit on
  // the request body has to leave room for it.
  json r = Ok("sendPharmacyConsultationImage",
              {{"consultationId", "c1"},
               {"imageBase64", Base64(JpegBytes(7 * 1024 * 1024))},
               {"contentType", "image/jpeg"}},
              me.caller);
  std::string path = r.value("path", "");
  // With position 0, rfind only tests whether the path starts with the prefix.
  EXPECT_EQ(path.rfind("consultations/c1/", 0), 0u);
  EXPECT_TRUE(objects_->Exists(path));
  EXPECT_EQ(ToJson(*Get("consultations/c1/messages/" + r.value("messageId", "")))["image_path"], path);

  // Counted after the accepted upload. The three refused uploads below must leave the number
  // unchanged, so nothing may be stored before the checks are done.
  const size_t stored = objects_->objects.size();
  // One byte over the limit. Padded Base64 of 7340033 bytes has the same 9786712 characters as the
  // accepted image, so the size must be judged on the decoded bytes.
  EXPECT_STATUS(Call("sendPharmacyConsultationImage",
                     {{"consultationId", "c1"},
                      {"imageBase64", Base64(JpegBytes(7 * 1024 * 1024 + 1))},
                      {"contentType", "image/jpeg"}},
                     me.caller),
                "INVALID_ARGUMENT");
  // The declared type is an allowed one, but the content is not a JPEG, so the bytes themselves
  // have to be examined.
  EXPECT_STATUS(Call("sendPharmacyConsultationImage",
                     {{"consultationId", "c1"},
                      {"imageBase64", Base64("GIF89a-not-allowed")},
                      {"contentType", "image/jpeg"}},
                     me.caller),
                "INVALID_ARGUMENT");
  EXPECT_STATUS(
      Call("sendPharmacyConsultationImage",
           {{"consultationId", "c1"}, {"imageBase64", Base64(JpegBytes(64))}, {"contentType", "image/jpeg"}},
           rival.caller),
      "PERMISSION_DENIED");
  EXPECT_EQ(objects_->objects.size(), stored);

  json link =
      Ok("getPharmacyConsultationImageAccessUrl", {{"consultationId", "c1"}, {"path", path}}, me.caller);
  // The path must appear in the link unchanged, with its slashes not percent-encoded.
  EXPECT_NE(link.value("url", "").find(path), std::string::npos);
  EXPECT_TRUE(ParseIsoUtc(link.value("expiresAt", "")).has_value());
  // The patient of the consultation may see it too.
  EXPECT_TRUE(Call("getPharmacyConsultationImageAccessUrl", {{"consultationId", "c1"}, {"path", path}},
                   Patient("patient-1"))
                  .ok);

  Put("consultations/c2",
      {{"status", "accepted"}, {"pharmacy_id", rival.uid}, {"patient_governorate", "بغداد"}});
  struct Case {
    const char* what;
    json data;
    CallerIdentity caller;
    const char* status;
  };
  // The climbing path starts with the right prefix, so comparing prefixes alone would let it
  // through. The unknown image also has the right prefix but belongs to no message, hence
  // NOT_FOUND. The last three rows use the real path, which leaves the caller as the only cause.
  const std::vector<Case> cases = {
      {"path of another consultation",
       {{"consultationId", "c1"}, {"path", "consultations/c2/x.jpg"}},
       me.caller,
       "INVALID_ARGUMENT"},
      {"path climbing out",
       {{"consultationId", "c1"}, {"path", "consultations/c1/../../pharmacies/x.jpg"}},
       me.caller,
       "INVALID_ARGUMENT"},
      {"path of no message",
       {{"consultationId", "c1"}, {"path", "consultations/c1/unknown.jpg"}},
       me.caller,
       "NOT_FOUND"},
      {"another pharmacy", {{"consultationId", "c1"}, {"path", path}}, rival.caller, "PERMISSION_DENIED"},
      {"another patient",
       {{"consultationId", "c1"}, {"path", path}},
       Patient("patient-2"),
       "PERMISSION_DENIED"},
      {"no sign-in", {{"consultationId", "c1"}, {"path", path}}, CallerIdentity{}, "UNAUTHENTICATED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STATUS(Call("getPharmacyConsultationImageAccessUrl", c.data, c.caller), c.status);
  }
}

TEST_F(ConsultationsTest, EitherSideEndsTheChat) {
  Ok("acceptPharmacyConsultation", {{"consultationId", "c1"}}, me.caller);
  // Tried before the owner ends the chat; afterwards the completed status would be a second reason
  // to refuse.
  EXPECT_STATUS(Call("endPharmacyConsultation", {{"consultationId", "c1"}}, rival.caller),
                "PERMISSION_DENIED");
  Ok("endPharmacyConsultation", {{"consultationId", "c1"}}, me.caller);
  EXPECT_EQ(Status()["status"], "completed");
  EXPECT_EQ(Status()["ended_by_role"], "pharmacist");
  // An end happens once: repeating it is an error, not a silent success.
  EXPECT_STATUS(Call("endPharmacyConsultation", {{"consultationId", "c1"}}, me.caller),
                "FAILED_PRECONDITION");

  // The patient's own end: a pharmacy may not use it; the patient ends an accepted chat or
  // withdraws a pending question.
  Put("consultations/c2", {{"status", "accepted"},
                           {"pharmacy_id", me.uid},
                           {"patient_id", "patient-1"},
                           {"patient_governorate", "بغداد"}});
  Put("consultations/c3",
      {{"status", "pending"}, {"patient_id", "patient-1"}, {"patient_governorate", "بغداد"}});
  // This pharmacy owns c2, so it is refused for not being the patient, not for being a stranger to
  // the chat.
  EXPECT_STATUS(Call("endPatientPharmacyConsultation", {{"consultationId", "c2"}}, me.caller),
                "PERMISSION_DENIED");
  EXPECT_STATUS(Call("endPatientPharmacyConsultation", {{"consultationId", "c2"}}, Patient("patient-2")),
                "PERMISSION_DENIED");
  Ok("endPatientPharmacyConsultation", {{"consultationId", "c2"}}, Patient("patient-1"));
  json c2 = ToJson(*Get("consultations/c2"));
  EXPECT_EQ(c2["status"], "completed");
  EXPECT_EQ(c2["ended_by_role"], "patient");
  // c3 was never accepted and has no pharmacy, so the same call gives cancelled_by_patient where
  // c2 became completed.
  Ok("endPatientPharmacyConsultation", {{"consultationId", "c3"}}, Patient("patient-1"));
  EXPECT_EQ(ToJson(*Get("consultations/c3"))["status"], "cancelled_by_patient");
  // A withdrawn question is closed for good, even to the patient who asked it.
  EXPECT_STATUS(Call("endPatientPharmacyConsultation", {{"consultationId", "c3"}}, Patient("patient-1")),
                "FAILED_PRECONDITION");
}

}  // namespace
}  // namespace fntest
