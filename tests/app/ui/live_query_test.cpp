// A live query says when what it shows is not current (`stale`) against the local cloud: the
// cloud goes away and comes back, a query starts while it is away, a stream is refused. What it
// showed last stays, and nothing is said to have changed because the stream went.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "test_cloud.h"
#include "ui/document_list_model.h"
#include "ui/live_query.h"
#include "vantor/backend/auth.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using testing::spinFor;
using testing::spinUntil;

class LiveQueryState : public ::testing::Test {
 protected:
  void SetUp() override {
    pharmacy =
        cloud.registerPharmacy(device, {QStringLiteral("صيدلية الشفاء"), QStringLiteral("07711111111")});
    device.signIn(pharmacy.customToken);
    select("o1", 100);
    select("o2", 200);
  }

  // An order whose patient chose this pharmacy.
  void select(const std::string& id, int64_t created) {
    cloud.putDocument("orders/" + id, {{"selected_pharmacy_id", pharmacy.pharmacistId.toStdString()},
                                       {"status", "selected_by_patient"},
                                       {"created_at", {{"$time", created}}}});
  }
  firestore::Query selected() const {
    return firestore::Query(QStringLiteral("orders"))
        .whereEqualTo("selected_pharmacy_id", pharmacy.pharmacistId)
        .orderBy("created_at", firestore::Direction::Descending);
  }

  testing::TestCloud cloud;
  testing::TestDevice device{cloud};
  testing::TestCloud::Pharmacy pharmacy;
};

TEST_F(LiveQueryState, WhatItShowsStaysWhileTheCloudIsAwayAndItSaysSo) {
  LiveQuery query;
  DocumentListModel model;
  model.follow(query);
  query.start(device.database(), selected(), LiveQuery::Retry{50ms, 200ms});
  ASSERT_TRUE(spinUntil([&] { return model.count() == 2; }));
  EXPECT_FALSE(query.stale());
  QSignalSpy snapshots(&query, &LiveQuery::snapshot);
  QSignalSpy staleChanges(&query, &LiveQuery::staleChanged);

  cloud.stop();
  ASSERT_TRUE(spinUntil([&] { return query.stale(); }));
  EXPECT_FALSE(query.down());  // nothing failed: the database reconnects by itself
  EXPECT_TRUE(query.loaded());
  EXPECT_EQ(model.count(), 2);
  EXPECT_EQ(snapshots.count(), 0);

  cloud.restart();
  ASSERT_TRUE(spinUntil([&] { return !query.stale(); }));
  // The same result came back: current again, and no snapshot to apply.
  EXPECT_EQ(snapshots.count(), 0);
  EXPECT_EQ(model.documentIds(), (QStringList{"o2", "o1"}));
  EXPECT_EQ(staleChanges.count(), 2);

  select("o3", 300);
  ASSERT_TRUE(spinUntil([&] { return model.count() == 3; }));
  EXPECT_EQ(snapshots.count(), 1);
  EXPECT_FALSE(query.stale());
}

TEST_F(LiveQueryState, AQueryStartedWhileTheCloudIsAwayIsStaleUntilItsFirstResult) {
  cloud.stop();
  LiveQuery query;
  query.start(device.database(), selected());
  ASSERT_TRUE(spinUntil([&] { return query.stale(); }));
  EXPECT_FALSE(query.loaded());  // nothing known yet: not an empty result

  cloud.restart();
  ASSERT_TRUE(spinUntil([&] { return query.loaded(); }));
  EXPECT_FALSE(query.stale());
  EXPECT_EQ(query.last()->size(), 2);
}

TEST_F(LiveQueryState, ARefusedStreamIsStaleWhileItIsOpenedAgainAndNotWhenItEndsForGood) {
  testing::await(device.auth().signOut());
  LiveQuery retried;
  LiveQuery once;
  QSignalSpy failures(&once, &LiveQuery::failed);
  retried.start(device.database(), selected(), LiveQuery::Retry{50ms, 200ms});
  once.start(device.database(), selected());
  ASSERT_TRUE(spinUntil([&] { return retried.down() && failures.count() == 1; }));
  EXPECT_TRUE(retried.stale());
  // Without retrying, the failure is the end: the screen says it failed, not that it waits.
  EXPECT_FALSE(once.stale());

  device.signIn(
      cloud.mintCustomToken(pharmacy.pharmacistId, {{"role", "pharmacist"},
                                                    {"profile_id", pharmacy.pharmacistId.toStdString()},
                                                    {"device_id", pharmacy.deviceId.toStdString()}}));
  ASSERT_TRUE(spinUntil([&] { return retried.loaded(); }));
  EXPECT_FALSE(retried.stale());
  EXPECT_FALSE(retried.down());
}

TEST_F(LiveQueryState, StoppingEndsTheStaleState) {
  LiveQuery query;
  query.start(device.database(), selected());
  ASSERT_TRUE(spinUntil([&] { return query.loaded(); }));
  cloud.stop();
  ASSERT_TRUE(spinUntil([&] { return query.stale(); }));
  query.stop();
  EXPECT_FALSE(query.stale());
  EXPECT_FALSE(query.loaded());
}

}  // namespace
}  // namespace vantor
