// How both transports read every kind of answer, from a real exchange with a loopback server.

#include <gtest/gtest.h>

#include "callable_test_server.h"
#include "core/functions/error_messages.h"
#include "qstring_printer.h"
#include "transport_test_support.h"

namespace vantor::testing {
namespace {

using Ending = ServerScript::Ending;

// The Arabic texts down to kConsent are what the Screens transport is expected to report. This one
// serves two outcomes: a plain failure when the result has the wrong type, and an "internal"
// failure when the body is no JSON object.
const QString kInvalidAnswer = QStringLiteral("استجابة الخادم غير صالحة.");
const QString kUnreachable = QStringLiteral("تعذر الاتصال بالخادم حالياً. تحقق من الإنترنت ثم أعد المحاولة.");
const QString kTookTooLong =
    QStringLiteral("استغرقت العملية وقتاً أطول من المتوقع. تحقق من الإنترنت ثم أعد المحاولة.");
// Also the fallback for codes without a text of their own. ABORTED keeps its code "aborted" and
// gets this text, while the unknown OUT_OF_RANGE is reported as "internal" with it.
const QString kServerFault = QStringLiteral("حدث خلل مؤقت في الخادم. حاول مرة أخرى بعد قليل.");
const QString kNotFound = QStringLiteral("لم يتم العثور على الحساب المطلوب.");
const QString kWrongCode = QStringLiteral("اسم الصيدلية أو رمز الدخول غير صحيح.");
const QString kDeviceConflict = QStringLiteral(
    "الحساب مفتوح حالياً على جهاز آخر. سجّل الخروج يدوياً من الجهاز المفتوح عليه الحساب أولاً، ثم أعد "
    "المحاولة من هذا الجهاز.");
const QString kSuspended = QStringLiteral(
    "تم إيقاف هذا الحساب من قبل الإدارة. لا يمكن تسجيل الدخول أو استخدام الخدمة حالياً. يرجى التواصل مع "
    "الإدارة لمعرفة السبب وإعادة التفعيل.");
const QString kConsent = QStringLiteral("يجب الموافقة على سياسة الخصوصية والتعهدات المطلوبة لإكمال التسجيل.");

// The kB texts are what the DataService transport reports for failures it detects itself. They
// share the "callable-<code>: <message>" form with the errors it builds from a server's answer.
const QString kBTimedOut = QStringLiteral("callable-deadline-exceeded: request timed out");
const QString kBNetwork = QStringLiteral("callable-unavailable: network connection failed");
// Stands for a body that does not parse, whereas kBInvalid stands for one that parses but holds
// neither a usable result nor an error object. So "<html>oops</html>" gives this text and "[1,2]"
// gives the other.
const QString kBFormat = QStringLiteral("callable-internal: invalid server response");
const QString kBInvalid = QStringLiteral("callable-unavailable: invalid server response");

ServerScript answer(int status, QByteArray body) {
  ServerScript script;
  script.status = status;
  script.body = std::move(body);
  return script;
}

// The default body is a valid success under status 200, so a transport that overlooked the broken
// ending of a cut-off answer could wrongly report a result.
ServerScript ending(Ending how, QByteArray body = R"({"result":{"ok":true}})") {
  ServerScript script = answer(200, std::move(body));
  script.ending = how;
  return script;
}

// One server answer with the outcome expected from each transport. Both expectations sit side by
// side because the two transports often read the same answer differently.
struct ClassificationCase {
  const char* name;
  ServerScript script;
  Expected screens;
  Expected dataService;
};

Json parsed(const char* text) { return Json::parse(text); }

// Statuses 200 to 299 may carry a result: 299 succeeds and 300 does not. A null result beside an
// error splits the transports, since Screens rejects the result while DataService reports the
// error. DataService lowercases the status and turns underscores into hyphens, so NOT_FOUND
// becomes "callable-not-found", and it keeps stray blanks; Screens trims them. For Screens, a
// device-conflict reason in the details replaces the code whatever the status was. The text
// constants must stay above this table, because objects in one source file are initialised in
// order of definition.
const ClassificationCase kCases[] = {
    // Results.
    {"ResultObject", answer(200, R"({"result":{"z":1,"a":{"y":[1,"س"],"b":null}}})"),
     Expected::resultOf(parsed(R"({"z":1,"a":{"y":[1,"س"],"b":null}})")),
     Expected::resultOf(parsed(R"({"z":1,"a":{"y":[1,"س"],"b":null}})"))},
    {"EmptyResultObject", answer(200, R"({"result":{}})"), Expected::resultOf(Json::object()),
     Expected::resultOf(Json::object())},
    {"Status299WithResult", answer(299, R"({"result":{"n":2}})"), Expected::resultOf(parsed(R"({"n":2})")),
     Expected::resultOf(parsed(R"({"n":2})"))},
    {"ResultWinsOverErrorOnSuccess", answer(200, R"({"error":{"status":"INTERNAL"},"result":{"n":1}})"),
     Expected::resultOf(parsed(R"({"n":1})")), Expected::resultOf(parsed(R"({"n":1})"))},
    {"NullResult", answer(200, R"({"result":null})"), Expected::plain(kInvalidAnswer),
     Expected::plain(kBInvalid)},
    {"ArrayResult", answer(200, R"({"result":[1,2]})"), Expected::plain(kInvalidAnswer),
     Expected::plain(kBInvalid)},
    {"TextResult", answer(200, R"({"result":"done"})"), Expected::plain(kInvalidAnswer),
     Expected::plain(kBInvalid)},
    {"NullResultBesideError",
     answer(200, R"({"result":null,"error":{"status":"NOT_FOUND","message":"gone"}})"),
     Expected::plain(kInvalidAnswer), Expected::plain(QStringLiteral("callable-not-found: gone"))},

    // Bodies that are not a JSON object.
    {"NotJson", answer(200, "<html>oops</html>"), Expected::vantor("internal", kInvalidAnswer),
     Expected::plain(kBFormat)},
    {"EmptyBodyOnSuccess", answer(200, ""), Expected::vantor("internal", kInvalidAnswer),
     Expected::plain(kBFormat)},
    {"EmptyBodyOnServerError", answer(500, ""), Expected::vantor("internal", kInvalidAnswer),
     Expected::plain(kBFormat)},
    {"EmptyBodyOnNotFound", answer(404, ""), Expected::vantor("internal", kInvalidAnswer),
     Expected::plain(kBFormat)},
    {"MalformedUtf8", answer(200, "{\"result\":{\"a\":\"\xff\xfe\"}}"),
     Expected::vantor("internal", kInvalidAnswer), Expected::plain(kBFormat)},
    {"TruncatedJson", answer(200, R"({"result":{"a":)"), Expected::vantor("internal", kInvalidAnswer),
     Expected::plain(kBFormat)},
    {"JsonArray", answer(200, "[1,2]"), Expected::vantor("internal", kInvalidAnswer),
     Expected::plain(kBInvalid)},
    {"JsonText", answer(200, R"("fine")"), Expected::vantor("internal", kInvalidAnswer),
     Expected::plain(kBInvalid)},
    {"JsonNull", answer(500, "null"), Expected::vantor("internal", kInvalidAnswer),
     Expected::plain(kBInvalid)},
    {"DeeplyNested", answer(200, QByteArray(100000, '[') + QByteArray(100000, ']')),
     Expected::vantor("internal", kInvalidAnswer), Expected::plain(kBFormat)},

    // Neither a usable result nor an error object.
    {"NoResultNoError", answer(200, "{}"), Expected::vantor("unavailable", kUnreachable),
     Expected::plain(kBInvalid)},
    {"ErrorNotObject", answer(500, R"({"error":"boom"})"), Expected::vantor("unavailable", kUnreachable),
     Expected::plain(kBInvalid)},
    {"ResultOnStatus300", answer(300, R"({"result":{"n":1}})"), Expected::vantor("unavailable", kUnreachable),
     Expected::plain(kBInvalid)},
    {"RedirectIsNotFollowed",
     [] {
       // The body holds a result that would count under a 2xx status, so the case fails if the
       // status is ignored. Following the Location header would send a second request, which the
       // request count in the test catches.
       ServerScript script = answer(302, R"({"result":{"n":1}})");
       script.extraHeaders.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
       return script;
     }(),
     Expected::vantor("unavailable", kUnreachable), Expected::plain(kBInvalid)},

    // Coded errors.
    {"NotFoundOnSuccessStatus", answer(200, R"({"error":{"status":"NOT_FOUND","message":"no such"}})"),
     Expected::vantor("not-found", kNotFound),
     Expected::plain(QStringLiteral("callable-not-found: no such"))},
    {"NotFoundOn404", answer(404, R"({"error":{"status":"NOT_FOUND","message":"no such"}})"),
     Expected::vantor("not-found", kNotFound),
     Expected::plain(QStringLiteral("callable-not-found: no such"))},
    {"UnauthenticatedOn401", answer(401, R"({"error":{"status":"UNAUTHENTICATED","message":"bad code"}})"),
     Expected::vantor("unauthenticated", kWrongCode),
     Expected::plain(QStringLiteral("callable-unauthenticated: bad code"))},
    {"UnauthenticatedWithChallenge",
     [] {
       // A WWW-Authenticate header can make an HTTP client start its own authentication round. The
       // case expects the same code and text as a 401 without the header, after a single request.
       ServerScript script = answer(401, R"({"error":{"status":"UNAUTHENTICATED","message":"no token"}})");
       script.extraHeaders.append(
           qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer realm=\"fn\"")));
       return script;
     }(),
     Expected::vantor("unauthenticated", kWrongCode),
     Expected::plain(QStringLiteral("callable-unauthenticated: no token"))},
    {"ErrorOn400", answer(400, R"({"error":{"status":"INVALID_ARGUMENT","message":"x"}})"),
     Expected::vantor("invalid-argument", QStringLiteral("بعض البيانات المدخلة غير صحيحة أو غير مكتملة.")),
     Expected::plain(QStringLiteral("callable-invalid-argument: x"))},
    {"ErrorWithoutStatus", answer(500, R"({"error":{"message":"it broke"}})"),
     Expected::vantor("internal", kServerFault),
     Expected::plain(QStringLiteral("callable-internal: it broke"))},
    {"ErrorWithoutStatusOrMessage", answer(500, R"({"error":{}})"),
     Expected::vantor("internal", kServerFault), Expected::plain(QStringLiteral("callable-internal: "))},
    {"UnknownStatus", answer(400, R"({"error":{"status":"OUT_OF_RANGE","message":"m"}})"),
     Expected::vantor("internal", kServerFault), Expected::plain(QStringLiteral("callable-out-of-range: m"))},
    {"StatusWithBlanks", answer(503, R"({"error":{"status":" unavailable ","message":"m"}})"),
     Expected::vantor("unavailable", kUnreachable),
     Expected::plain(QStringLiteral("callable- unavailable : m"))},
    {"AbortedHasNoOwnText", answer(409, R"({"error":{"status":"ABORTED"}})"),
     Expected::vantor("aborted", kServerFault), Expected::plain(QStringLiteral("callable-aborted: "))},
    {"DeviceConflictDetails",
     answer(
         412,
         R"({"error":{"status":"FAILED_PRECONDITION","message":"busy","details":{"reason":"device-conflict"}}})"),
     Expected::vantor("device-conflict", kDeviceConflict, parsed(R"({"reason":"device-conflict"})")),
     Expected::plain(QStringLiteral("callable-failed-precondition: busy"))},
    {"DeviceConflictWhateverTheStatus",
     answer(500, R"({"error":{"status":"INTERNAL","details":{"reason":"device-conflict","since":3}}})"),
     Expected::vantor("device-conflict", kDeviceConflict,
                      parsed(R"({"reason":"device-conflict","since":3})")),
     Expected::plain(QStringLiteral("callable-internal: "))},
    {"SuspendedDetails",
     answer(403, R"({"error":{"status":"PERMISSION_DENIED","details":{"reason":"account-suspended"}}})"),
     Expected::vantor("permission-denied", kSuspended, parsed(R"({"reason":"account-suspended"})")),
     Expected::plain(QStringLiteral("callable-permission-denied: "))},
    {"SuspensionInMessage",
     answer(403, R"({"error":{"status":"PERMISSION_DENIED","message":"Account Unavailable"}})"),
     Expected::vantor("permission-denied", kSuspended),
     Expected::plain(QStringLiteral("callable-permission-denied: Account Unavailable"))},
    {"ConsentInMessage",
     answer(400, R"({"error":{"status":"INVALID_ARGUMENT","message":"REQUIRED CONSENT is missing"}})"),
     Expected::vantor("invalid-argument", kConsent),
     Expected::plain(QStringLiteral("callable-invalid-argument: REQUIRED CONSENT is missing"))},
    {"NonTextStatusAndMessage", answer(500, R"({"error":{"status":5,"message":{"k":1}}})"),
     Expected::vantor("internal", kServerFault), Expected::plain(QStringLiteral(R"(callable-5: {"k":1})"))},
    {"NullDetailsAreAbsent", answer(404, R"({"error":{"status":"NOT_FOUND","details":null}})"),
     Expected::vantor("not-found", kNotFound), Expected::plain(QStringLiteral("callable-not-found: "))},

    // The connection fails or the server falls silent.
    {"ClosesWithoutAnswer", ending(Ending::CloseWithoutAnswer), Expected::vantor("unavailable", kUnreachable),
     Expected::plain(kBNetwork)},
    {"ClosesMidBody", ending(Ending::CloseMidBody), Expected::vantor("unavailable", kUnreachable),
     Expected::plain(kBNetwork)},
    {"NeverAnswers", ending(Ending::NeverAnswer), Expected::vantor("deadline-exceeded", kTookTooLong),
     Expected::plain(kBTimedOut)},
    {"StallsMidBody", ending(Ending::StallMidBody), Expected::vantor("deadline-exceeded", kTookTooLong),
     Expected::plain(kBTimedOut)},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClassificationCase. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const ClassificationCase& testCase, std::ostream* out) { *out << testCase.name; }

class TransportClassification : public ::testing::TestWithParam<std::tuple<ClassificationCase, Transport>> {};

// Runs one table row through one transport against a real loopback server, then compares the
// outcome with the expectation belonging to that transport.
TEST_P(TransportClassification, EndsInTheTransportsOutcome) {
  const auto& [testCase, transport] = GetParam();
  CallableTestServer server(testCase.script);
  FunctionTransportSettings settings = quickSettings(server.baseUrl());
  // Short enough for the silent cases, and far below the watchdog.
  settings.responseHeadLimit = std::chrono::milliseconds(400);
  // Silence can begin before the answer's head or in the middle of its body, so both limits are
  // shortened. Even added together they make 800 ms, against the 20 seconds runTask waits by
  // default.
  settings.bodyLimit = std::chrono::milliseconds(400);

  // runTask spins a local event loop until the call ends, which also lets a server living in this
  // thread answer. The call is created and finished within one full expression, so the temporary
  // name and argument map outlive it.
  const auto outcome = runTask(
      callThrough(transport, QStringLiteral("getPharmacistDeviceDutyStatus"), Json::object(), settings));

  expectOutcome(outcome, transport == Transport::Screens ? testCase.screens : testCase.dataService);
  // The count must be exactly one, so the check also fails if the request never reached the server
  // and the outcome came from somewhere else.
  EXPECT_EQ(server.requests().size(), 1u) << "neither transport retries";
}

// Combine pairs each row with both transports, so a new row in kCases yields two tests without
// further changes here.
INSTANTIATE_TEST_SUITE_P(Answers, TransportClassification,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Transport::Screens, Transport::DataService)),
                         [](const auto& info) {
                           // Builds names such as "ClosesMidBody_" followed by the transport's
                           // printed form. GoogleTest accepts only letters, digits and underscores
                           // and needs each name to be unique, so the names in kCases must keep to
                           // that.
                           std::ostringstream name;
                           name << std::get<0>(info.param).name << '_' << std::get<1>(info.param);
                           return name.str();
                         });

// For failures that need their own setup instead of a table row; the parameter is the transport
// alone.
class TransportFailures : public ::testing::TestWithParam<Transport> {
 protected:
  // Returns a reference to one of its arguments. That holds while the result is used in the same
  // expression, as in the calls below; keeping the reference in a variable would leave it dangling
  // once the temporaries are gone.
  const Expected& pick(const Expected& screens, const Expected& dataService) const {
    return GetParam() == Transport::Screens ? screens : dataService;
  }
};

TEST_P(TransportFailures, RefusedConnectionIsANetworkFailure) {
  quint16 closedPort = 0;
  {
    // The probe server obtains a port and gives it up when this block ends. The call has to come
    // after the block, since the port would otherwise still be listening and the connection would
    // not be refused.
    CallableTestServer probe;
    closedPort = probe.port();
  }
  const auto outcome = runTask(
      callThrough(GetParam(), QStringLiteral("acceptPharmacyConsultation"), Json{{"consultationId", "c1"}},
                  quickSettings(QStringLiteral("http://127.0.0.1:%1").arg(closedPort))));
  expectOutcome(outcome, pick(Expected::vantor("unavailable", kUnreachable), Expected::plain(kBNetwork)));
}

// Qt drops a connection whose status line it cannot read; the call ends as a network failure
// and, above all, is not sent a second time.
TEST_P(TransportFailures, GarbledStatusLineEndsAsNetworkFailureWithoutResending) {
  // With a raw ending the bytes are given literally, so status and body are left at their
  // defaults. Both the status code "abc" and the Content-Length "zz" are not numbers.
  ServerScript script;
  script.ending = Ending::Raw;
  script.raw = "HTTP/1.1 abc Broken\r\nContent-Length: zz\r\n\r\n{}";
  CallableTestServer server(script);
  const auto outcome = runTask(callThrough(GetParam(), QStringLiteral("acceptPharmacyConsultation"),
                                           Json{{"consultationId", "c1"}}, quickSettings(server.baseUrl())));
  expectOutcome(outcome, pick(Expected::vantor("unavailable", kUnreachable), Expected::plain(kBNetwork)));
  // Accepting a consultation changes state on the server, and the client cannot tell whether an
  // unreadable answer followed a completed call. A silent resend could therefore carry out the
  // action twice.
  EXPECT_EQ(server.requests().size(), 1u);
}

// A body over the limit ends like one that does not parse, even though this one is well-formed
// JSON with a usable result under status 200.
TEST_P(TransportFailures, AnswerAboveTheSizeCapIsUnreadable) {
  // The wrapping adds 19 bytes before the 4096 letters and 3 after them, 4118 in all, about four
  // times the cap of 1024 set below.
  CallableTestServer server(answer(200, R"({"result":{"blob":")" + QByteArray(4096, 'x') + R"("}})"));
  FunctionTransportSettings settings = quickSettings(server.baseUrl());
  settings.maxResponseBytes = 1024;
  const auto outcome = runTask(
      callThrough(GetParam(), QStringLiteral("getPharmacistDeviceDutyStatus"), Json::object(), settings));
  // The same pair of outcomes as the NotJson row, so a caller cannot tell an oversized answer from
  // a malformed one.
  expectOutcome(outcome, pick(Expected::vantor("internal", kInvalidAnswer), Expected::plain(kBFormat)));
}

INSTANTIATE_TEST_SUITE_P(BothTransports, TransportFailures,
                         bothTransports(), transportName);

}  // namespace
}  // namespace vantor::testing
