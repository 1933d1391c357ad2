// The three time limits of a call, each with its own clock: opening the connection, waiting for
// the answer's head, and reading its body. Durations are injected and short.

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "callable_test_server.h"
#include "transport_test_support.h"

namespace vantor::testing {
namespace {

using namespace std::chrono_literals;
using Ending = ServerScript::Ending;

const QString kTookTooLong =
    QStringLiteral("استغرقت العملية وقتاً أطول من المتوقع. تحقق من الإنترنت ثم أعد المحاولة.");
const QString kBTimedOut = QStringLiteral("callable-deadline-exceeded: request timed out");
const Json kResult = Json::parse(R"({"ok":true})");

struct LimitCase {
  const char* name;
  ServerScript script;
  bool overTls;  // https to a server that never completes the handshake
  std::chrono::milliseconds open, head, body;
  bool timesOut;
  // For a time-out: it must not come before the limit that applies, nor wait for a longer one.
  std::chrono::milliseconds notBefore{0}, before{0};
};

ServerScript script(Ending ending, std::chrono::milliseconds headDelay = 0ms,
                    std::chrono::milliseconds bodyDelay = 0ms) {
  ServerScript s;
  s.body = R"({"result":{"ok":true}})";
  s.ending = ending;
  s.headDelay = headDelay;
  s.bodyDelay = bodyDelay;
  return s;
}

const LimitCase kCases[] = {
    {"HandshakeNeverCompletes", script(Ending::NeverAnswer), true, 300ms, 5s, 5s, true, 300ms, 5s},
    {"HeadNeverComes", script(Ending::NeverAnswer), false, 5s, 300ms, 5s, true, 300ms, 5s},
    {"HeadTooLate", script(Ending::Complete, 1500ms), false, 5s, 300ms, 5s, true, 300ms, 1500ms},
    {"BodyStalls", script(Ending::StallMidBody), false, 5s, 5s, 300ms, true, 300ms, 5s},
    {"BodyTooLate", script(Ending::Complete, 0ms, 1500ms), false, 5s, 5s, 300ms, true, 300ms, 1500ms},
    // Slow phases that stay within their own limits succeed: the clock of one phase neither
    // runs before it starts nor keeps running after it ends.
    {"SlowHeadWithinItsLimit", script(Ending::Complete, 400ms), false, 250ms, 1500ms, 250ms, false},
    {"SlowBodyWithinItsLimit", script(Ending::Complete, 0ms, 400ms), false, 250ms, 250ms, 1500ms, false},
    {"EachPhaseSlowWithinItsLimit", script(Ending::Complete, 500ms, 500ms), false, 5s, 800ms, 800ms, false},
};

void PrintTo(const LimitCase& testCase, std::ostream* out) { *out << testCase.name; }

class TransportLimits : public ::testing::TestWithParam<std::tuple<LimitCase, Transport>> {};

TEST_P(TransportLimits, EndsWithinTheLimitThatApplies) {
  const auto& [testCase, transport] = GetParam();
  if (testCase.overTls) {
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt's TLS back end is missing";
  }
  CallableTestServer server(testCase.script);
  FunctionTransportSettings settings;
  settings.baseUrl =
      testCase.overTls ? QStringLiteral("https://127.0.0.1:%1/fn").arg(server.port()) : server.baseUrl();
  settings.openLimit = testCase.open;
  settings.responseHeadLimit = testCase.head;
  settings.bodyLimit = testCase.body;

  const auto outcome = runTask(
      callThrough(transport, QStringLiteral("getPharmacistDeviceDutyStatus"), Json::object(), settings));

  if (!testCase.timesOut) {
    expectOutcome(outcome, Expected::resultOf(kResult));
    return;
  }
  expectOutcome(outcome, transport == Transport::Screens ? Expected::vantor("deadline-exceeded", kTookTooLong)
                                                         : Expected::plain(kBTimedOut));
  EXPECT_GE(outcome.elapsed, testCase.notBefore);
  EXPECT_LT(outcome.elapsed, testCase.before);
  if (testCase.overTls) {
    EXPECT_TRUE(server.requests().empty()) << "no request may go out before TLS";
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, TransportLimits,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Transport::Screens, Transport::DataService)),
                         [](const auto& info) {
                           std::ostringstream name;
                           name << std::get<0>(info.param).name << '_' << std::get<1>(info.param);
                           return name.str();
                         });

class TransportOpening : public ::testing::TestWithParam<Transport> {};

// A listener whose accept queue is full never completes the connection: the opening limit, not
// the answer's, ends the call.
TEST_P(TransportOpening, ConnectionNeverAcceptedRunsOutTheOpeningLimit) {
  QTcpServer listener;
  listener.setListenBacklogSize(0);
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
  listener.pauseAccepting();
  QTcpSocket filler;  // takes the only place in the queue
  filler.connectToHost(QHostAddress::LocalHost, listener.serverPort());
  ASSERT_TRUE(filler.waitForConnected(2000));

  FunctionTransportSettings settings;
  settings.baseUrl = QStringLiteral("http://127.0.0.1:%1/fn").arg(listener.serverPort());
  settings.openLimit = 300ms;
  settings.responseHeadLimit = 5s;
  settings.bodyLimit = 5s;
  const auto outcome = runTask(
      callThrough(GetParam(), QStringLiteral("getPharmacistDeviceDutyStatus"), Json::object(), settings));

  expectOutcome(outcome, GetParam() == Transport::Screens
                             ? Expected::vantor("deadline-exceeded", kTookTooLong)
                             : Expected::plain(kBTimedOut));
  EXPECT_GE(outcome.elapsed, 300ms);
  EXPECT_LT(outcome.elapsed, 5s);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, TransportOpening,
                         bothTransports(), transportName);

class TransportTls : public ::testing::TestWithParam<Transport> {};

// A failed TLS handshake is neither a time-out nor a network failure: the client's own failure
// reaches the caller.
TEST_P(TransportTls, FailedHandshakeIsPassedOn) {
  ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt's TLS back end is missing";
  ServerScript notTls;
  notTls.ending = Ending::RawOnConnect;
  notTls.raw = "this is not TLS\r\n\r\n";
  CallableTestServer server(notTls);
  const auto outcome =
      runTask(callThrough(GetParam(), QStringLiteral("getPharmacistDeviceDutyStatus"), Json::object(),
                          quickSettings(QStringLiteral("https://127.0.0.1:%1/fn").arg(server.port()))));
  expectOutcome(outcome, Expected::clientError());
}

INSTANTIATE_TEST_SUITE_P(BothTransports, TransportTls,
                         bothTransports(), transportName);

}  // namespace
}  // namespace vantor::testing
