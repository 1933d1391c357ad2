// The list model follows a query by document id: inserts, removals, moves and changes, never a
// reset; a row's own object survives the list moving under it.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "test_cloud.h"
#include "ui/document_list_model.h"
#include "ui/live_query.h"
#include "vantor/cloud/tool.h"

namespace vantor {
namespace {

using firestore::DocumentChange;
using firestore::DocumentReference;
using firestore::DocumentSnapshot;
using firestore::QuerySnapshot;

DocumentSnapshot doc(const QString& id, int version = 0) {
  return DocumentSnapshot(DocumentReference(QStringLiteral("orders/") + id), true, {{"version", version}});
}

// A snapshot holding `ids` in this order; the documents named in `modified` changed.
QuerySnapshot snapshot(const QStringList& ids, const QStringList& modified = {}) {
  QuerySnapshot s;
  for (const QString& id : ids) s.documents << doc(id, modified.contains(id) ? 1 : 0);
  for (const QString& id : modified)
    s.changes << DocumentChange{DocumentChange::Type::Modified, doc(id, 1), 0, 0};
  return s;
}

// Everything the model told its views, in order, in a compact form.
class Recorder {
 public:
  explicit Recorder(QAbstractItemModel& model) {
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) {
      log << QStringLiteral("+%1-%2").arg(a).arg(b);
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) {
      log << QStringLiteral("x%1-%2").arg(a).arg(b);
    });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                     [this](const QModelIndex&, int a, int, const QModelIndex&, int to) {
                       log << QStringLiteral("m%1>%2").arg(a).arg(to);
                     });
    QObject::connect(
        &model, &QAbstractItemModel::dataChanged,
        [this](const QModelIndex& a, const QModelIndex&) { log << QStringLiteral("c%1").arg(a.row()); });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { log << QStringLiteral("reset"); });
  }
  QStringList take() { return std::exchange(log, {}); }
  QStringList log;
};

TEST(DocumentListModel, AppliesEachSnapshotAsRowChanges) {
  const struct {
    const char* what;
    QStringList before;
    QStringList after;
    QStringList modified;
    QStringList signals_;
  } cases[] = {
      {"first snapshot: one insert of every row", {}, {"a", "b", "c"}, {}, {"+0-2"}},
      {"nothing changed: nothing said", {"a", "b"}, {"a", "b"}, {}, {}},
      {"a new row on top", {"a", "b"}, {"n", "a", "b"}, {}, {"+0-0"}},
      {"two new neighbours in one insert", {"a", "b"}, {"a", "n1", "n2", "b"}, {}, {"+1-2"}},
      {"removal from the middle", {"a", "b", "c"}, {"a", "c"}, {}, {"x1-1"}},
      {"two runs removed, last run first", {"a", "b", "c", "d", "e"}, {"a", "d"}, {}, {"x4-4", "x1-2"}},
      {"a change of one row only", {"a", "b", "c"}, {"a", "b", "c"}, {"b"}, {"c1"}},
      {"a move to the top", {"a", "b", "c"}, {"c", "a", "b"}, {}, {"m2>0"}},
      {"a changed row that moved", {"a", "b", "c"}, {"c", "a", "b"}, {"c"}, {"m2>0", "c0"}},
      {"everything goes", {"a", "b"}, {}, {}, {"x0-1"}},
      {"mixed: removal, insert and move", {"a", "b", "c"}, {"c", "n", "a"}, {}, {"x1-1", "m1>0", "+1-1"}},
      {"changes around an insert in a long list",
       {"a", "b", "c", "d", "e"},
       {"a", "b", "n", "c", "d", "e"},
       {"a", "e"},
       {"c0", "+2-2", "c5"}},
      {"a removal and a move between unchanged ends",
       {"a", "b", "c", "d", "e", "f"},
       {"a", "d", "b", "e", "f"},
       {},
       {"x2-2", "m2>1"}},
      {"a document named twice is listed once", {"a", "b"}, {"a", "b", "a"}, {}, {}},
      {"a new document named twice is listed once", {"a", "b"}, {"a", "n", "b", "n"}, {}, {"+1-1"}},
      {"a document named twice moves to where it first comes",
       {"a", "b", "c"},
       {"c", "a", "b", "c"},
       {},
       {"m2>0"}},
  };
  for (const auto& c : cases) {
    DocumentListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.apply(snapshot(c.before));
    Recorder recorder(model);
    model.apply(snapshot(c.after, c.modified));
    EXPECT_EQ(recorder.take(), c.signals_) << c.what;
    QStringList listed = c.after;
    listed.removeDuplicates();  // a document named twice is listed where it first comes
    EXPECT_EQ(model.documentIds(), listed) << c.what;
    for (int row = 0; row < model.count(); ++row) {
      const QVariantMap data = model.data(model.index(row), DocumentListModel::DataRole).toMap();
      EXPECT_EQ(data.value("version").toInt(), c.modified.contains(model.documentIds()[row]) ? 1 : 0)
          << c.what;
    }
  }
}

// A card's state object: made once per document, kept while it stays, deleted when it goes.
class Card : public QObject {
 public:
  bool expanded = false;
  int updates = 0;
};

TEST(DocumentListModel, ARowsObjectSurvivesMovesAndGoesWithItsDocument) {
  DocumentListModel model;
  int made = 0;
  model.setItems(
      [&](const DocumentSnapshot&) {
        ++made;
        return new Card;
      },
      [](QObject* item, const DocumentSnapshot&) { ++static_cast<Card*>(item)->updates; });
  model.apply(snapshot({"a", "b", "c"}));
  auto* b = static_cast<Card*>(model.item(1));
  b->expanded = true;
  QPointer<QObject> watched(b);

  model.apply(snapshot({"b", "n", "c", "a"}, {"b"}));
  EXPECT_EQ(made, 4);  // only the new document got a new object
  ASSERT_EQ(model.item(0), b);
  EXPECT_TRUE(b->expanded);
  EXPECT_EQ(b->updates, 1);
  EXPECT_EQ(model.data(model.index(0), DocumentListModel::ItemRole).value<QObject*>(), b);

  model.apply(snapshot({"n", "c", "a"}));
  EXPECT_TRUE(watched.isNull());  // deleted with its row
}

TEST(DocumentListModel, AFilterKeepsTheQueryOrderAndRunsAgainOnDemand) {
  DocumentListModel model;
  QSet<QString> hidden{"b"};
  model.setFilter([&](const DocumentSnapshot& d) { return !hidden.contains(d.id()); });
  model.apply(snapshot({"a", "b", "c"}));
  EXPECT_EQ(model.documentIds(), QStringList({"a", "c"}));
  Recorder recorder(model);
  hidden = {"c"};
  model.refilter();
  EXPECT_EQ(model.documentIds(), QStringList({"a", "b"}));
  EXPECT_EQ(recorder.take(), QStringList({"x1-1", "+1-1"}));
}

// The filter is asked about a document once per version: the database client hands unchanged
// documents on again as the very same values, and only new or changed ones are asked.
TEST(DocumentListModel, TheFilterIsAskedOnlyAboutNewOrChangedDocuments) {
  struct Step {
    QStringList versions;  // "id:version", in the query's order
    QStringList rows;      // the documents listed after it
    int asked;             // documents the filter was asked about
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"the same documents again and one more",
       {{{"a:0", "b:0", "c:0"}, {"a", "b", "c"}, 3},
        {{"a:0", "b:0", "c:0", "d:0"}, {"a", "b", "c", "d"}, 1}}},
      {"a new version is asked and leaves the list",
       {{{"a:0", "b:0"}, {"a", "b"}, 2}, {{"a:0", "b:1"}, {"a"}, 1}, {{"a:0", "b:2"}, {"a", "b"}, 1}}},
      {"verdicts follow the documents that move",
       {{{"a:0", "b:1", "c:0"}, {"a", "c"}, 3},
        {{"c:0", "b:1", "a:0"}, {"c", "a"}, 0},
        {{"b:1", "a:0", "c:0"}, {"a", "c"}, 0}}},
      {"a gone document's verdict goes with it",
       {{{"a:0", "b:1", "c:0"}, {"a", "c"}, 3},
        {{"a:0", "c:0"}, {"a", "c"}, 0},
        {{"a:0", "x:0", "c:0"}, {"a", "x", "c"}, 1},
        {{"b:1", "x:0"}, {"x"}, 1}}},
  };
  for (const auto& c : cases) {
    std::map<QString, DocumentSnapshot> versions;  // one value per version, handed on again
    auto version = [&](const QString& key) {
      auto it = versions.find(key);
      if (it == versions.end())
        it = versions.emplace(key, doc(key.section(':', 0, 0), key.section(':', 1).toInt())).first;
      return it->second;
    };
    DocumentListModel model;
    int asked = 0;
    model.setFilter([&](const DocumentSnapshot& d) {
      ++asked;
      return d.data().value("version").toInt() % 2 == 0;  // odd versions are hidden
    });
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      QuerySnapshot s;
      for (const QString& key : step.versions) s.documents << version(key);
      asked = 0;
      model.apply(s);
      EXPECT_EQ(model.documentIds(), step.rows) << c.what << ", step " << i;
      EXPECT_EQ(asked, step.asked) << c.what << ", step " << i;
    }
    asked = 0;
    model.refilter();
    EXPECT_EQ(asked, static_cast<int>(c.steps.back().versions.size())) << c.what << ": refilter asks again";
  }
}

// The same through a real live query of the local cloud: the pharmacy's feed, with a request
// hidden by the pharmacy (a change that keeps it in the query and takes it out of the list).
TEST(DocumentListModel, FollowsALiveFeedOfTheCloud) {
  testing::TestCloud cloud;
  testing::TestDevice device(cloud);
  const auto pharmacy =
      cloud.registerPharmacy(device, {QStringLiteral("صيدلية الشفاء"), QStringLiteral("07711111111")});
  device.signIn(pharmacy.customToken);
  const std::string patient = cloud.tool().CreatePatient({"مريض", "07800000001", "بغداد", "الكرادة"});

  const auto feed = firestore::Query(QStringLiteral("orders"))
                        .whereEqualTo("status", QStringLiteral("pending"))
                        .whereEqualTo("opaque_order_id", true)
                        .whereIn("order_governorate", {QStringLiteral("بغداد"), QStringLiteral("الكل")})
                        .orderBy("created_at", firestore::Direction::Descending);
  LiveQuery query;
  DocumentListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setFilter([&](const DocumentSnapshot& d) {
    return !d.data().value("ignored_by").toList().contains(pharmacy.pharmacistId);
  });
  model.setItems([](const DocumentSnapshot&) { return new Card; });
  const std::string first = cloud.tool().PostRequest({patient, "", "باراسيتامول"});
  query.start(device.database(), feed);
  model.follow(query);
  ASSERT_TRUE(testing::spinUntil([&] { return model.count() == 1; }));
  auto* firstCard = static_cast<Card*>(model.item(0));
  firstCard->expanded = true;

  Recorder recorder(model);
  const std::string second = cloud.tool().PostRequest({patient, "الكل", "أموكسيسيلين"});
  ASSERT_TRUE(testing::spinUntil([&] { return model.count() == 2; }));
  EXPECT_EQ(model.documentIds(),
            QStringList({QString::fromStdString(second), QString::fromStdString(first)}));
  EXPECT_EQ(model.item(1), firstCard);
  EXPECT_TRUE(firstCard->expanded);

  // Hidden by this pharmacy: still in the query, gone from the list.
  testing::await(device.database().update(
      device.database().doc(QStringLiteral("orders/") + QString::fromStdString(second)),
      {{"ignored_by", firestore::FieldValue::arrayUnion({pharmacy.pharmacistId})}}));
  ASSERT_TRUE(testing::spinUntil([&] { return model.count() == 1; }));
  ASSERT_TRUE(query.last().has_value());
  EXPECT_EQ(query.last()->size(), 2);

  // Cancelled by the patient: leaves the query and the list.
  cloud.tool().CancelRequest(first);
  ASSERT_TRUE(testing::spinUntil([&] { return model.count() == 0; }));
  EXPECT_EQ(recorder.take(), QStringList({"+0-0", "x0-0", "x0-0"}));
}

}  // namespace
}  // namespace vantor
