// A list of documents for a view, kept in step with a live query by document id: every snapshot
// becomes the model's inserts, removals, moves and changes, never a reset, so a card's own state
// (expanded, busy) survives the list moving under it and an unchanged card is not rebuilt.
//
// Each row may carry an item: a QObject the screen makes for the document (a card's state),
// kept while the document stays in the list, told when it changes, and deleted when it leaves.
// A filter keeps only some documents of the query's result, in the query's order.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QHash>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

#include "vantor/firestore/firestore.h"

namespace vantor {

class LiveQuery;

class DocumentListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role {
    DocumentIdRole = Qt::UserRole + 1,  // "documentId"
    ItemRole,                           // "item": the row's QObject, or null
    DataRole,                           // "data": the document's fields
  };

  using Filter = std::function<bool(const firestore::DocumentSnapshot&)>;
  // Makes a row's item; the model becomes its parent.
  using ItemFactory = std::function<QObject*(const firestore::DocumentSnapshot&)>;
  // Tells a row's item that its document changed.
  using ItemUpdate = std::function<void(QObject*, const firestore::DocumentSnapshot&)>;

  explicit DocumentListModel(QObject* parent = nullptr);
  ~DocumentListModel() override;

  void setFilter(Filter filter);
  void setItems(ItemFactory make, ItemUpdate update = {});

  // Takes every snapshot of `query` from now on (and its latest one at once).
  void follow(LiveQuery& query);
  void unfollow();

  // Brings the rows in line with a snapshot of the query.
  void apply(const firestore::QuerySnapshot& snapshot);
  // Runs the filter again over the latest snapshot (after what it depends on changed). Until
  // then the filter is asked only about documents that are new or changed: a document's verdict
  // holds while the snapshots bring the very same version of it.
  void refilter();
  // Empties the list (and forgets the latest snapshot).
  void clear();

  int count() const { return static_cast<int>(rows_.size()); }
  int indexOf(const QString& documentId) const;
  const firestore::DocumentSnapshot& document(int row) const { return rows_.at(row).document; }
  QObject* item(int row) const { return rows_.at(row).item; }
  QStringList documentIds() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  struct Row {
    QString id;
    firestore::DocumentSnapshot document;
    QObject* item = nullptr;
  };
  // `previous`: the documents of the last sync, whose filter verdicts still hold for the very
  // same versions of them; null: every document is asked afresh.
  void sync(const QList<firestore::DocumentSnapshot>& documents, const QSet<QString>& changed,
            const QList<firestore::DocumentSnapshot>* previous);
  std::vector<char> verdicts(const QList<firestore::DocumentSnapshot>& documents,
                             const QList<firestore::DocumentSnapshot>* previous) const;
  Row makeRow(const firestore::DocumentSnapshot& document);

  Filter filter_;
  ItemFactory make_;
  ItemUpdate update_;
  std::vector<Row> rows_;
  std::optional<firestore::QuerySnapshot> last_;
  std::vector<char> passes_;  // the filter's verdict on each document of the last sync
  QPointer<LiveQuery> source_;
  QMetaObject::Connection sourceConnection_;
};

}  // namespace vantor
