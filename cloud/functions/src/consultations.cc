// Consultations: accepting one, messages and images in its chat, ending it, and links to its
// images.
#include <iostream>

#include "service_impl.h"

namespace vantor::cloud::functions {

namespace {

std::string ConsultationPath(const std::string& id) { return std::string(kConsultations) + "/" + id; }

// The calls below all read their id through this. It becomes part of document paths and, for
// images, of object paths, so its form is checked before either is built.
std::string ReadConsultationId(const Args& a) {
  std::string id = a.Text("consultationId", 1, 128);
  if (!IsDocumentId(id)) InvalidArgument("`consultationId` is not an identifier.");
  return id;
}

// An absent consultation ends the call here, so callers can use the result without a test. With
// `txn` the read belongs to their transaction.
fsv1::Document LoadConsultation(const Store& store, const std::string& id, const std::string& txn = "") {
  auto doc = store.Get(ConsultationPath(id), txn);
  if (!doc) Fail("NOT_FOUND", "The consultation does not exist.");
  return *doc;
}

// The consultation is this pharmacy's and its chat is open.
void RequireOwnActive(const fsv1::Document& consultation, const std::string& uid) {
  // Ownership comes before status, so another pharmacy does not learn whether the chat is still
  // open.
  if (Str(consultation, "pharmacy_id") != uid)
    Fail("PERMISSION_DENIED", "This consultation belongs to another pharmacy.");
  if (Str(consultation, "status") != "accepted") Fail("FAILED_PRECONDITION", "The consultation has ended.");
}

}  // namespace

// Status is read and changed in one transaction. When two pharmacies accept at once, one gets the
// consultation and the other finds it no longer pending.
json FunctionsService::Impl::AcceptPharmacyConsultation(const Args& a, const CallerIdentity& c) {
  std::string id = ReadConsultationId(a);
  store.Transaction([&](const std::string& txn) {
    Pharmacy p = LoadCaller(c, txn);
    fsv1::Document doc = LoadConsultation(store, id, txn);
    if (Str(doc, "status") != "pending")
      Fail("FAILED_PRECONDITION", "The consultation was accepted by another pharmacy or closed.");
    // Trimmed on both sides, so stray spaces in a stored value do not keep a pharmacy out;
    // otherwise the texts must be equal.
    if (Trim(Str(doc, "patient_governorate")) != Trim(Str(p.profile, "pharmacy_governorate")))
      Fail("PERMISSION_DENIED", "The consultation is not from this pharmacy's governorate.");
    // `pharmacy_id` is what later calls check for ownership. The name is stored beside it as it
    // stands at acceptance.
    return std::vector<fsv1::Write>{store.Update(ConsultationPath(id))
                                        .Field("status", S("accepted"))
                                        .Field("pharmacy_id", S(p.uid))
                                        .Field("pharmacy_name", S(Str(p.profile, "pharmacy_name")))
                                        .ServerTime("accepted_at")
                                        .ServerTime("updated_at")};
  });
  return json{{"success", true}, {"consultationId", id}};
}

// A pharmacist's chat message (a text or an image) and the consultation's time stamps.
std::vector<fsv1::Write> FunctionsService::Impl::PharmacistMessage(const std::string& id, const std::string& message_id,
                                                                  const std::string& uid, const std::string& text,
                                                                  const std::string& image_path) {
  // Only builds the writes; the caller's transaction commits them, so a message and the new time
  // stamps appear together. A text message has an empty `image_path`, an image an empty `text`.
  return {store.Create(ConsultationPath(id) + "/messages/" + message_id)
              .Field("sender_role", S("pharmacist"))
              .Field("sender_id", S(uid))
              .Field("text", S(text))
              .Field("image_path", S(image_path))
              .ServerTime("created_at"),
          store.Update(ConsultationPath(id)).ServerTime("updated_at").ServerTime("last_message_at")};
}

json FunctionsService::Impl::SendPharmacyConsultationMessage(const Args& a, const CallerIdentity& c) {
  std::string id = ReadConsultationId(a);
  std::string text = a.Text("text", 1, 2000, true);
  // Chosen outside the transaction, because the result needs it after the commit.
  std::string message_id = RandomId(20);
  store.Transaction([&](const std::string& txn) {
    Pharmacy p = LoadCaller(c, txn);
    RequireOwnActive(LoadConsultation(store, id, txn), p.uid);
    return PharmacistMessage(id, message_id, p.uid, text, "");
  });
  return json{{"success", true}, {"messageId", message_id}};
}

// The object store is not part of the document transaction. The order is therefore check, upload,
// then check again while adding the message, with the upload undone if that fails.
json FunctionsService::Impl::SendPharmacyConsultationImage(const Args& a, const CallerIdentity& c) {
  std::string id = ReadConsultationId(a);
  auto [bytes, type] = ReadImage(a, kConsultationImageMaxBytes);
  {
    // An early check, so that a caller without access uploads nothing. It does not replace the one
    // in the transaction, since the chat may end during the upload.
    Pharmacy p = LoadCaller(c);
    RequireOwnActive(LoadConsultation(store, id), p.uid);
  }
  ObjectStore& files = Objects();
  std::string message_id = RandomId(20);
  // The link call relies on this layout: consultation c1 and message m1 give consultations/c1/m1
  // plus the type's extension.
  std::string path = "consultations/" + id + "/" + message_id + ExtensionFor(type);
  try {
    files.Put(path, bytes, type);
  } catch (const std::exception& e) {
    std::cerr << "vantor-cloud functions: storing a consultation image failed: " << e.what() << "\n";
    Fail("UNAVAILABLE", "The image could not be stored. Try again.");
  }
  // The object without its message would be an orphan: remove it when the message fails.
  try {
    store.Transaction([&](const std::string& txn) {
      Pharmacy p = LoadCaller(c, txn);
      RequireOwnActive(LoadConsultation(store, id, txn), p.uid);
      return PharmacistMessage(id, message_id, p.uid, "", path);
    });
  } catch (...) {
    // A failed removal is only logged, so the rethrow below still reports why the message failed.
    try {
      files.Remove(path);
    } catch (const std::exception& e) {
      std::cerr << "vantor-cloud functions: removing an unsent consultation image failed: " << e.what()
                << "\n";
    }
    throw;
  }
  return json{{"success", true}, {"messageId", message_id}, {"path", path}};
}

// Only an accepted consultation passes, so a second call fails and does not move `ended_at`.
json FunctionsService::Impl::EndPharmacyConsultation(const Args& a, const CallerIdentity& c) {
  std::string id = ReadConsultationId(a);
  store.Transaction([&](const std::string& txn) {
    Pharmacy p = LoadCaller(c, txn);
    RequireOwnActive(LoadConsultation(store, id, txn), p.uid);
    return std::vector<fsv1::Write>{store.Update(ConsultationPath(id))
                                        .Field("status", S("completed"))
                                        .Field("ended_by_role", S("pharmacist"))
                                        .ServerTime("ended_at")
                                        .ServerTime("updated_at")};
  });
  return json{{"success", true}};
}

json FunctionsService::Impl::EndPatientPharmacyConsultation(const Args& a, const CallerIdentity& c) {
  std::string id = ReadConsultationId(a);
  if (c.uid.empty()) Fail("UNAUTHENTICATED", "Sign in to call this function.");
  if (c.role != "patient") Fail("PERMISSION_DENIED", "Only the patient may end the consultation this way.");
  // A patient is known by the profile id when the identity carries one, otherwise by the uid.
  std::string patient = c.profile_id.empty() ? c.uid : c.profile_id;
  store.Transaction([&](const std::string& txn) {
    fsv1::Document doc = LoadConsultation(store, id, txn);
    if (Str(doc, "patient_id") != patient)
      Fail("PERMISSION_DENIED", "This consultation is another patient's.");
    std::string status = Str(doc, "status");
    auto w = store.Update(ConsultationPath(id));
    // A pending consultation is cancelled, without an end time or role; an accepted one is
    // completed, as when the pharmacist ends it. The status is read in the transaction, so a
    // cancellation cannot overwrite an acceptance made at the same moment.
    if (status == "pending") {
      w.Field("status", S("cancelled_by_patient"));
    } else if (status == "accepted") {
      w.Field("status", S("completed")).Field("ended_by_role", S("patient")).ServerTime("ended_at");
    } else {
      Fail("FAILED_PRECONDITION", "The consultation has ended.");
    }
    w.ServerTime("updated_at");
    return std::vector<fsv1::Write>{w};
  });
  return json{{"success", true}};
}

json FunctionsService::Impl::GetPharmacyConsultationImageAccessUrl(const Args& a, const CallerIdentity& c) {
  std::string id = ReadConsultationId(a);
  std::string path = a.Text("path", 1, 1024);
  // Finding the prefix at position 0 means that the path starts with it. The closing slash
  // matters: without it, consultation c1 would also match images of c12.
  if (!IsSafeObjectPath(path) || path.rfind("consultations/" + id + "/", 0) != 0)
    InvalidArgument("`path` is not an image of this consultation.");
  fsv1::Document doc = LoadConsultation(store, id);
  // A signed-in patient must own the consultation; any other caller must be the pharmacy that
  // holds it. The status is not asked for, so images stay reachable after the chat has ended.
  if (c.role == "patient" && !c.uid.empty()) {
    if (Str(doc, "patient_id") != (c.profile_id.empty() ? c.uid : c.profile_id))
      Fail("PERMISSION_DENIED", "This consultation is another patient's.");
  } else {
    Pharmacy p = LoadCaller(c);
    if (Str(doc, "pharmacy_id") != p.uid)
      Fail("PERMISSION_DENIED", "This consultation belongs to another pharmacy.");
  }
  // Fitting the prefix is not enough: an object whose message was never committed gets no link.
  if (store.Query(ConsultationPath(id), "messages", {{"image_path", S(path)}}).empty())
    Fail("NOT_FOUND", "No message of this consultation holds that image.");
  ObjectStore& files = Objects();
  // Taken before signing, so the time signing takes does not push the reported expiry past the
  // link's own.
  auto expires = Now() + opt.link_ttl;
  std::string url;
  try {
    url = files.SignedUrl(path, opt.link_ttl);
  } catch (const std::exception& e) {
    std::cerr << "vantor-cloud functions: signing a consultation image link failed: " << e.what() << "\n";
    Fail("UNAVAILABLE", "The image link could not be made. Try again.");
  }
  return json{{"url", url}, {"expiresAt", IsoUtc(expires)}};
}

}  // namespace vantor::cloud::functions
