// Error codes, the Arabic messages and the tests on failures, over every kind of failure.

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/functions/error_messages.h"
#include "qstring_printer.h"

namespace vantor {
namespace {

// The texts, written out here on their own so that a slip on either side shows.
const QString kDeviceConflictA = QStringLiteral(
    "الحساب مفتوح حالياً على جهاز آخر. سجّل الخروج يدوياً من الجهاز المفتوح عليه الحساب أولاً، ثم أعد "
    "المحاولة من هذا الجهاز.");
// Expected from vantorErrorMessage for a device conflict, while kDeviceConflictA is the wording of
// _callableHttpErrorMessage for the same situation. The two differ in their opening words and must
// not be merged.
const QString kAccountInUse = QStringLiteral(
    "هذا الحساب مستخدم حالياً على جهاز آخر. سجّل الخروج يدوياً من الجهاز المفتوح عليه الحساب أولاً، ثم أعد "
    "المحاولة من هذا الجهاز.");
const QString kSuspended = QStringLiteral(
    "تم إيقاف هذا الحساب من قبل الإدارة. لا يمكن تسجيل الدخول أو استخدام الخدمة حالياً. يرجى التواصل مع "
    "الإدارة لمعرفة السبب وإعادة التفعيل.");
const QString kConsent = QStringLiteral("يجب الموافقة على سياسة الخصوصية والتعهدات المطلوبة لإكمال التسجيل.");
const QString kCreated = QStringLiteral(
    "تم إنشاء الحساب بنجاح، لكن تعذر تسجيل الدخول تلقائياً. استخدم خيار امتلك حساب سابق للدخول بالاسم "
    "والرمز اللذين سجلتهما.");
const QString kServerFault = QStringLiteral("حدث خلل مؤقت في الخادم. حاول مرة أخرى بعد قليل.");
const QString kUnexpected = QStringLiteral("حدث خطأ غير متوقع. حاول مرة أخرى.");
const QString kUnreachable = QStringLiteral("تعذر الاتصال بالخادم حالياً. تحقق من الإنترنت ثم أعد المحاولة.");
// The two functions also word a refused sign-in differently: _callableHttpErrorMessage speaks of
// the pharmacy's name, and vantorErrorMessage gives kWrongAccountCode, which speaks of the
// account's.
const QString kWrongPharmacyCode = QStringLiteral("اسم الصيدلية أو رمز الدخول غير صحيح.");
const QString kWrongAccountCode = QStringLiteral("اسم الحساب أو رمز الدخول غير صحيح.");
const QString kExists = QStringLiteral("يوجد حساب مسجل مسبقاً بهذه البيانات. استخدم خيار امتلك حساب سابق.");
const QString kTooMany = QStringLiteral("توجد محاولات كثيرة خلال وقت قصير. انتظر قليلاً ثم أعد المحاولة.");
const QString kNoPermissionA =
    QStringLiteral("لا توجد صلاحية لإكمال العملية. تأكد من تسجيل الدخول ثم أعد المحاولة.");
// Differs from kNoPermissionA by a single word. This one belongs to vantorErrorMessage, the other
// to _callableHttpErrorMessage.
const QString kNoPermission =
    QStringLiteral("لا توجد صلاحية لإكمال هذه العملية. تأكد من تسجيل الدخول ثم أعد المحاولة.");
const QString kBadInput = QStringLiteral("بعض البيانات المدخلة غير صحيحة أو غير مكتملة.");
const QString kNotFound = QStringLiteral("لم يتم العثور على الحساب المطلوب.");
const QString kWrongState = QStringLiteral("لا يمكن إكمال العملية بالحالة الحالية للحساب.");
const QString kSessionCheck = QStringLiteral(
    "تعذر التحقق من جلسة الدخول على هذا الجهاز. تأكد من استخدام أحدث نسخة ومن اتصال الإنترنت ثم أعد "
    "المحاولة.");
const QString kLoginService =
    QStringLiteral("تعذر الاتصال بخدمة تسجيل الدخول. تحقق من اتصال الإنترنت ثم أعد المحاولة.");
const QString kDomain =
    QStringLiteral("عنوان الموقع غير مسموح لتسجيل الدخول حالياً. حدّث الصفحة أو حاول مرة أخرى.");
const QString kPaused =
    QStringLiteral("تم إيقاف محاولات الدخول مؤقتاً لحماية الحساب. انتظر قليلاً ثم أعد المحاولة.");

QString q(const char* text) { return QString::fromUtf8(text); }
Json j(const char* text) { return Json::parse(text); }

// The helpers from here on wrap each kind of failure in an exception_ptr, the form in which the
// tested functions take it. A null `details` means that the failure has none, which is not the
// same as details holding JSON null.
std::exception_ptr vantorFailure(const char* code, const char* message = "", const char* details = nullptr) {
  return std::make_exception_ptr(
      VantorClientException(q(code), q(message), details ? std::optional<Json>(j(details)) : std::nullopt));
}
std::exception_ptr plain(const char* text) { return std::make_exception_ptr(PlainError(q(text))); }
std::exception_ptr messageFailure(const char* text) {
  return std::make_exception_ptr(MessageFailure(q(text)));
}
// The default message "failed" contains none of the words the tests look for, so the outcome of
// such a row rests on the code alone.
std::exception_ptr auth(const char* code, const char* message = "failed") {
  return std::make_exception_ptr(AuthenticationError(q(code), q(message)));
}
std::exception_ptr library(const char* code, const char* message = "failed") {
  return std::make_exception_ptr(BackendLibraryError(q(code), q(message)));
}
// Here the message can be absent too: nullptr gives no message, whereas "" would give an empty
// one.
std::exception_ptr functions(const char* code, const char* message, const char* details = nullptr) {
  return std::make_exception_ptr(
      FunctionsClientError(q(code), message ? std::optional<QString>(q(message)) : std::nullopt,
                           details ? std::optional<Json>(j(details)) : std::nullopt));
}

// The code is trimmed and lower-cased, its underscores become hyphens, and each known prefix is
// then tried once in a fixed order. " FIREBASE_AUTH/User_Disabled " becomes
// "firebase-auth/user-disabled" and then "user-disabled". "auth/firebase-auth/user-not-found"
// loses both prefixes because "auth/" is tried first; "functions/auth/x" keeps "auth/", whose turn
// has passed once "functions/" is gone.
TEST(NormalizeFirebaseErrorCode, BareCodeFromAnySpelling) {
  const std::pair<const char*, const char*> cases[] = {
      {" FIREBASE_AUTH/User_Disabled ", "user-disabled"},
      {"auth/firebase-auth/user-not-found", "user-not-found"},
      {"firebase-functions/functions/not-found", "not-found"},
      {"functions/auth/x", "auth/x"},  // one pass, prefixes in their order
      {"Already_Exists", "already-exists"},
      {"auth/", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(_normalizeFirebaseErrorCode(q(input)), q(expected)) << input;
}

// The status is normalised before it is looked up, so "Already_Exists" is found. Whatever is not a
// known status text ends as "internal": a code outside the list such as OUT_OF_RANGE, the
// application's own "device-conflict", an empty text, JSON null or a number.
TEST(CallableHttpErrorCode, KnownCodesOnlyElseInternal) {
  const std::pair<Json, const char*> cases[] = {
      {"NOT_FOUND", "not-found"},
      {"  unavailable\t", "unavailable"},
      {"Already_Exists", "already-exists"},
      {"ABORTED", "aborted"},
      {"OUT_OF_RANGE", "internal"},
      {"device-conflict", "internal"},
      {"", "internal"},
      {Json(), "internal"},
      {404, "internal"},
  };
  for (const auto& [status, expected] : cases)
    EXPECT_EQ(_callableHttpErrorCode(status), q(expected)) << status.dump();
}

// The reason in the details is looked at first, then the server's message, then the code. In the
// first row a conflict reason beats the consent words, and in the second a suspension reason does;
// when the message holds both phrases, consent beats suspension. The phrases match in any letter
// case.
TEST(CallableHttpErrorMessage, FirstMatchingRuleWins) {
  struct Case {
    const char* code;
    const char* serverMessage;
    Json details;
    QString expected;
  };
  // The rows with an empty message and no usable reason show what each code gives by itself. A
  // reason counts only as a text inside an object: a bare string or an array is passed over and
  // "not-found" decides. "device-conflict" as a code, without the reason, is just another unlisted
  // code and gives the server fault text.
  const Case cases[] = {
      {"failed-precondition", "required consent", j(R"({"reason":"device-conflict"})"), kDeviceConflictA},
      {"not-found", "required consent", j(R"({"reason":"account-unavailable"})"), kSuspended},
      {"permission-denied", "", j(R"({"reason":"account-suspended"})"), kSuspended},
      {"unauthenticated", "Please give REQUIRED CONSENT; account unavailable", Json(), kConsent},
      {"unauthenticated", "This Account Unavailable", Json(), kSuspended},
      {"not-found", "", j(R"("device-conflict")"), kNotFound},  // details that are no object say nothing
      {"not-found", "", j(R"({"reason":["device-conflict"]})"), kNotFound},
      {"unauthenticated", "", Json(), kWrongPharmacyCode},
      {"already-exists", "", Json(), kExists},
      {"resource-exhausted", "", Json(), kTooMany},
      {"permission-denied", "", Json(), kNoPermissionA},
      {"invalid-argument", "", Json(), kBadInput},
      {"deadline-exceeded", "", Json(), kUnreachable},
      {"unavailable", "", Json(), kUnreachable},
      {"not-found", "", Json(), kNotFound},
      {"failed-precondition", "", Json(), kWrongState},
      {"aborted", "", Json(), kServerFault},
      {"internal", "", Json(), kServerFault},
      {"device-conflict", "", Json(), kServerFault},
  };
  for (const Case& c : cases) {
    // The code, message and details are printed together because the rows have no names and many
    // share a code.
    EXPECT_EQ(_callableHttpErrorMessage(q(c.code), q(c.serverMessage), c.details), c.expected)
        << c.code << " / " << c.serverMessage << " / " << c.details.dump();
  }
}

// A failure with a code of its own gives that code, normalised; for others the text is searched
// for listed codes. "callable-internal: not-found" contains two of them and gives "not-found", so
// the place in the list decides, not the place in the text. A code that is not listed, such as
// out-of-range, gives "unknown", as do a thrown int and an empty exception_ptr.
TEST(FirebaseErrorCode, FromTheCodeOrTheFirstListedWordInTheText) {
  const std::pair<std::exception_ptr, const char*> cases[] = {
      {vantorFailure("Functions/NOT_FOUND"), "not-found"},
      {vantorFailure("duty-status-not-confirmed"), "duty-status-not-confirmed"},
      {functions("already-exists", "taken"), "already-exists"},
      {auth("auth/user-token-expired"), "user-token-expired"},
      {library("PERMISSION_DENIED"), "permission-denied"},
      {plain("callable-internal: not-found"), "not-found"},  // the list's order wins
      {plain("callable-deadline-exceeded: request timed out"), "deadline-exceeded"},
      {plain("callable-unavailable: invalid server response"), "unavailable"},
      {plain("FAILED_PRECONDITION and UNAUTHENTICATED"), "failed-precondition"},
      {plain("callable-out-of-range: m"), "unknown"},
      {plain("استجابة الخادم غير صالحة."), "unknown"},
      {std::make_exception_ptr(std::runtime_error("Connection refused")), "unknown"},
      {std::make_exception_ptr(42), "unknown"},
      {std::exception_ptr(), "unknown"},
  };
  for (const auto& [failure, expected] : cases)
    EXPECT_EQ(_firebaseErrorCode(failure), q(expected)) << expected;
}

struct PredicateCase {
  const char* name;
  std::exception_ptr failure;
  // The expected results of the four checks, in the order in which the test below makes them. The
  // rows fill these flags by position, so a change of order here would silently swap their
  // meaning.
  bool conflict, unavailable, createdDespiteLogin, rejectedSession;
};

// The four checks are independent, and one failure can satisfy several: a suspension with
// "permission-denied" is both an unavailable account and a rejected session. Each row lists all
// four results, so a check that becomes too broad fails on rows meant for another.
TEST(FailureTests, EachKindOfFailure) {
  // Conflict words in plain text count only together with a failed precondition; with
  // "callable-internal" the same words mean nothing. An account counts as created only if both
  // flags are JSON true, not the text "true". Codes such as "permission-denied" or "not-found"
  // reject the session from several kinds of failure, but "user-token-expired" does so only from
  // an authentication error, and the authentication codes must be spelt exactly: "USER_DISABLED"
  // is not recognised.
  const PredicateCase cases[] = {
      {"device-conflict exception", vantorFailure("device-conflict"), true, false, false, false},
      // The exception's own message is never read, only its code and details.
      {"precondition exception naming another device", vantorFailure("failed-precondition", "جهاز آخر"),
       false, false, false, true},
      {"functions client, conflict in details",
       functions("failed-precondition", "x", R"({"reason":"device-conflict"})"), true, false, false, true},
      {"plain precondition, English words",
       plain("callable-failed-precondition: Account ACTIVE on another device"), true, false, false, true},
      {"plain precondition, Arabic words", plain("callable-failed-precondition: الحساب مفتوح على جهاز آخر"),
       true, false, false, true},
      {"plain precondition, code in text", plain("callable-failed-precondition: device-conflict"), true,
       false, false, true},
      {"conflict words with another code", plain("callable-internal: active on another device"), false, false,
       false, false},
      {"suspension in details", vantorFailure("permission-denied", "m", R"({"reason":"account-suspended"})"),
       false, true, false, true},
      {"unavailability in functions details",
       functions("not-found", nullptr, R"({"reason":"account-unavailable"})"), false, true, false, true},
      {"suspension in plain text", plain("callable-permission-denied: Account Unavailable"), false, true,
       false, true},
      {"suspension only in the exception's message", vantorFailure("internal", "account unavailable"), false,
       false, false, false},
      {"created but not signed in",
       vantorFailure("internal", "m", R"({"accountCreated":true,"canSignIn":true})"), false, false, true,
       false},
      {"created, functions client",
       functions("internal", nullptr, R"({"accountCreated":true,"canSignIn":true})"), false, false, true,
       false},
      {"created, cannot sign in",
       vantorFailure("internal", "m", R"({"accountCreated":true,"canSignIn":false})"), false, false, false,
       false},
      {"created as text", vantorFailure("internal", "m", R"({"accountCreated":"true","canSignIn":true})"),
       false, false, false, false},
      {"created words in plain text", plain("accountCreated canSignIn true"), false, false, false, false},
      {"time-out of the screens' transport", vantorFailure("deadline-exceeded"), false, false, false, false},
      {"expired token", auth("user-token-expired"), false, false, false, true},
      {"disabled user", auth("user-disabled"), false, false, false, true},
      {"invalid token", auth("invalid-user-token"), false, false, false, true},
      {"unknown user", auth("user-not-found"), false, false, false, true},
      {"authentication code spelt otherwise", auth("USER_DISABLED"), false, false, false, false},
      {"refused by the database", library("permission-denied"), false, false, false, true},
      {"document missing", library("not-found"), false, false, false, true},
      {"token words outside authentication", library("user-token-expired"), false, false, false, false},
      {"unauthenticated call", plain("callable-unauthenticated: "), false, false, false, true},
      {"message failure", messageFailure("أدخل اسم الصيدلية"), false, false, false, false},
      {"not a std::exception", std::make_exception_ptr(7), false, false, false, false},
  };
  for (const PredicateCase& c : cases) {
    // Adds the row's name to a failure of any of the four checks, which print no name themselves.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isActiveDeviceConflict(c.failure), c.conflict);
    EXPECT_EQ(isAccountUnavailableError(c.failure), c.unavailable);
    EXPECT_EQ(accountWasCreatedDespiteLoginFailure(c.failure), c.createdDespiteLogin);
    EXPECT_EQ(isRejectedDeviceSessionError(c.failure), c.rejectedSession);
  }
}

// The rows fix which rule wins when several fit. The client exception's own message comes before
// everything, even with conflict details. Otherwise a created account beats a conflict, consent
// beats suspension, and these special cases beat the general text for the code.
TEST(VantorErrorMessage, EveryKindOfFailure) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    QString expected;
  };
  // A message failure is shown as it stands unless its text names a listed code: "not-found here"
  // gives the text for not-found instead. "aborted" ends as the unexpected error here, though
  // _callableHttpErrorMessage gives the server fault text for it. With "invalid server response"
  // the code decides, so "internal" gives a server fault and "unavailable" an unreachable server.
  const Case cases[] = {
      {"exception: its message unchanged", vantorFailure("not-found", "رسالة جاهزة"), q("رسالة جاهزة")},
      {"exception with conflict details",
       vantorFailure("device-conflict", "x", R"({"reason":"device-conflict"})"), q("x")},
      {"created before conflict",
       functions("failed-precondition", "device-conflict",
                 R"({"accountCreated":true,"canSignIn":true,"reason":"device-conflict"})"),
       kCreated},
      {"conflict from details", functions("failed-precondition", "x", R"({"reason":"device-conflict"})"),
       kAccountInUse},
      {"conflict from plain words", plain("callable-failed-precondition: active on another device"),
       kAccountInUse},
      {"consent before suspension", plain("callable-invalid-argument: Required Consent; account unavailable"),
       kConsent},
      {"consent in functions message", functions("invalid-argument", "REQUIRED CONSENT missing"), kConsent},
      {"functions code is not its message", functions("internal", "fine", nullptr), kServerFault},
      {"suspension from details", functions("internal", nullptr, R"({"reason":"account-suspended"})"),
       kSuspended},
      {"suspension from plain words", plain("Account unavailable"), kSuspended},
      {"unauthenticated", plain("callable-unauthenticated: x"), kWrongAccountCode},
      {"already exists", functions("already-exists", "taken"), kExists},
      {"resource exhausted", plain("callable-resource-exhausted: x"), kTooMany},
      {"permission denied", library("permission-denied"), kNoPermission},
      {"invalid argument", plain("callable-invalid-argument: x"), kBadInput},
      {"not found", plain("callable-not-found: x"), kNotFound},
      {"failed precondition", plain("callable-failed-precondition: x"), kWrongState},
      {"time-out of the data service", plain("callable-deadline-exceeded: request timed out"), kUnreachable},
      {"network failure of the data service", plain("callable-unavailable: network connection failed"),
       kUnreachable},
      {"unreadable answer to the data service", plain("callable-internal: invalid server response"),
       kServerFault},
      {"invalid answer to the data service", plain("callable-unavailable: invalid server response"),
       kUnreachable},
      {"code outside the scan list", plain("callable-out-of-range: m"), kUnexpected},
      {"aborted", plain("callable-aborted: "), kUnexpected},
      {"invalid custom token", auth("auth/invalid-custom-token"), kSessionCheck},
      {"invalid credential", auth("invalid-credential"), kSessionCheck},
      {"sign-in unreachable", auth("network-request-failed"), kLoginService},
      {"unauthorised domain", auth("unauthorized-domain"), kDomain},
      {"too many requests", auth("too-many-requests"), kPaused},
      {"message failure as it stands", messageFailure("الاسم مطلوب"), q("الاسم مطلوب")},
      {"message failure naming a code", messageFailure("not-found here"), kNotFound},
      {"plain Arabic text", plain("استجابة الخادم غير صالحة."), kUnexpected},
      {"platform failure", std::make_exception_ptr(std::runtime_error("boom")), kUnexpected},
      {"not a std::exception", std::make_exception_ptr(3.5), kUnexpected},
      {"nothing", std::exception_ptr(), kUnexpected},
  };
  for (const Case& c : cases) EXPECT_EQ(vantorErrorMessage(c.failure), c.expected) << c.name;
}

// The text form leaves out the code, message and details, although all three here hold something.
// Code that searches a failure's text therefore finds no conflict or suspension words in this
// exception and has to read its code and details instead.
TEST(VantorClientException, TextFormNamesOnlyTheType) {
  const VantorClientException failure(q("device-conflict"), q("account unavailable"), j(R"({"reason":"x"})"));
  EXPECT_STREQ(failure.what(), "VantorClientException");
  EXPECT_EQ(failureText(failure), q("VantorClientException"));
}

// JSON null passed as details is stored as no details, so has_value() alone tells whether there
// are any. An empty object is kept as present even though it has nothing in it.
TEST(VantorClientException, NullDetailsAreAbsent) {
  EXPECT_FALSE(VantorClientException(q("internal"), q("m"), Json()).details().has_value());
  EXPECT_TRUE(VantorClientException(q("internal"), q("m"), Json::object()).details().has_value());
}

}  // namespace
}  // namespace vantor
