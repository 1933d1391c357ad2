// The authentication and storage plug-ins (with the functions client) against a real local
// cloud on free loopback ports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "firebase_auth/src/firebase_auth.h"
#include "firebase_storage/src/firebase_storage.h"
#include "vantor/backend/backend_error.h"
#include "vantor/cloud/local_cloud.h"

namespace vantor::backend {
namespace {

UiThread uiThread() {
  return UiThread([](std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  });
}

template <typename T>
T await(QFuture<T> future) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 20000)) << "the future never finished";
  if constexpr (!std::is_void_v<T>)
    return future.result();
  else
    future.waitForFinished();
}

template <typename T>
QString failureCode(QFuture<T> future) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 20000)) << "the future never finished";
  try {
    future.waitForFinished();
    if constexpr (!std::is_void_v<T>) (void)future.result();
  } catch (const BackendError& error) {
    return error.code();
  }
  return QStringLiteral("(no failure)");
}

class BackendPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data.isValid());
    cloud::LocalCloudOptions options;
    options.data_dir = data.filePath("cloud").toStdString();
    options.api_key = "test-key";
    cloud_ = cloud::LocalCloud::Start(options);
    endpoint = QString::fromStdString(cloud_->http().base_url());
  }

  std::unique_ptr<FirebaseAuth> makeAuth(const QString& apiKey = "test-key") {
    SecretStore secrets("vantor-test", data.filePath("secrets"));
    secrets.setUseSecretService(false);
    return std::make_unique<FirebaseAuth>(AuthConfig{apiKey, "vantor-local", endpoint}, uiThread(), secrets);
  }

  QString customToken(const std::string& uid) {
    return QString::fromStdString(
        cloud_->tokens().MintCustomToken(uid, {{"role", "pharmacist"}, {"profile_id", uid}}));
  }

  QTemporaryDir data;
  std::unique_ptr<cloud::LocalCloud> cloud_;
  QString endpoint;
};

TEST_F(BackendPlugins, SignsInReadsClaimsAndKeepsTheUserAcrossARestart) {
  auto auth = makeAuth();
  await(auth->ready());
  EXPECT_FALSE(auth->currentUser().has_value());
  std::vector<std::optional<AuthUser>> changes;
  auth->setAuthStateListener([&](std::optional<AuthUser> user) { changes.push_back(user); });

  const AuthUser user = await(auth->signInWithCustomToken(customToken("ph-1")));
  EXPECT_EQ(user.uid, "ph-1");
  ASSERT_TRUE(auth->currentUser().has_value());
  const QVariantMap claims = await(auth->idTokenClaims(false));
  EXPECT_EQ(claims.value("role").toString(), "pharmacist");
  EXPECT_EQ(claims.value("profile_id").toString(), "ph-1");
  EXPECT_EQ(claims.value("sub").toString(), "ph-1");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], AuthUser{"ph-1"});

  // A forced refresh gives a new, valid token for the same user.
  EXPECT_FALSE(await(auth->idToken(false)).isEmpty());
  EXPECT_EQ(auth->cachedIdToken(), await(auth->idToken(false)));
  const QString refreshed = await(auth->idToken(true));
  EXPECT_FALSE(refreshed.isEmpty());
  EXPECT_EQ(FirebaseAuth::decodeClaims(refreshed).value("profile_id").toString(), "ph-1");

  // The refresh token is in the private file, never in plain settings; a new client finds the user.
  const QString secretFile = data.filePath("secrets/firebase_auth_user_vantor-local.secret");
  ASSERT_TRUE(QFile::exists(secretFile));
  EXPECT_EQ(QFile::permissions(secretFile) & (QFile::ReadGroup | QFile::ReadOther | QFile::ReadUser),
            QFile::ReadUser);
  auth.reset();
  auto again = makeAuth();
  await(again->ready());
  ASSERT_TRUE(again->currentUser().has_value());
  EXPECT_EQ(again->currentUser()->uid, "ph-1");
  EXPECT_EQ(await(again->idTokenClaims(false)).value("role").toString(), "pharmacist");

  await(again->signOut());
  EXPECT_FALSE(again->currentUser().has_value());
  EXPECT_FALSE(QFile::exists(secretFile));
  EXPECT_EQ(failureCode(again->idToken(false)), "no-current-user");
  EXPECT_TRUE(again->cachedIdToken().isEmpty());
}

TEST_F(BackendPlugins, RefusedSignInsAndRevokedSessions) {
  auto auth = makeAuth();
  await(auth->ready());
  EXPECT_EQ(failureCode(auth->signInWithCustomToken("not-a-token")), "invalid-custom-token");
  EXPECT_FALSE(auth->currentUser().has_value());

  auto wrongKey = makeAuth("another-key");
  await(wrongKey->ready());
  EXPECT_NE(failureCode(wrongKey->signInWithCustomToken(customToken("ph-2"))), "(no failure)");

  // When the backend revokes the user's refresh tokens, the next refresh ends the session here.
  await(auth->signInWithCustomToken(customToken("ph-3")));
  cloud_->tokens().RevokeUser("ph-3");
  EXPECT_NE(failureCode(auth->idToken(true)), "(no failure)");
  EXPECT_FALSE(auth->currentUser().has_value());
}

// Callers that share one refresh of a revoked session all get its failure; none is left with a
// future that ends without an answer (whose result() would wait for ever).
TEST_F(BackendPlugins, EveryCallerOfAFailedRefreshGetsItsFailure) {
  auto auth = makeAuth();
  await(auth->ready());
  await(auth->signInWithCustomToken(customToken("ph-5")));
  // Someone asks for a token whenever the user changes, as the database does.
  std::vector<QFuture<QString>> askedOnChange;
  auth->setAuthStateListener([&](std::optional<AuthUser>) { askedOnChange.push_back(auth->idToken(true)); });
  cloud_->tokens().RevokeUser("ph-5");
  std::vector<QFuture<QString>> asked{auth->idToken(true), auth->idToken(true)};
  const auto outcome = [](QFuture<QString> future) -> QString {
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 20000)) return "never finished";
    try {
      future.waitForFinished();  // rethrows the failure it holds
    } catch (const BackendError& error) {
      return error.code();
    }
    return future.resultCount() > 0 ? QStringLiteral("a token") : QStringLiteral("no answer");
  };
  for (const auto& future : asked) EXPECT_EQ(outcome(future), "user-token-expired");
  EXPECT_FALSE(auth->currentUser().has_value());
  ASSERT_FALSE(askedOnChange.empty());
  for (const auto& future : askedOnChange) EXPECT_EQ(outcome(future), "no-current-user");
}

TEST_F(BackendPlugins, NetworkFailuresKeepTheSession) {
  auto auth = makeAuth();
  await(auth->ready());
  await(auth->signInWithCustomToken(customToken("ph-4")));
  cloud_->Stop();
  EXPECT_EQ(failureCode(auth->idToken(true)), "network-request-failed");
  EXPECT_TRUE(auth->currentUser().has_value());
}

TEST_F(BackendPlugins, DeletesObjectsAndCallsFunctionsAsTheSignedInUser) {
  auto auth = makeAuth();
  await(auth->ready());
  await(auth->signInWithCustomToken(customToken("ph-5")));

  std::string seenUid;
  cloud_->http().RegisterCallable(
      "echoCaller", [&seenUid](const nlohmann::json& data, const cloud::http::CallableContext& ctx) {
        if (data.value("fail", false)) throw cloud::http::CallableError("ALREADY_EXISTS", "taken");
        seenUid = ctx.auth ? ctx.auth->uid : "";
        return nlohmann::json{{"success", true}, {"echo", data.value("text", "")}};
      });
  FirebaseStorage storage(StorageConfig{"vantor-local.appspot.com", endpoint,
                                        QString::fromStdString(cloud_->http().functions_base_url())},
                          uiThread(), auth.get());

  const QVariant result = await(storage.callFunction("echoCaller", {{"text", "مرحبا"}}));
  EXPECT_EQ(result.toMap().value("echo").toString(), "مرحبا");
  EXPECT_EQ(seenUid, "ph-5");
  EXPECT_EQ(failureCode(storage.callFunction("echoCaller", {{"fail", true}})), "already-exists");
  EXPECT_EQ(failureCode(storage.callFunction("no such/name", {})), "invalid-argument");

  cloud_->storage().Put("pharmacies/ph-5/logo.jpg", "jpeg bytes", "image/jpeg");
  await(storage.deleteObject("pharmacies/ph-5/logo.jpg"));
  EXPECT_FALSE(cloud_->storage().Stat("pharmacies/ph-5/logo.jpg").has_value());
  EXPECT_EQ(failureCode(storage.deleteObject("pharmacies/ph-5/logo.jpg")), "object-not-found");
  // Another pharmacy's folder is not ours to touch.
  cloud_->storage().Put("pharmacies/ph-6/logo.jpg", "jpeg bytes", "image/jpeg");
  EXPECT_EQ(failureCode(storage.deleteObject("pharmacies/ph-6/logo.jpg")), "unauthorized");
  EXPECT_TRUE(cloud_->storage().Stat("pharmacies/ph-6/logo.jpg").has_value());
}

}  // namespace
}  // namespace vantor::backend

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
