// What goes on the wire: the URL, the headers (the identity token among them) and the envelope,
// and what is refused before anything is sent.

#include <QLoggingCategory>
#include <QStringList>

#include <gtest/gtest.h>

#include "callable_test_server.h"
#include "core/functions/function_transport.h"
#include "transport_test_support.h"
#include "vantor/build_settings.h"

namespace vantor::testing {
namespace {

using namespace std::chrono_literals;

// Runs calls through both transports, and through the process-wide entry point, against a local
// CallableTestServer, then compares what the server recorded with exact expected text. Fixtures
// built on WithTokenSource share one process-wide identity token source: a test installs it before
// its calls and teardown clears it. Each call runs to its end through runTask before the server's
// record is read. Tests of refused calls look at the connection count instead, after letting the
// event loop run for a moment. The closing tests need no server and check the default settings and
// the URL helpers directly.
ServerScript emptyResult() {
  ServerScript script;
  script.body = R"({"result":{}})";
  return script;
}

// Finds duplicates, which comparing a single looked-up value would not show: two accept lines give
// 2. Names are compared byte for byte, so callers pass them in lower case, as the lookups in these
// tests do.
int headerCount(const ReceivedRequest& request, const QByteArray& name) {
  int count = 0;
  for (const auto& header : request.headers) count += header.first == name ? 1 : 0;
  return count;
}

// Installs a token source for one test and removes it afterwards.
class WithTokenSource : public ::testing::Test {
 protected:
  // The source is process-wide, so one left behind would add a token to calls of later tests.
  // GoogleTest runs TearDown after a failed ASSERT too, which a reset at the end of the test body
  // would miss.
  void TearDown() override { setIdentityTokenSource(nullptr); }

  // The test keeps the returned handle and may change the token or the failure after installing,
  // even between two calls. A test that never calls this runs with no source at all.
  std::shared_ptr<FakeTokenSource> install() {
    auto source = std::make_shared<FakeTokenSource>();
    setIdentityTokenSource(source);
    return source;
  }
};

// One situation of the identity token and the authorization header it must lead to. The token is
// used only when sourceInstalled is true.
struct TokenCase {
  const char* name;
  bool sourceInstalled;
  std::optional<QString> token;
  // The complete header value, scheme included; nullopt means that the header must be missing
  // altogether, not merely empty.
  std::optional<QByteArray> authorization;
};

// Blank tokens count as no token, yet a token with content is not trimmed. In the last row the
// value has two spaces after Bearer, one as separator and one from the token itself, and the
// token's trailing space stays as well.
const TokenCase kTokenCases[] = {
    {"NoAuthenticationClient", false, std::nullopt, std::nullopt},
    {"NobodySignedIn", true, std::nullopt, std::nullopt},
    {"EmptyToken", true, QString(), std::nullopt},
    {"BlankToken", true, QStringLiteral(" \t "), std::nullopt},
    {"Token", true, QStringLiteral("eyJhbGciOi.eyJzdWIi.c2ln"),
     QByteArray("Bearer eyJhbGciOi.eyJzdWIi.c2ln")},
    {"TokenSentUntrimmed", true, QStringLiteral(" eyJh.eyJz.c2ln "), QByteArray("Bearer  eyJh.eyJz.c2ln ")},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TokenCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const TokenCase& testCase, std::ostream* out) { *out << testCase.name; }

// Uses WithParamInterface rather than TestWithParam because WithTokenSource already derives from
// ::testing::Test, and TestWithParam would bring in a second Test base.
class TransportRequest : public WithTokenSource,
                         public ::testing::WithParamInterface<std::tuple<TokenCase, Transport>> {};

TEST_P(TransportRequest, CarriesTheEnvelopeAndHeaders) {
  const auto& [testCase, transport] = GetParam();
  if (testCase.sourceInstalled) install()->token = testCase.token;
  CallableTestServer server(emptyResult());
  // The keys are deliberately not in alphabetical order: sorted, deliveryFee would come first and
  // the body comparison below would fail. The note covers text outside ASCII and the two numbers
  // must arrive without quotes.
  Json data = Json::object();
  data["orderId"] = "o-17";
  data["replyType"] = "available";
  data["priority"] = 2;
  data["note"] = "متوفر";
  data["deliveryFee"] = 1500;

  const auto outcome = runTask(
      callThrough(transport, QStringLiteral("respondToOrderSecure"), data, quickSettings(server.baseUrl())));

  expectOutcome(outcome, Expected::resultOf(Json::object()));
  // Exactly one request also rules out a repeated send. It has to be an ASSERT, since front() on
  // an empty list is undefined.
  ASSERT_EQ(server.requests().size(), 1u);
  const ReceivedRequest& request = server.requests().front();
  EXPECT_EQ(request.method, "POST");
  // The path of the server's base URL, then the function name as the last segment.
  EXPECT_EQ(request.target, "/vantor-local/me-central1/respondToOrderSecure");
  EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.header("accept"), "application/json");
  // The lookup above checks one value only; the count fails if a second accept line is sent beside
  // it.
  EXPECT_EQ(headerCount(request, "accept"), 1);
  // The arguments keep their order and their text is UTF-8.
  EXPECT_EQ(request.body,
            QByteArray(R"({"data":{"orderId":"o-17","replyType":"available","priority":2,"note":"متوفر",)"
                       R"("deliveryFee":1500}})"));
  if (testCase.authorization) {
    EXPECT_EQ(request.header("authorization"), *testCase.authorization);
    EXPECT_EQ(headerCount(request, "authorization"), 1);
  } else {
    // Checks for absence rather than an empty value, so a bare Bearer with nothing after it would
    // fail too.
    EXPECT_FALSE(request.hasHeader("authorization"));
  }
}

// Six token cases times two transports give twelve tests, with names such as
// BlankToken_DataService. GoogleTest needs these names to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Tokens, TransportRequest,
                         ::testing::Combine(::testing::ValuesIn(kTokenCases),
                                            ::testing::Values(Transport::Screens, Transport::DataService)),
                         [](const auto& info) {
                           std::ostringstream name;
                           name << std::get<0>(info.param).name << '_' << std::get<1>(info.param);
                           return name.str();
                         });

class TransportCalls : public WithTokenSource, public ::testing::WithParamInterface<Transport> {};

// One source stays installed while its token changes from first to none to second. A transport
// that kept the token of an earlier call would send Bearer first again in the second or third
// request.
TEST_P(TransportCalls, ReadsTheTokenAfreshForEveryCall) {
  auto source = install();
  CallableTestServer server(emptyResult());
  source->token = QStringLiteral("first");
  runTask(callThrough(GetParam(), QStringLiteral("acceptPharmacyConsultation"), Json{{"consultationId", "c"}},
                      quickSettings(server.baseUrl())));
  source->token = std::nullopt;  // signed out in between
  runTask(callThrough(GetParam(), QStringLiteral("acceptPharmacyConsultation"), Json{{"consultationId", "c"}},
                      quickSettings(server.baseUrl())));
  source->token = QStringLiteral("second");
  runTask(callThrough(GetParam(), QStringLiteral("acceptPharmacyConsultation"), Json{{"consultationId", "c"}},
                      quickSettings(server.baseUrl())));

  // Stops here on a wrong count, because the lines below index the list up to 2.
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer first");
  EXPECT_FALSE(server.requests()[1].hasHeader("authorization"));
  EXPECT_EQ(server.requests()[2].header("authorization"), "Bearer second");
  // The source is asked once per call, and the signed-out call counts as well: three calls, three
  // requests.
  EXPECT_EQ(source->requests, 3);
}

TEST_P(TransportCalls, TokenFailureReachesTheCallerUnchangedAndNothingIsSent) {
  // FakeTokenSource rethrows this from inside its coroutine, so the transport meets the failure
  // when it awaits the token.
  install()->failure = std::make_exception_ptr(
      AuthenticationError(QStringLiteral("user-token-expired"), QStringLiteral("The token has expired.")));
  CallableTestServer server(emptyResult());
  const auto outcome = runTask(callThrough(GetParam(), QStringLiteral("getPharmacistDeviceDutyStatus"),
                                           Json::object(), quickSettings(server.baseUrl())));
  // Rethrowing a null exception_ptr is undefined, so the test must stop here if the call
  // succeeded.
  ASSERT_TRUE(outcome.failure);
  try {
    std::rethrow_exception(outcome.failure);
  } catch (const AuthenticationError& e) {
    // The type is settled by the catch clause and the code is compared here; a transport that
    // wrapped the failure in a type of its own would land in the clause below.
    EXPECT_EQ(e.code(), QStringLiteral("user-token-expired"));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the token's failure was replaced by: " << e.what();
  }
  // A connection started by mistake may be noticed only once events are processed. Without this
  // wait the count could be zero merely because it was read too early.
  spinEventLoop(50ms);
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST_P(TransportCalls, TokenThatWouldBreakTheHeaderIsNotSent) {
  // The line break inside the token would end the authorization line and turn the rest into a
  // header of its own, x-injected.
  install()->token = QStringLiteral("abc\r\nx-injected: 1");
  CallableTestServer server(emptyResult());
  const auto outcome = runTask(callThrough(GetParam(), QStringLiteral("getPharmacistDeviceDutyStatus"),
                                           Json::object(), quickSettings(server.baseUrl())));
  expectOutcome(outcome, Expected::clientError());
  spinEventLoop(50ms);
  EXPECT_EQ(server.connectionCount(), 0);
}

// A default-constructed Json is null, not an empty object. Null stands for no arguments and
// becomes an empty map, whereas other values that are not objects are refused, as the array in the
// next test shows.
TEST_P(TransportCalls, NullArgumentsSendAnEmptyMap) {
  CallableTestServer server(emptyResult());
  runTask(callThrough(GetParam(), QStringLiteral("getPharmacistDeviceDutyStatus"), Json(),
                      quickSettings(server.baseUrl())));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests().front().body, R"({"data":{}})");
}

TEST_P(TransportCalls, RefusesBeforeSending) {
  CallableTestServer server(emptyResult());
  struct Refusal {
    const char* what;
    QString baseUrl;
    QString name;
    Json data;
    // Tells the two kinds of refusal apart, so that a row failing for the wrong reason is noticed.
    bool insecure;  // InsecureEndpointError; otherwise InvalidArgumentError
  };
  const Refusal refusals[] = {
      // 0.0.0.0 reaches this machine's listeners, so a fault here would show as a connection.
      {"plain http to a non-loopback host", QStringLiteral("http://0.0.0.0:%1/fn").arg(server.port()),
       QStringLiteral("getPharmacistDeviceDutyStatus"), Json::object(), true},
      {"arguments that are not an object", server.baseUrl(), QStringLiteral("getPharmacistDeviceDutyStatus"),
       Json::array({1, 2}), false},
      {"a name that is a path", server.baseUrl(), QStringLiteral("a/../b"), Json::object(), false},
      {"a name with a query", server.baseUrl(), QStringLiteral("fn?x=1"), Json::object(), false},
      {"an empty name", server.baseUrl(), QString(), Json::object(), false},
  };
  for (const Refusal& refusal : refusals) {
    // Adds the row's description to each failure reported inside the loop, where the line number
    // alone would not tell which row it was.
    SCOPED_TRACE(refusal.what);
    const auto outcome =
        runTask(callThrough(GetParam(), refusal.name, refusal.data, quickSettings(refusal.baseUrl)));
    ASSERT_TRUE(outcome.failure);
    try {
      // Each accepted type checks the flag in its own clause: an InsecureEndpointError for the
      // array arguments, for example, is caught but still fails.
      std::rethrow_exception(outcome.failure);
    } catch (const InsecureEndpointError&) {
      EXPECT_TRUE(refusal.insecure);
    } catch (const InvalidArgumentError&) {
      EXPECT_FALSE(refusal.insecure);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "unexpected failure: " << e.what();
    }
  }
  // One wait after the loop is enough for all five rows, since they aim at the same server and its
  // count must still be zero.
  spinEventLoop(50ms);
  EXPECT_EQ(server.connectionCount(), 0);
}

// A Qt message handler is a plain function pointer and cannot carry state, so the list has static
// storage. It outlives a test, which is why the test clears it before use.
QStringList& capturedMessages() {
  static QStringList messages;
  return messages;
}

// Keeps the text and drops type and category, so Qt's own messages written while the handler is
// installed are searched too.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  capturedMessages().append(message);
}

// Diagnostics name the function and the outcome, never the token, the arguments or the answer.
TEST_P(TransportCalls, NeverLogsTheTokenOrTheBody) {
  // The token and the account code both contain the marker SECRET, so a single search at the end
  // covers the token, the arguments and the answers that echo them.
  install()->token = QStringLiteral("tok-SECRET-1");
  const Json data = Json{{"profileId", "p"}, {"newAccountCode", "code-SECRET-2"}};
  auto make = [](int status, QByteArray body, ServerScript::Ending ending = ServerScript::Ending::Complete) {
    ServerScript script;
    script.status = status;
    script.body = std::move(body);
    script.ending = ending;
    return script;
  };
  // Five ways for a call to end, each with its own path to a diagnostic: a result, a reported
  // error, an answer that is not JSON, a time-out and a closed connection.
  const ServerScript scripts[] = {
      make(200, R"({"result":{"echo":"code-SECRET-2"}})"),
      make(400, R"({"error":{"status":"INVALID_ARGUMENT","message":"bad code-SECRET-2"}})"),
      make(200, "not json: code-SECRET-2 tok-SECRET-1"),
      make(200, R"({"result":{}})", ServerScript::Ending::NeverAnswer),
      make(200, R"({"result":{}})", ServerScript::Ending::CloseWithoutAnswer),
  };
  CallableTestServer server;
  FunctionTransportSettings settings = quickSettings(server.baseUrl());
  // Only the script that never answers runs into this limit; it keeps that wait to a fifth of a
  // second.
  settings.responseHeadLimit = 200ms;

  // Debug messages are switched on for this category so that they are searched as well; with them
  // filtered out the check could pass without having seen them.
  QLoggingCategory::setFilterRules(QStringLiteral("vantor.functions.debug=true"));
  capturedMessages().clear();
  const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
  for (const ServerScript& script : scripts) {
    server.setScript(script);
    runTask(callThrough(GetParam(), QStringLiteral("updatePharmacistAccountCode"), data, settings));
  }
  // A sixth call, refused because of its plain http address, covers the diagnostics of a call that
  // is never sent.
  runTask(callThrough(GetParam(), QStringLiteral("updatePharmacistAccountCode"), data,
                      quickSettings(QStringLiteral("http://0.0.0.0:%1/fn").arg(server.port()))));
  // Handler and filter rules are process-wide and are put back before the first assertion, so
  // later tests get Qt's normal output again.
  qInstallMessageHandler(previous);
  QLoggingCategory::setFilterRules(QString());

  // Five, not six: the refused call must not reach the server, while the unanswered and the closed
  // one still count as received.
  EXPECT_EQ(server.requests().size(), std::size(scripts));
  // Guards the loop below, which would pass on an empty list. At least one message per script is
  // required.
  EXPECT_GE(capturedMessages().size(), qsizetype(std::size(scripts)))
      << "the calls wrote no diagnostics at all";
  for (const QString& message : capturedMessages()) {
    EXPECT_FALSE(message.contains(QLatin1StringView("SECRET"))) << message.toStdString();
  }
}

// Here the parameter is the transport alone, so the test names end in Screens or DataService.
INSTANTIATE_TEST_SUITE_P(BothTransports, TransportCalls,
                         ::testing::Values(Transport::Screens, Transport::DataService), [](const auto& info) {
                           std::ostringstream name;
                           name << info.param;
                           return name.str();
                         });

// The screens' entry point uses the process-wide settings.
TEST(CallVantorFunction, UsesTheProcessSettings) {
  CallableTestServer server(emptyResult());
  // The settings are shared by the whole process. They are saved here and restored right after the
  // call, ahead of the assertions, so that a failed ASSERT cannot leave this server's address
  // behind.
  const FunctionTransportSettings saved = functionTransportSettings();
  setFunctionTransportSettings(quickSettings(server.baseUrl(QStringLiteral("/project/region/"))));
  const auto outcome =
      runTask(callVantorFunction(QStringLiteral("endPharmacyConsultation"), Json{{"consultationId", "c-9"}}));
  setFunctionTransportSettings(saved);

  expectOutcome(outcome, Expected::resultOf(Json::object()));
  ASSERT_EQ(server.requests().size(), 1u);
  // The base path given above ends in a slash, and still only one slash stands before the name.
  EXPECT_EQ(server.requests().front().target, "/project/region/endPharmacyConsultation");
  EXPECT_EQ(server.requests().front().body, R"({"data":{"consultationId":"c-9"}})");
}

TEST(FunctionTransportSettings, DefaultsAreTheBuildsUrlAndTheUsualLimits) {
  const FunctionTransportSettings defaults = FunctionTransportSettings::defaults();
  EXPECT_EQ(defaults.baseUrl, QString::fromUtf8(settings::functionsBaseUrl));
  EXPECT_EQ(defaults.openLimit, 20s);
  EXPECT_EQ(defaults.responseHeadLimit, 60s);
  EXPECT_EQ(defaults.bodyLimit, 20s);
  // The default URL has to pass the same rule as a URL set by hand, or calls with default settings
  // would be refused.
  EXPECT_TRUE(isPermittedFunctionsBaseUrl(QUrl(defaults.baseUrl))) << "the build's own URL must be usable";
}

TEST(FunctionsBaseUrl, HttpsAnywhereHttpOnlyOnThisMachine) {
  struct Case {
    const char* url;
    bool permitted;
  };
  const Case cases[] = {
      {"https://me-central1-project.cloudfunctions.net", true},
      {"https://203.0.113.9:8443/base", true},
      {"http://127.0.0.1:47081/vantor-local/me-central1", true},
      {"http://127.45.6.7", true},
      {"http://[::1]:9000/x", true},
      {"http://localhost:9000", true},
      {"http://LocalHost", true},
      {"HTTP://127.0.0.1", true},
      {"http://me-central1-project.cloudfunctions.net", false},
      {"http://10.0.0.8:8080", false},
      {"http://0.0.0.0:8080", false},
      {"http://128.0.0.1", false},
      {"http://127.0.0.1.example.com", false},
      {"http://localhost.example.com", false},
      {"http://[::2]", false},
      {"ftp://127.0.0.1", false},
      {"ws://127.0.0.1", false},
      {"https://", false},
      {"127.0.0.1:8080", false},
      {"", false},
      {"https://host.example/base?key=1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPermittedFunctionsBaseUrl(QUrl(QString::fromLatin1(c.url), QUrl::StrictMode)), c.permitted)
        << c.url;
  }
}

// The slash is added only where the base lacks one: p/r gains it, a bare host gains it, and p/
// keeps its single slash. Underscore and hyphen in a name pass through unchanged.
TEST(FunctionsBaseUrl, CallUrlIsTheBaseASlashAndTheName) {
  EXPECT_EQ(callableFunctionUrl(QStringLiteral("https://h.example/p/r"), QStringLiteral("registerAccount")),
            QUrl(QStringLiteral("https://h.example/p/r/registerAccount")));
  EXPECT_EQ(callableFunctionUrl(QStringLiteral("https://h.example"), QStringLiteral("registerAccount")),
            QUrl(QStringLiteral("https://h.example/registerAccount")));
  EXPECT_EQ(callableFunctionUrl(QStringLiteral("http://127.0.0.1:1/p/"), QStringLiteral("x_y-1")),
            QUrl(QStringLiteral("http://127.0.0.1:1/p/x_y-1")));
}

}  // namespace
}  // namespace vantor::testing
