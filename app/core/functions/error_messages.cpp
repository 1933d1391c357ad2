/*
 * Reduces failures of different types to a lower-case, hyphenated code and an Arabic text for the
 * user. One path words a raw server answer from its code, message and details; the other words an
 * exception, finding its code by type or by searching its text. Both test special conditions
 * before they look the code up in a table, because a special condition often arrives under a
 * general code such as "failed-precondition". The yes-or-no tests on failures use the same code
 * and details helpers, so a change to those helpers also affects the wording.
 */
#include "core/functions/error_messages.h"

#include <QLatin1StringView>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace vantor {

namespace {

// Used for a server answer whose details name the conflict; accountInUseText() is its counterpart
// for exceptions. Like the other texts here, it is built on first use and stays for the life of
// the process, so the reference can be kept.
const QString& deviceConflictText() {
  static const QString text = QStringLiteral(
      "الحساب مفتوح حالياً على جهاز آخر. سجّل الخروج يدوياً من الجهاز المفتوح عليه الحساب أولاً، ثم أعد "
      "المحاولة من هذا الجهاز.");
  return text;
}

const QString& accountInUseText() {
  static const QString text = QStringLiteral(
      "هذا الحساب مستخدم حالياً على جهاز آخر. سجّل الخروج يدوياً من الجهاز المفتوح عليه الحساب أولاً، ثم "
      "أعد المحاولة من هذا الجهاز.");
  return text;
}

// One text for both reasons, "account-unavailable" and "account-suspended", and for the phrase
// "account unavailable" in a message.
const QString& suspensionText() {
  static const QString text = QStringLiteral(
      "تم إيقاف هذا الحساب من قبل الإدارة. لا يمكن تسجيل الدخول أو استخدام الخدمة حالياً. يرجى التواصل مع "
      "الإدارة لمعرفة السبب وإعادة التفعيل.");
  return text;
}

const QString& consentText() {
  static const QString text =
      QStringLiteral("يجب الموافقة على سياسة الخصوصية والتعهدات المطلوبة لإكمال التسجيل.");
  return text;
}

// Shown when registration worked but the sign-in after it did not, so that the user signs in
// instead of registering again.
const QString& accountCreatedText() {
  static const QString text = QStringLiteral(
      "تم إنشاء الحساب بنجاح، لكن تعذر تسجيل الدخول تلقائياً. استخدم خيار امتلك حساب سابق للدخول بالاسم "
      "والرمز اللذين سجلتهما.");
  return text;
}

// The fallback for server answers with no row of their own, and the "internal" row for screens.
const QString& serverFaultText() {
  static const QString text = QStringLiteral("حدث خلل مؤقت في الخادم. حاول مرة أخرى بعد قليل.");
  return text;
}

// The last resort of vantorErrorMessage(), when neither a code nor the failure itself offers a
// text.
const QString& unexpectedText() {
  static const QString text = QStringLiteral("حدث خطأ غير متوقع. حاول مرة أخرى.");
  return text;
}

const QString& unreachableText() {
  static const QString text = QStringLiteral("تعذر الاتصال بالخادم حالياً. تحقق من الإنترنت ثم أعد المحاولة.");
  return text;
}

struct CodeText {
  const char* code;
  QString text;
};

// Messages by code for the direct function transport.
const std::vector<CodeText>& transportCodeTexts() {
  // There is no row for "internal": _callableHttpErrorMessage() gives the server fault text for a
  // code it does not find here.
  static const std::vector<CodeText> table = {
      {"unauthenticated", QStringLiteral("اسم الصيدلية أو رمز الدخول غير صحيح.")},
      {"already-exists", QStringLiteral("يوجد حساب مسجل مسبقاً بهذه البيانات. استخدم خيار امتلك حساب سابق.")},
      {"resource-exhausted",
       QStringLiteral("توجد محاولات كثيرة خلال وقت قصير. انتظر قليلاً ثم أعد المحاولة.")},
      {"permission-denied",
       QStringLiteral("لا توجد صلاحية لإكمال العملية. تأكد من تسجيل الدخول ثم أعد المحاولة.")},
      {"invalid-argument", QStringLiteral("بعض البيانات المدخلة غير صحيحة أو غير مكتملة.")},
      {"deadline-exceeded", unreachableText()},
      {"unavailable", unreachableText()},
      {"not-found", QStringLiteral("لم يتم العثور على الحساب المطلوب.")},
      {"failed-precondition", QStringLiteral("لا يمكن إكمال العملية بالحالة الحالية للحساب.")},
  };
  return table;
}

// Messages by code for any failure that a screen shows.
const std::vector<CodeText>& screenCodeTexts() {
  static const std::vector<CodeText> table = [] {
    const QString sessionCheckFailed = QStringLiteral(
        "تعذر التحقق من جلسة الدخول على هذا الجهاز. تأكد من استخدام أحدث نسخة ومن اتصال الإنترنت ثم أعد "
        "المحاولة.");
    // Starts from a copy of the transport rows, so a row added there also reaches the screens. Two
    // rows are then reworded in place rather than appended, because findCodeText() returns the
    // first match and would never get to a second row with the same code.
    std::vector<CodeText> rows = transportCodeTexts();
    for (auto& row : rows) {
      if (QLatin1StringView(row.code) == QLatin1StringView("unauthenticated")) {
        row.text = QStringLiteral("اسم الحساب أو رمز الدخول غير صحيح.");
      } else if (QLatin1StringView(row.code) == QLatin1StringView("permission-denied")) {
        row.text = QStringLiteral("لا توجد صلاحية لإكمال هذه العملية. تأكد من تسجيل الدخول ثم أعد المحاولة.");
      }
    }
    rows.push_back({"internal", serverFaultText()});
    rows.push_back({"invalid-custom-token", sessionCheckFailed});
    rows.push_back({"invalid-credential", sessionCheckFailed});
    rows.push_back(
        {"network-request-failed",
         QStringLiteral("تعذر الاتصال بخدمة تسجيل الدخول. تحقق من اتصال الإنترنت ثم أعد المحاولة.")});
    rows.push_back(
        {"unauthorized-domain",
         QStringLiteral("عنوان الموقع غير مسموح لتسجيل الدخول حالياً. حدّث الصفحة أو حاول مرة أخرى.")});
    rows.push_back(
        {"too-many-requests",
         QStringLiteral("تم إيقاف محاولات الدخول مؤقتاً لحماية الحساب. انتظر قليلاً ثم أعد المحاولة.")});
    return rows;
  }();
  return table;
}

// The pointer leads into the table, so it stays valid only because both tables are static and
// never change. Null means that the code has no row, and the caller goes on to its own fallback.
const QString* findCodeText(const std::vector<CodeText>& table, const QString& code) {
  for (const auto& row : table) {
    if (code == QLatin1StringView(row.code)) return &row.text;
  }
  return nullptr;
}

// The order decides which code a text that names several of them gives.
constexpr std::array<const char*, 10> kScannedCodes = {
    "failed-precondition", "unauthenticated",   "already-exists", "resource-exhausted", "permission-denied",
    "invalid-argument",    "deadline-exceeded", "not-found",      "unavailable",        "internal"};

// Brings the two spellings of a code together: "PERMISSION_DENIED" becomes "permission-denied".
// Blanks are left alone, so "permission denied" does not turn into a code.
QString codeSpelling(const QString& text) { return text.toLower().replace(u'_', u'-'); }

// The details of a failure that can carry the server's details.
const std::optional<Json>* detailsOf(const std::exception& failure) {
  // The result points into the failure and must not outlive it. Null means a type without details;
  // an empty optional means that this failure came without any.
  if (const auto* vantor = dynamic_cast<const VantorClientException*>(&failure)) return &vantor->details();
  if (const auto* functions = dynamic_cast<const FunctionsClientError*>(&failure))
    return &functions->details();
  return nullptr;
}

bool isJsonString(const Json& value, const char* expected) {
  // The type is tested first because get_ref() throws on a value that is not a string.
  return value.is_string() && value.get_ref<const Json::string_t&>() == expected;
}

// The `reason` of details that are a JSON object, tested against the given words.
bool detailsReasonIs(const std::optional<Json>* details, std::initializer_list<const char*> reasons) {
  // Three cases end here: a failure type without details, details that are absent, and details
  // that are no JSON object. Only then is the search for a key meaningful.
  if (!details || !*details || !(*details)->is_object()) return false;
  const auto reason = (*details)->find("reason");
  if (reason == (*details)->end()) return false;
  return std::any_of(reasons.begin(), reasons.end(),
                     [&](const char* expected) { return isJsonString(*reason, expected); });
}

bool isJsonTrue(const Json& object, const char* key) {
  const auto it = object.find(key);
  // Only the JSON value true counts; the text "true" or the number 1 does not.
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool isCallableErrorCode(QStringView code) {
  return std::any_of(kCallableErrorCodes.begin(), kCallableErrorCodes.end(),
                     [&](const char* known) { return code == QLatin1StringView(known); });
}

QString jsonTextForm(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  // Other values become compact JSON, so the number 404 gives "404". The replace handler puts a
  // substitute character where a string is not valid UTF-8; by default dump() would throw there,
  // in the middle of reporting another failure.
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString _callableHttpErrorCode(const Json& status) {
  const QString code = codeSpelling(jsonTextForm(status).trimmed());
  // A status outside the known list, such as a number or free text, counts as "internal", so
  // callers get only codes from that list.
  return isCallableErrorCode(code) ? code : QStringLiteral("internal");
}

QString _callableHttpErrorMessage(const QString& code, const QString& serverMessage, const Json& details) {
  // Wraps the value the way the exceptions carry it, so that detailsReasonIs() serves both; JSON
  // null counts as no details.
  const std::optional<Json> present = details.is_null() ? std::nullopt : std::optional<Json>(details);
  // The details come before the message and the code. An answer "failed-precondition" with the
  // reason "device-conflict" gets the device text here, where the table would give the general one
  // about the account's state.
  if (detailsReasonIs(&present, {"device-conflict"})) return deviceConflictText();
  if (detailsReasonIs(&present, {"account-unavailable", "account-suspended"})) return suspensionText();
  const QString lowered = serverMessage.toLower();
  if (lowered.contains(QLatin1StringView("required consent"))) return consentText();
  if (lowered.contains(QLatin1StringView("account unavailable"))) return suspensionText();
  if (const QString* text = findCodeText(transportCodeTexts(), code)) return *text;
  return serverFaultText();
}

QString _normalizeFirebaseErrorCode(const QString& code) {
  // Lower case comes before the prefix test, so "Auth/User_Disabled" loses its prefix too and
  // gives "user-disabled".
  QString normalized = codeSpelling(code.trimmed());
  for (const char* prefix : {"auth/", "firebase-auth/", "firebase-functions/", "functions/"}) {
    const QLatin1StringView p(prefix);
    // Each prefix is tried once, in the order listed, on what the earlier ones left.
    if (normalized.startsWith(p)) normalized.remove(0, p.size());
  }
  return normalized;
}

// Prefers the code that the failure carries; the text is searched only for types that carry none.
QString _firebaseErrorCode(const std::exception& failure) {
  if (const auto* vantor = dynamic_cast<const VantorClientException*>(&failure)) {
    return _normalizeFirebaseErrorCode(vantor->code());
  }
  if (const auto* library = dynamic_cast<const BackendLibraryError*>(&failure)) {
    return _normalizeFirebaseErrorCode(library->code());
  }
  const QString text = codeSpelling(failureText(failure));
  // The first listed code found anywhere in the text wins, not the one that stands first in it:
  // "internal: unauthenticated" gives "unauthenticated".
  for (const char* code : kScannedCodes) {
    if (text.contains(QLatin1StringView(code))) return QString::fromLatin1(code);
  }
  // No row of the tables has this code, so a message lookup with it fails and the caller's next
  // fallback applies.
  return QStringLiteral("unknown");
}

bool isActiveDeviceConflict(const std::exception& failure) {
  if (const auto* vantor = dynamic_cast<const VantorClientException*>(&failure)) {
    if (vantor->code() == QLatin1StringView("device-conflict")) return true;
  }
  if (const auto* functions = dynamic_cast<const FunctionsClientError*>(&failure)) {
    if (detailsReasonIs(&functions->details(), {"device-conflict"})) return true;
  }
  // The phrases below count only together with this code, so another failure that happens to
  // mention a device is not taken for a conflict.
  if (_firebaseErrorCode(failure) != QLatin1StringView("failed-precondition")) return false;
  const QString text = failureText(failure).toLower();
  return text.contains(QLatin1StringView("active on another device")) ||
         text.contains(QLatin1StringView("device-conflict")) || text.contains(QStringLiteral("جهاز آخر"));
}

bool isAccountUnavailableError(const std::exception& failure) {
  if (detailsReasonIs(detailsOf(failure), {"account-unavailable", "account-suspended"})) return true;
  return failureText(failure).toLower().contains(QLatin1StringView("account unavailable"));
}

bool accountWasCreatedDespiteLoginFailure(const std::exception& failure) {
  const std::optional<Json>* details = detailsOf(failure);
  if (!details || !*details || !(*details)->is_object()) return false;
  // Both flags are needed: an account that exists but cannot sign in must not lead to the advice
  // to sign in.
  return isJsonTrue(**details, "accountCreated") && isJsonTrue(**details, "canSignIn");
}

// Tells a refused session from a passing fault: a failure that yields just "unavailable" or
// "deadline-exceeded" is no rejection. Sign-in failures have further codes of their own, which are
// compared as they stand, without removing a prefix.
bool isRejectedDeviceSessionError(const std::exception& failure) {
  const QString code = _firebaseErrorCode(failure);
  for (const char* rejected : {"unauthenticated", "permission-denied", "failed-precondition", "not-found"}) {
    if (code == QLatin1StringView(rejected)) return true;
  }
  if (const auto* auth = dynamic_cast<const AuthenticationError*>(&failure)) {
    for (const char* rejected :
         {"invalid-user-token", "user-token-expired", "user-disabled", "user-not-found"}) {
      if (auth->code() == QLatin1StringView(rejected)) return true;
    }
  }
  return false;
}

QString vantorErrorMessage(const std::exception& failure) {
  // Its message is returned as it stands, so none of the tests below apply to this type.
  if (const auto* vantor = dynamic_cast<const VantorClientException*>(&failure)) return vantor->message();
  QString t;
  if (const auto* functions = dynamic_cast<const FunctionsClientError*>(&failure)) {
    t = functions->optionalMessage().value_or(QString());
  } else {
    t = failureText(failure);
  }
  t = t.toLower();
  // Comes first because the account now exists; any later text would hide that from the user.
  if (accountWasCreatedDespiteLoginFailure(failure)) return accountCreatedText();
  if (isActiveDeviceConflict(failure)) return accountInUseText();
  if (t.contains(QLatin1StringView("required consent"))) return consentText();
  if (isAccountUnavailableError(failure)) return suspensionText();
  // The test above searched failureText(), while for a functions error t holds its own optional
  // message, so both texts are covered.
  if (t.contains(QLatin1StringView("account unavailable"))) return suspensionText();
  // The table goes before the failure's own text: a MessageFailure whose text contains "not-found"
  // is worded from the table, and its text is used only when no code is recognised.
  if (const QString* text = findCodeText(screenCodeTexts(), _firebaseErrorCode(failure))) return *text;
  if (const auto* message = dynamic_cast<const MessageFailure*>(&failure)) return message->text();
  return unexpectedText();
}

// This and the overloads below let a caller pass a stored exception. The lambda's parameter type
// selects the std::exception overload, so the rules stay in one place.
QString _firebaseErrorCode(const std::exception_ptr& failure) {
  return withFailure(failure, [](const std::exception& e) { return _firebaseErrorCode(e); });
}
bool isActiveDeviceConflict(const std::exception_ptr& failure) {
  return withFailure(failure, [](const std::exception& e) { return isActiveDeviceConflict(e); });
}
bool isAccountUnavailableError(const std::exception_ptr& failure) {
  return withFailure(failure, [](const std::exception& e) { return isAccountUnavailableError(e); });
}
bool accountWasCreatedDespiteLoginFailure(const std::exception_ptr& failure) {
  return withFailure(failure,
                     [](const std::exception& e) { return accountWasCreatedDespiteLoginFailure(e); });
}
bool isRejectedDeviceSessionError(const std::exception_ptr& failure) {
  return withFailure(failure, [](const std::exception& e) { return isRejectedDeviceSessionError(e); });
}
QString vantorErrorMessage(const std::exception_ptr& failure) {
  return withFailure(failure, [](const std::exception& e) { return vantorErrorMessage(e); });
}

}  // namespace vantor
