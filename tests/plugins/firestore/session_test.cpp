// The live stream across the end of an ID token's life, against a local cloud with the real
// access rules and tokens that live two seconds: the stream is ended by the server once the
// token has expired, and the client must open it again with a fresh token instead of failing
// its listeners (as after a computer slept past the token's lifetime).
#include <QFuture>
#include <filesystem>
#include <thread>

#include "support.h"
#include "vantor/cloud/local_cloud.h"

namespace fstest {
namespace {

using vantor::cloud::LocalCloud;
using vantor::cloud::LocalCloudOptions;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    LocalCloudOptions o;
    o.data_dir = dir_.string();
    o.id_token_ttl = 2;
    cloud_ = LocalCloud::Start(o);
    fsv1::CommitRequest req;
    req.set_database(kDb);
    auto* doc = req.add_writes()->mutable_update();
    doc->set_name(Name("pharmacists/ph1"));
    (*doc->mutable_fields())["pharmacy_governorate"].set_string_value("واسط");
    (*doc->mutable_fields())["has_delivery"].set_boolean_value(false);
    fsv1::CommitResponse resp;
    ASSERT_TRUE(cloud_->database().Commit(req, &resp).ok());
    Renew();
    db_ = MakeClient(cloud_->grpc_port());
    db_->setTokenProvider([this] { return token_; });
  }
  void TearDown() override {
    db_.reset();
    cloud_.reset();
    std::filesystem::remove_all(dir_);
  }
  void Renew() {
    auto& t = cloud_->tokens();
    token_ = QString::fromStdString(
        t.SignInWithCustomToken(
             t.MintCustomToken("ph1", {{"role", "pharmacist"}, {"profile_id", "ph1"}, {"device_id", "d"}}))
            .id_token);
    renewed_at_ = std::chrono::steady_clock::now();
    ++renewals_;
  }
  bool Expired() const {
    return std::chrono::steady_clock::now() - renewed_at_ >= std::chrono::milliseconds(1500);
  }
  void ChangeProfile(bool delivery) {
    fsv1::CommitRequest req;
    req.set_database(kDb);
    auto* w = req.add_writes();
    (*w->mutable_update()->mutable_fields())["has_delivery"].set_boolean_value(delivery);
    w->mutable_update()->set_name(Name("pharmacists/ph1"));
    w->mutable_update_mask()->add_field_paths("has_delivery");
    fsv1::CommitResponse resp;
    ASSERT_TRUE(cloud_->database().Commit(req, &resp).ok());
  }

  std::filesystem::path dir_;
  std::unique_ptr<LocalCloud> cloud_;
  std::unique_ptr<Firestore> db_;
  QString token_;
  std::chrono::steady_clock::time_point renewed_at_;
  int renewals_ = 0;
};

TEST_F(SessionTest, TheStreamReopensWithAFreshTokenAfterTheOldOneRanOut) {
  enum class Refresher { kNone, kRenewsWhenExpired, kRenewsOnlyWhenForced };
  struct Case {
    const char* name;
    Refresher refresher;
    bool listener_survives;
  };
  for (const auto& c : std::vector<Case>{
           {"no refresher: the reopened stream is refused", Refresher::kNone, false},
           {"the token is refreshed before the stream reopens", Refresher::kRenewsWhenExpired, true},
           {"a refusal is retried once after a forced refresh", Refresher::kRenewsOnlyWhenForced, true},
       }) {
    SCOPED_TRACE(c.name);
    Renew();
    db_->setTokenRefresher({});
    if (c.refresher != Refresher::kNone) {
      const Refresher kind = c.refresher;
      db_->setTokenRefresher([this, kind](bool force) {
        if (force || (kind == Refresher::kRenewsWhenExpired && Expired())) Renew();
        return QtFuture::makeReadyFuture(token_);
      });
    }
    std::vector<bool> seen;
    QStringList errors;
    ListenerRegistration reg = db_->listen(
        db_->doc("pharmacists/ph1"),
        [&](const DocumentSnapshot& s) { seen.push_back(s.data().value("has_delivery").toBool()); },
        [&](const FirestoreException& e) { errors << e.code(); });
    ASSERT_TRUE(SpinUntil([&] { return !seen.empty(); }));
    const bool before = seen.back();
    // The token runs out while the stream is idle; the next change ends the stream at the
    // server, and the client opens it again.
    SpinFor(2300);
    ChangeProfile(!before);
    const bool settled = SpinUntil([&] { return !errors.isEmpty() || seen.back() != before; }, 8000);
    ASSERT_TRUE(settled);
    if (c.listener_survives) {
      EXPECT_TRUE(errors.isEmpty()) << errors.join(",").toStdString();
      EXPECT_EQ(seen.back(), !before);
    } else {
      EXPECT_EQ(errors, QStringList{"unauthenticated"});
    }
    reg.remove();
  }
}

// The sign-in service is out of reach for longer than a token lives while the database answers:
// the refresher fails, and the provider, like the program's, has no token once it ran out. The
// listener is told that it is not current and does not fail; once the refresher answers again,
// the stream opens with a fresh token and the change made meanwhile arrives. A sign-in that is
// over (the refresher answers without a token) still fails the listener.
TEST_F(SessionTest, TheStreamWaitsForTheSignInServiceRatherThanFailingItsListeners) {
  struct Case {
    const char* name;
    bool signed_out;  // the refresher answers, with no token
  };
  for (const auto& c : std::vector<Case>{
           {"the sign-in service cannot be reached, then answers again", false},
           {"the sign-in is over", true},
       }) {
    SCOPED_TRACE(c.name);
    Renew();
    db_->setTokenProvider([this] { return Expired() ? QString() : token_; });
    bool down = false;
    db_->setTokenRefresher([this, &down, &c](bool force) {
      if (down && c.signed_out) return QtFuture::makeReadyFuture(QString());
      if (down)
        return QtFuture::makeExceptionalFuture<QString>(
            std::make_exception_ptr(std::runtime_error("network-request-failed")));
      if (force || Expired()) Renew();
      return QtFuture::makeReadyFuture(token_);
    });
    struct Seen {
      bool delivery;
      bool fromCache;
    };
    std::vector<Seen> seen;
    QStringList errors;
    ListenerRegistration reg = db_->listen(
        db_->doc("pharmacists/ph1"),
        [&](const DocumentSnapshot& s) {
          seen.push_back({s.data().value("has_delivery").toBool(), s.metadata().fromCache});
        },
        [&](const FirestoreException& e) { errors << e.code(); },
        ListenOptions{/*includeMetadataChanges=*/true});
    ASSERT_TRUE(SpinUntil([&] { return !seen.empty() && !seen.back().fromCache; }));
    const bool before = seen.back().delivery;

    // The token runs out while the refresher fails; the next change ends the stream at the
    // server.
    down = true;
    SpinFor(2300);
    ChangeProfile(!before);
    SpinFor(2500);
    if (c.signed_out) {
      ASSERT_EQ(errors.size(), 1);
      EXPECT_TRUE(errors[0] == "unauthenticated" || errors[0] == "permission-denied")
          << errors[0].toStdString();
      reg.remove();
      continue;
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(",").toStdString();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().fromCache) << "the listener was not told that it is behind";
    EXPECT_EQ(seen.back().delivery, before);

    down = false;
    EXPECT_TRUE(SpinUntil([&] { return !seen.back().fromCache; }, 5000)) << "not current again";
    EXPECT_EQ(seen.back().delivery, !before);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(",").toStdString();
    reg.remove();
  }
}

}  // namespace
}  // namespace fstest
