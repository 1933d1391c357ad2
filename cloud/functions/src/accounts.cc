// Accounts and device sessions: registration, identity check, login with the account code,
// session restore and logout, push devices, duty state, phone and account-code changes.
#include <iostream>

#include "service_impl.h"

namespace vantor::cloud::functions {

namespace {

// Restore gives this same text for a wrong device, a wrong secret and a session that changed
// during the call, so the caller cannot tell which one it was.
const std::string kSessionEnded = "This device's session has ended. Log in again.";
// After too many failures the account is locked for everyone, its owner too, for a while.
constexpr const char* kTooManyLogins =
    "Too many failed attempts for this account or from this address. Wait 15 minutes, then try again.";
// One text for an unknown name and for a wrong code, so the answer does not show which of the two
// failed.
const std::string kBadLogin = "Invalid account name or account code.";

// Registration, identity check, login and logout call this first, so a wrong role fails before a
// counter is charged or a document is read.
void RequirePharmacistRole(const Args& a) {
  if (a.Text("role", 1, 32) != "pharmacist") InvalidArgument("`role` must be \"pharmacist\".");
}

// An account and its profile share one id. The account holds the hashes, identity keys and device
// state; the profile holds the pharmacy's details and its duty flag.
std::string AccountPath(const std::string& uid) { return std::string(kAccounts) + "/" + uid; }
std::string ProfilePath(const std::string& uid) { return std::string(kProfiles) + "/" + uid; }

// The phone as entered, checked as the registration form checks it.
std::pair<std::string, std::string> ReadPhone(const Args& a, const char* key) {
  // Two forms are returned: the phone as typed, which goes into the profile, and the normalized
  // one, which is the key of its identity document.
  std::string phone = a.Text(key, 6, 30);
  std::string normalized = NormalizePhoneIdentity(phone);
  // The 6 to 30 above bounds what was typed. This bounds the key, so an entry that is long enough
  // but normalizes to fewer than 7 characters is refused.
  if (normalized.size() < 7 || normalized.size() > 15)
    InvalidArgument(std::string("`") + key + "` must hold 7 to 15 digits.");
  return {phone, normalized};
}

// The profile that owns an identity key, or empty.
std::string IdentityOwner(const Store& store, const std::string& doc, const std::string& txn = "") {
  // Empty means that nobody holds the key. With `txn` the read belongs to the caller's
  // transaction, which the phone change needs; the other lookups run outside one.
  auto d = store.Get(doc, txn);
  return d ? Str(*d, "profile_id") : std::string();
}

// The call names the signed-in account itself.
void RequireSelf(const std::string& uid, const CallerIdentity& c) {
  // This test must come first: with an empty id on both sides, the comparison below would pass.
  if (c.uid.empty()) Fail("UNAUTHENTICATED", "Sign in to call this function.");
  if (uid != c.uid) Fail("PERMISSION_DENIED", "This is not the signed-in account.");
}

}  // namespace

// Tries the current key first and the older one only when that finds no owner, so an account still
// stored under its older key can log in and is reported as existing. A name that normalizes to
// nothing has no owner.
std::string FunctionsService::Impl::NameOwner(const std::string& pharmacy_name) const {
  const std::string key = NormalizeIdentityText(pharmacy_name);
  if (key.empty()) return {};
  std::string owner = IdentityOwner(store, IdentityDoc("name", key));
  if (owner.empty()) {
    const std::string legacy = LegacyIdentityText(pharmacy_name);
    if (!legacy.empty()) owner = IdentityOwner(store, IdentityDoc("name", legacy));
  }
  return owner;
}

// Gives accounts stored under an older name key the current one. It can run again: accounts whose
// `name_key` already matches are skipped, so only the remaining ones are tried.
void FunctionsService::Impl::MigrateIdentityKeys() {
  for (const auto& account : store.Query("", kAccounts, {})) {
    const std::string uid = DocId(account);
    auto profile = store.Get(ProfilePath(uid));
    if (!profile) continue;
    const std::string key = NormalizeIdentityText(Str(*profile, "pharmacy_name"));
    if (key.empty() || key == Str(account, "name_key")) continue;
    // The older key's identity stays; the new one is added unless another account holds it.
    bool taken = false;
    // Both writes go in one commit, so `name_key` changes only together with the identity it
    // refers to. A name that is already taken leaves the account as it was, without a log line;
    // other failures are logged and the loop goes on.
    if (store.CommitPlain(
            {store.Create(IdentityDoc("name", key)).Field("kind", S("name")).Field("profile_id", S(uid)),
             store.Update(AccountPath(uid)).Field("name_key", S(key))},
            &taken) ||
        taken)
      continue;
    std::cerr << "vantor-cloud functions: the identity of account " << uid << " could not be updated\n";
  }
}

// Validates all input before the costly hashing, then creates the two identities, the profile and
// the account in one commit. The identities are keyed by name and phone, so creating them is what
// keeps both unique, even when two registrations run at once. The sign-in token is minted only
// once the account exists.
json FunctionsService::Impl::RegisterAccount(const Args& a, const CallerIdentity& c) {
  RequirePharmacistRole(a);
  // Each registration makes an account: limit how many one address may make.
  if (!c.peer.empty() &&
      !limiter.Acquire("register:" + c.peer, opt.max_registrations_per_peer, opt.registration_window, Now()))
    Fail("RESOURCE_EXHAUSTED", "Too many registrations from this address. Wait a while, then try again.");
  Args p(a.Object("profile"));
  std::string pharmacy_name = p.Text("pharmacyName", 2, 120);
  std::string pharmacist_name = p.Text("pharmacistName", 2, 120);
  // Invisible characters make a name look like another one.
  if (HasFormatCharacters(pharmacy_name)) InvalidArgument("`pharmacyName` holds invisible characters.");
  if (HasFormatCharacters(pharmacist_name)) InvalidArgument("`pharmacistName` holds invisible characters.");
  auto [phone, phone_key] = ReadPhone(p, "phone");
  std::string governorate = p.Text("governorate", 1, 40);
  if (!IsGovernorate(governorate)) InvalidArgument("`governorate` is not one of the governorates.");
  std::string address = p.Text("detailedAddress", 3, 300);
  double latitude = p.Number("latitude", -90, 90);
  double longitude = p.Number("longitude", -180, 180);
  bool has_delivery = p.Bool("hasDelivery");
  // The code change asks for the same minimum of 9. Login accepts shorter input and lets it fail
  // as a wrong code.
  std::string code = p.Text("accountCode", 9, 128);
  std::string device = p.Text("activeDeviceId", 1, 80);
  if (!IsDeviceId(device)) InvalidArgument("`activeDeviceId` is not a device identifier.");
  // Both times are optional and kept as the client's own text. `created_at` in the profile is the
  // server's time and does not depend on them.
  std::string consent_at = p.Has("consentAcceptedAt") ? p.Text("consentAcceptedAt", 0, 64) : "";
  std::string created_at = p.Has("createdAt") ? p.Text("createdAt", 0, 64) : "";
  // Only the JSON value true counts as consent; the string "true" or the number 1 is refused. The
  // type is tested first because get<bool> throws on other types.
  const auto& privacy = p.Get("privacyPolicyAccepted");
  const auto& pledge = p.Get("patientDataPledgeAccepted");
  if (!(privacy.is_boolean() && privacy.get<bool>() && pledge.is_boolean() && pledge.get<bool>()))
    Fail("FAILED_PRECONDITION",
         "Required consent was not given: accept the privacy policy and the patient-data pledge.");
  // A name can pass the length check and still normalize to nothing. All such names would share
  // one empty key, so they are refused.
  std::string name_key = NormalizeIdentityText(pharmacy_name);
  if (name_key.empty()) InvalidArgument("`pharmacyName` must hold letters or digits.");
  // An account stored before the look-alike folding may be known by its older key only.
  if (!IdentityOwner(store, IdentityDoc("name", LegacyIdentityText(pharmacy_name))).empty())
    Fail("ALREADY_EXISTS", "An account with this pharmacy name or phone number already exists.");

  // Only the hashes of the code and the secret are stored. The plain secret leaves once, in the
  // result, and the client needs it for its next restore.
  std::string code_hash = Hash(code);
  std::string secret = NewSessionSecret();
  std::string secret_hash = Hash(secret);
  std::string uid = RandomId(28);

  std::vector<fsv1::Write> writes;
  // Create, not Set: an identity that already exists must make the commit fail instead of passing
  // to the new account.
  writes.push_back(
      store.Create(IdentityDoc("name", name_key)).Field("kind", S("name")).Field("profile_id", S(uid)));
  writes.push_back(
      store.Create(IdentityDoc("phone", phone_key)).Field("kind", S("phone")).Field("profile_id", S(uid)));
  // A new pharmacy starts active and off duty. Both consent flags can be written as true because
  // the code gets here only after both were given.
  writes.push_back(store.Create(ProfilePath(uid))
                       .Field("pharmacist_uid", S(uid))
                       .Field("role", S("pharmacist"))
                       .Field("pharmacy_name", S(pharmacy_name))
                       .Field("pharmacist_name", S(pharmacist_name))
                       .Field("pharmacist_phone", S(phone))
                       .Field("pharmacy_governorate", S(governorate))
                       .Field("pharmacy_address", S(address))
                       .Field("latitude", D(latitude))
                       .Field("longitude", D(longitude))
                       .Field("has_delivery", B(has_delivery))
                       .Field("delivery_details", S(""))
                       .Field("pharmacy_image_url", S(""))
                       .Field("pharmacy_image_path", S(""))
                       .Field("account_status", S("active"))
                       .Field("is_active", B(true))
                       .Field("is_on_duty", B(false))
                       .Field("privacy_policy_accepted", B(true))
                       .Field("patient_data_pledge_accepted", B(true))
                       .Field("consent_accepted_at", S(consent_at))
                       .Field("client_created_at", S(created_at))
                       .ServerTime("created_at")
                       .ServerTime("updated_at"));
  // The phone key is kept so that a later phone change knows which identity to delete. The two
  // maps start empty and are filled per device id by later calls.
  writes.push_back(store.Create(AccountPath(uid))
                       .Field("pharmacist_uid", S(uid))
                       .Field("account_code_hash", S(code_hash))
                       .Field("name_key", S(name_key))
                       .Field("phone_key", S(phone_key))
                       .Field("active_device_id", S(device))
                       .Field("session_secret_hash", S(secret_hash))
                       .Field("device_duty", MapValue({}))
                       .Field("push_tokens", MapValue({}))
                       .ServerTime("created_at")
                       .ServerTime("session_started_at"));
  // `taken` tells a name or phone that is in use, which the user can correct, from a storage
  // failure, which is reported as an internal error.
  bool taken = false;
  if (!store.CommitPlain(writes, &taken)) {
    if (taken) Fail("ALREADY_EXISTS", "An account with this pharmacy name or phone number already exists.");
    Internal();
  }

  std::string token;
  // The account is already committed, so a failed mint must not look like a failed registration. A
  // client that registered again would get ALREADY_EXISTS; the details tell it to log in instead.
  try {
    token = Mint(uid, device);
  } catch (const std::exception& e) {
    std::cerr << "vantor-cloud functions: registerAccount: the account exists but no sign-in token: "
              << e.what() << "\n";
    Fail("INTERNAL", "The account was created, but signing in failed. Log in with the account name and code.",
         json{{"reason", "sign-in-failed"}, {"accountCreated", true}, {"canSignIn", true}});
  }
  return SessionResult(uid, token, secret);
}

// Says whether the name or the phone is in use, but not which of them matched. Both may be empty,
// and an empty key matches nothing. The other two texts are only checked for length.
json FunctionsService::Impl::CheckExistingIdentity(const Args& a, const CallerIdentity& c) {
  RequirePharmacistRole(a);
  Args p(a.Object("profile"));
  std::string pharmacy_name = p.Text("pharmacyName", 0, 300);
  std::string phone = p.Text("phone", 0, 300);
  (void)p.Text("pharmacistName", 0, 300);
  (void)p.Text("detailedAddress", 0, 300);
  // The answer tells whether an account exists: limit how often one address may ask.
  std::string peer_key = "identity:" + c.peer;
  // Unlike a login attempt, this count is not given back: a call that passes the limit counts
  // whether or not an account is found.
  CheckRate(peer_key, opt.max_identity_checks_per_peer);
  limiter.Record(peer_key, Now());

  std::string owner = NameOwner(pharmacy_name);
  std::string phone_key = NormalizePhoneIdentity(phone);
  // The phone is looked up only when the name has no owner. If the two belong to different
  // accounts, the name's owner decides `suspended`.
  if (owner.empty() && !phone_key.empty()) owner = IdentityOwner(store, IdentityDoc("phone", phone_key));
  if (owner.empty()) return json{{"exists", false}, {"suspended", false}};
  auto profile = store.Get(ProfilePath(owner));
  // An identity whose profile is missing is reported as suspended, because login would refuse that
  // account too.
  bool suspended = !profile || IsSuspended(*profile);
  return json{{"exists", true}, {"suspended", suspended}};
}

// Charges the counters, verifies the code, checks the profile, claims the device in a transaction
// and mints the token last. Each login stores a new secret hash, so a secret from an earlier login
// no longer restores.
json FunctionsService::Impl::LoginWithAccountCode(const Args& a, const CallerIdentity& c) {
  RequirePharmacistRole(a);
  std::string name = a.Text("name", 0, 120);
  std::string code = a.Text("accountCode", 0, 128);
  std::string device = a.Text("deviceId", 1, 80);
  if (!IsDeviceId(device)) InvalidArgument("`deviceId` is not a device identifier.");
  std::string name_key = NormalizeIdentityText(name);
  // Keyed by the normalized name and not by the account id, so unknown names are limited too, and
  // spellings that normalize alike share one count.
  std::string account_key = "login:" + name_key;
  std::string peer_key = "login-peer:" + c.peer;
  // Each attempt counts before the code is verified (which takes a while), so that attempts
  // made at the same time cannot all pass the limit; a good one gives its count back.
  TakeAttempt(account_key, opt.max_login_failures_per_account, kTooManyLogins);
  // When the address has reached its limit, the account's count is given back, so an address that
  // is already blocked does not use up the account's attempts.
  try {
    TakeAttempt(peer_key, opt.max_login_failures_per_peer, kTooManyLogins);
  } catch (const FnError&) {
    limiter.Release(account_key);
    throw;
  }

  std::string uid = NameOwner(name);
  std::optional<fsv1::Document> account;
  if (!uid.empty()) account = store.Get(AccountPath(uid));
  // Verify against a stand-in hash when nothing matches, so an unknown name costs the same.
  bool ok = Verify(account ? Str(*account, "account_code_hash") : dummy_hash, code) && account.has_value();
  // Both counts stay charged here; this is the failure they are meant to count.
  if (!ok) Fail("UNAUTHENTICATED", kBadLogin);
  // The account's earlier failures are cleared, but the address gets back only this one attempt.
  // One good login therefore does not wipe that address's failures on other names.
  limiter.Reset(account_key);
  limiter.Release(peer_key);

  // Both refusals share a status and a text; `reason` tells a missing profile from a suspended
  // one. The counts are already given back, since the code was right.
  auto profile = store.Get(ProfilePath(uid));
  if (!profile) Fail("PERMISSION_DENIED", "Account unavailable.", json{{"reason", "account-unavailable"}});
  if (IsSuspended(*profile))
    Fail("PERMISSION_DENIED", "Account unavailable.", json{{"reason", "account-suspended"}});

  // Hashed before the transaction starts, to keep slow work out of it.
  std::string secret = NewSessionSecret();
  std::string secret_hash = Hash(secret);
  store.Transaction([&](const std::string& txn) {
    // Read again under the transaction, because another device may have claimed the account while
    // the code was being verified.
    auto acc = store.Get(AccountPath(uid), txn);
    if (!acc) Fail("PERMISSION_DENIED", "Account unavailable.", json{{"reason", "account-unavailable"}});
    std::string active = Str(*acc, "active_device_id");
    // Empty means that no device holds the session. The holder itself may log in again without
    // logging out, for instance after losing its secret; a different device is refused until the
    // first one logs out.
    if (!active.empty() && !SameText(active, device))
      Fail("FAILED_PRECONDITION", "This account is active on another device. Log out there first.",
           json{{"reason", "device-conflict"}});
    return std::vector<fsv1::Write>{store.Update(AccountPath(uid))
                                        .Field("active_device_id", S(device))
                                        .Field("session_secret_hash", S(secret_hash))
                                        .ServerTime("session_started_at")};
  });
  // The session is already committed. If minting fails, the same device can log in again because
  // its id matches, though its earlier secret no longer restores.
  const std::string token = MintOrUnavailable(uid, device, "loginWithAccountCode");
  return SessionResult(uid, token, secret);
}

// Trades a session secret for a sign-in token and a new secret, without the account code. The
// secret is verified outside the transaction, which then swaps the verified hash for the next one.
json FunctionsService::Impl::RestoreDeviceSession(const Args& a, const CallerIdentity& c) {
  std::string role = a.Text("role", 1, 32);
  if (role == "patient") Fail("NOT_FOUND", "No device session exists for this profile.");
  if (role != "pharmacist") InvalidArgument("`role` must be \"pharmacist\" or \"patient\".");
  std::string uid = a.Text("profileId", 1, 128);
  std::string device = a.Text("deviceId", 1, 80);
  std::string secret = a.Text("sessionSecret", 1, 256);
  // Text bounds only the length. The id becomes part of a document path, so its form is checked
  // before it is used.
  if (!IsDocumentId(uid)) InvalidArgument("`profileId` is not an identifier.");
  if (!IsDeviceId(device)) InvalidArgument("`deviceId` is not a device identifier.");
  // Per account and device: guesses from elsewhere cannot lock the pharmacy's own device out
  // (the per-address limit caps those).
  std::string account_key = "restore:" + uid + ":" + device;
  // The same key as in login, so failed logins and failed restores from one address add up to one
  // limit.
  std::string peer_key = "login-peer:" + c.peer;
  // Counted before the secret is verified, as logins are; a good one gives its count back.
  TakeAttempt(account_key, opt.max_login_failures_per_account, kTooManyLogins);
  try {
    TakeAttempt(peer_key, opt.max_login_failures_per_peer, kTooManyLogins);
  } catch (const FnError&) {
    limiter.Release(account_key);
    throw;
  }
  auto fail = [&](const char* status, const std::string& message, json details = nullptr) {
    Fail(status, message, std::move(details));
  };

  auto account = store.Get(AccountPath(uid));
  if (!account) {
    (void)Verify(dummy_hash, secret);
    // An unknown account costs one verification like a known one, but has its own status here.
    // Both counts stay charged.
    fail("NOT_FOUND", "No device session exists for this profile.");
  }
  // Kept for the transaction below: finding the same hash there proves that the secret verified
  // here is still the current one.
  std::string verified_hash = Str(*account, "session_secret_hash");
  bool device_ok = SameText(Str(*account, "active_device_id"), device);
  bool secret_ok =
      Verify(verified_hash.empty() ? dummy_hash : verified_hash, secret) && !verified_hash.empty();
  if (!device_ok || !secret_ok) fail("UNAUTHENTICATED", kSessionEnded);
  auto profile = store.Get(ProfilePath(uid));
  if (!profile) Fail("NOT_FOUND", "Account unavailable.", json{{"reason", "account-unavailable"}});
  if (IsSuspended(*profile))
    Fail("PERMISSION_DENIED", "Account unavailable.", json{{"reason", "account-suspended"}});
  // Given back only after the profile proved usable too, so restores of a suspended account keep
  // counting.
  limiter.Reset(account_key);
  limiter.Release(peer_key);

  // The sign-in token first: when none can be made, the secret stays as it was and the device
  // can try again.
  const std::string token = MintOrUnavailable(uid, device, "restoreDeviceSession");
  // The secret is single-use: the same secret cannot restore twice, even at the same time.
  std::string next = NewSessionSecret();
  std::string next_hash = Hash(next);
  // Two calls with the same secret can both verify above. The first to commit replaces the hash,
  // so the other finds a different one and fails. A login or logout in between ends this restore
  // in the same way.
  store.Transaction([&](const std::string& txn) {
    auto acc = store.Get(AccountPath(uid), txn);
    if (!acc || !SameText(Str(*acc, "session_secret_hash"), verified_hash) ||
        !SameText(Str(*acc, "active_device_id"), device))
      Fail("UNAUTHENTICATED", kSessionEnded);
    return std::vector<fsv1::Write>{store.Update(AccountPath(uid))
                                        .Field("session_secret_hash", S(next_hash))
                                        .ServerTime("session_rotated_at")};
  });
  // The client must keep `next` in place of the secret it sent, which no longer works.
  return SessionResult(uid, token, next);
}

// Ends the session in one transaction: device, secret, duty and push token go together. The caller
// must be signed in to this account and from this very device.
json FunctionsService::Impl::LogoutDeviceSession(const Args& a, const CallerIdentity& c) {
  RequirePharmacistRole(a);
  std::string uid = a.Text("profileId", 1, 128);
  std::string device = a.Text("deviceId", 1, 80);
  if (!IsDeviceId(device)) InvalidArgument("`deviceId` is not a device identifier.");
  if (c.uid.empty()) Fail("UNAUTHENTICATED", "Sign in to call this function.");
  if (c.role != "pharmacist" || c.uid != uid) Fail("PERMISSION_DENIED", "This is not the signed-in account.");
  if (!SameText(c.device_id, device)) Fail("PERMISSION_DENIED", "A device can end only its own session.");

  store.Transaction([&](const std::string& txn) {
    std::vector<fsv1::Write> writes;
    auto acc = store.Get(AccountPath(uid), txn);
    // Ending a session that is no longer this device's changes nothing (and is no failure).
    if (!acc || !SameText(Str(*acc, "active_device_id"), device)) return writes;
    // An empty device lets the next login come from anywhere, and an empty hash makes restores
    // fail. The duty entry stays as false, while the push entry is removed.
    writes.push_back(store.Update(AccountPath(uid))
                         .Field("active_device_id", S(""))
                         .Field("session_secret_hash", S(""))
                         .Field("device_duty." + device, B(false))
                         .Remove("push_tokens." + device)
                         .ServerTime("session_ended_at"));
    // An account without a profile can still log out. Where there is one, the pharmacy goes off
    // duty in the same commit that ends the session.
    if (store.Get(ProfilePath(uid), txn))
      writes.push_back(store.Update(ProfilePath(uid)).Field("is_on_duty", B(false)).ServerTime("updated_at"));
    return writes;
  });
  // The stored session has ended by now, so a failed revocation is logged and the call still
  // succeeds. It also runs when the transaction had nothing to write, and is skipped when `tokens`
  // is null.
  if (tokens) {
    try {
      tokens->RevokeRefreshTokens(uid);
    } catch (const std::exception& e) {
      std::cerr << "vantor-cloud functions: logout: revoking refresh tokens failed: " << e.what() << "\n";
    }
  }
  return json{{"success", true}};
}

json FunctionsService::Impl::RegisterPharmacistPushDevice(const Args& a, const CallerIdentity& c) {
  std::string device = a.Text("deviceId", 1, 80);
  if (!IsDeviceId(device)) InvalidArgument("`deviceId` is not a device identifier.");
  std::string token = a.Text("token", 1, 4096);
  store.Transaction([&](const std::string& txn) {
    Pharmacy p = LoadCaller(c, txn);
    if (!SameText(device, c.device_id)) Fail("PERMISSION_DENIED", "A device can register only itself.");
    // The dotted paths touch only this device's entry: for device d1 they write
    // push_tokens.d1.token and push_tokens.d1.updated_at. Registering again replaces the earlier
    // token.
    return std::vector<fsv1::Write>{store.Update(AccountPath(p.uid))
                                        .Field("push_tokens." + device + ".token", S(token))
                                        .ServerTime("push_tokens." + device + ".updated_at")};
  });
  return json{{"success", true}};
}

// Reports two flags from two documents: this device's entry in the account and the pharmacy's flag
// in the profile.
json FunctionsService::Impl::GetPharmacistDeviceDutyStatus(const Args&, const CallerIdentity& c) {
  Pharmacy p = LoadCaller(c);
  bool device_on = false;
  // A missing map, a missing entry or a value of another type all read as off duty.
  if (const Value* duty = Field(p.account, "device_duty");
      duty && duty->value_type_case() == Value::kMapValue) {
    auto it = duty->map_value().fields().find(c.device_id);
    device_on = it != duty->map_value().fields().end() &&
                it->second.value_type_case() == Value::kBooleanValue && it->second.boolean_value();
  }
  return json{{"success", true},
              {"deviceIsOnDuty", device_on},
              {"pharmacyIsOnDuty", IsTrue(p.profile, "is_on_duty")},
              {"deviceId", c.device_id}};
}

// Both flags are written in one transaction, so neither can change without the other. A foreign
// `profileId` is refused before anything is read.
json FunctionsService::Impl::SetPharmacistDeviceDutyStatus(const Args& a, const CallerIdentity& c) {
  std::string uid = a.Text("profileId", 1, 128);
  bool on = a.Bool("isOnDuty");
  RequireSelf(uid, c);
  store.Transaction([&](const std::string& txn) {
    Pharmacy p = LoadCaller(c, txn);
    // One device holds the session, so the pharmacy is on duty exactly when that device is.
    return std::vector<fsv1::Write>{
        store.Update(AccountPath(p.uid)).Field("device_duty." + c.device_id, B(on)),
        store.Update(ProfilePath(p.uid)).Field("is_on_duty", B(on)).ServerTime("duty_updated_at")};
  });
  return json{{"success", true}, {"deviceIsOnDuty", on}, {"pharmacyIsOnDuty", on}};
}

// Moves the phone's identity to the new key in the same transaction that changes the profile, so
// the number shown and the number reserved stay together.
json FunctionsService::Impl::UpdatePharmacistPhone(const Args& a, const CallerIdentity& c) {
  std::string uid = a.Text("profileId", 1, 128);
  auto [phone, phone_key] = ReadPhone(a, "newPhone");
  RequireSelf(uid, c);
  store.Transaction([&](const std::string& txn) {
    Pharmacy p = LoadCaller(c, txn);
    std::vector<fsv1::Write> writes;
    std::string old_key = Str(p.account, "phone_key");
    // The same number typed differently gives the same key; then only the text in the profile
    // changes. Without this test the Set and the Delete below would name one document, and the
    // account would lose its identity.
    if (old_key != phone_key) {
      std::string owner = IdentityOwner(store, IdentityDoc("phone", phone_key), txn);
      if (!owner.empty() && owner != p.uid)
        Fail("ALREADY_EXISTS", "This phone number is used by another account.");
      // Set, not Create, because the key may already exist with this account as its owner. Another
      // owner was ruled out just above, in the same transaction.
      writes.push_back(
          store.Set(IdentityDoc("phone", phone_key)).Field("kind", S("phone")).Field("profile_id", S(p.uid)));
      if (!old_key.empty()) writes.push_back(store.Delete(IdentityDoc("phone", old_key)));
      writes.push_back(store.Update(AccountPath(p.uid)).Field("phone_key", S(phone_key)));
    }
    writes.push_back(
        store.Update(ProfilePath(p.uid)).Field("pharmacist_phone", S(phone)).ServerTime("updated_at"));
    return writes;
  });
  return json{{"success", true}, {"phone", phone}};
}

// Verifying and hashing stay outside the transaction, which then checks that the hash they were
// based on is still stored. The device's session is left as it is.
json FunctionsService::Impl::UpdatePharmacistAccountCode(const Args& a, const CallerIdentity& c) {
  std::string uid = a.Text("profileId", 1, 128);
  std::string code = a.Text("newAccountCode", 9, 128);
  RequireSelf(uid, c);
  Pharmacy p = LoadCaller(c);
  std::string old_hash = Str(p.account, "account_code_hash");
  if (Verify(old_hash, code))
    Fail("ALREADY_EXISTS", "The new account code must differ from the current one.");
  std::string next_hash = Hash(code);
  store.Transaction([&](const std::string& txn) {
    Pharmacy now = LoadCaller(c, txn);
    // Two changes at once can both start from the same old hash. The later one finds a different
    // hash here and is aborted instead of overwriting the first.
    if (!SameText(Str(now.account, "account_code_hash"), old_hash))
      Fail("ABORTED", "The account code changed meanwhile. Try again.");
    return std::vector<fsv1::Write>{store.Update(AccountPath(now.uid))
                                        .Field("account_code_hash", S(next_hash))
                                        .ServerTime("account_code_updated_at")};
  });
  return json{{"success", true}};
}

}  // namespace vantor::cloud::functions
