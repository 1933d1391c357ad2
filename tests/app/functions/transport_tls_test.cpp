// Calls over TLS to a loopback server with a certificate made for the test: the same envelope,
// headers and limits as in the clear, and a certificate that is not trusted stops the call.

#include <QSslSocket>

#include <gtest/gtest.h>

#include "callable_test_server.h"
#include "tls_test_material.h"
#include "transport_test_support.h"

namespace vantor::testing {
namespace {

using namespace std::chrono_literals;

// Repeats the central transport checks over an encrypted connection. One certificate is made for
// the whole suite and shared by its tests, each of which starts its own server with it. Whether
// the certificate is trusted is decided per test by a TrustCertificate object, so the same server
// material serves both the accepted and the rejected case. Each call goes through callThrough, and
// its outcome is checked together with the requests that the server recorded.
class TransportOverTls : public ::testing::TestWithParam<Transport> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt's TLS back end is missing";
    QString error;
    material_ = makeLoopbackTlsMaterial(&error);
    ASSERT_TRUE(material_.has_value()) << error.toStdString();
  }
  static void TearDownTestSuite() { material_.reset(); }

  void SetUp() override {
    // The tests dereference material_ without checking it. A fatal failure in SetUp keeps the test
    // body from running when no certificate could be made.
    if (!material_) GTEST_FAIL() << "no certificate for the test server";
  }
  void TearDown() override { setIdentityTokenSource(nullptr); }

  static std::optional<TlsMaterial> material_;
};

// Empty until SetUpTestSuite fills it; one object serves the tests of both transports.
std::optional<TlsMaterial> TransportOverTls::material_;

TEST_P(TransportOverTls, CarriesTheCallAndItsAnswer) {
  // A named object, so that it lives until the end of the test and the certificate is trusted
  // during the call.
  TrustCertificate trust(material_->certificate);
  auto source = std::make_shared<FakeTokenSource>();
  source->token = QStringLiteral("tls-token");
  setIdentityTokenSource(source);
  ServerScript script;
  script.body = R"({"result":{"url":"https://files.example/x","expiresAt":"2026-01-01T00:00:00Z"}})";
  // The second argument gives the server its certificate; the other test files start it without
  // one to speak plain http.
  CallableTestServer server(script, material_->server);

  const auto outcome =
      runTask(callThrough(GetParam(), QStringLiteral("getPrescriptionAccessUrl"),
                          Json{{"orderId", "o-1"}, {"purpose", "view"}}, quickSettings(server.baseUrl())));

  expectOutcome(outcome, Expected::resultOf(Json::parse(
                             R"({"url":"https://files.example/x","expiresAt":"2026-01-01T00:00:00Z"})")));
  ASSERT_EQ(server.requests().size(), 1u);
  const ReceivedRequest& request = server.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/vantor-local/me-central1/getPrescriptionAccessUrl");
  EXPECT_EQ(request.header("authorization"), "Bearer tls-token");
  EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
  // The same envelope as in the clear, with the keys in the order in which they were given.
  EXPECT_EQ(request.body, R"({"data":{"orderId":"o-1","purpose":"view"}})");
}

// Once the handshake is done the opening clock stops and the answer's clock runs.
TEST_P(TransportOverTls, SilenceAfterTheHandshakeRunsOutTheAnswersLimit) {
  TrustCertificate trust(material_->certificate);
  ServerScript silent;
  silent.ending = ServerScript::Ending::NeverAnswer;
  CallableTestServer server(silent, material_->server);
  FunctionTransportSettings settings = quickSettings(server.baseUrl());
  // The limits are set far apart so that the elapsed time tells which one ended the call: a
  // time-out well before 5 s can only come from the 300 ms for the answer's head, as the body
  // limit stays at 3 s.
  settings.openLimit = 5s;
  settings.responseHeadLimit = 300ms;

  const auto outcome = runTask(
      callThrough(GetParam(), QStringLiteral("getPharmacistDeviceDutyStatus"), Json::object(), settings));

  expectOutcome(
      outcome,
      GetParam() == Transport::Screens
          ? Expected::vantor("deadline-exceeded",
                             QStringLiteral("استغرقت العملية وقتاً أطول من المتوقع. تحقق من الإنترنت ثم أعد "
                                            "المحاولة."))
          : Expected::plain(QStringLiteral("callable-deadline-exceeded: request timed out")));
  // One recorded request proves that the handshake was complete, so the time-out belongs to the
  // wait for the answer.
  EXPECT_EQ(server.requests().size(), 1u) << "the request went out before the silence";
  EXPECT_LT(outcome.elapsed, 5s);
}

// No TrustCertificate is created here, which is the only difference that matters from the
// successful call: the server would answer normally if asked.
TEST_P(TransportOverTls, UntrustedCertificateStopsTheCallBeforeTheRequest) {
  ServerScript script;
  script.body = R"({"result":{}})";
  CallableTestServer server(script, material_->server);

  const auto outcome = runTask(callThrough(GetParam(), QStringLiteral("getPharmacistDeviceDutyStatus"),
                                           Json::object(), quickSettings(server.baseUrl())));

  expectOutcome(outcome, Expected::clientError());
  // Looks at requests rather than connections, because the client has to connect before it can see
  // the certificate at all.
  EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(BothTransports, TransportOverTls,
                         bothTransports(), transportName);

}  // namespace
}  // namespace vantor::testing
