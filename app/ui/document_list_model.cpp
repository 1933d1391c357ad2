#include "ui/document_list_model.h"

#include <QSet>

#include "ui/live_query.h"

namespace vantor {

DocumentListModel::DocumentListModel(QObject* parent) : QAbstractListModel(parent) {}

DocumentListModel::~DocumentListModel() { unfollow(); }

void DocumentListModel::setFilter(Filter filter) {
  filter_ = std::move(filter);
  refilter();
}

void DocumentListModel::setItems(ItemFactory make, ItemUpdate update) {
  make_ = std::move(make);
  update_ = std::move(update);
}

void DocumentListModel::follow(LiveQuery& query) {
  unfollow();
  source_ = &query;
  sourceConnection_ = connect(&query, &LiveQuery::snapshot, this, &DocumentListModel::apply);
  if (query.last()) apply(*query.last());
}

void DocumentListModel::unfollow() {
  disconnect(sourceConnection_);
  source_ = nullptr;
}

void DocumentListModel::apply(const firestore::QuerySnapshot& snapshot) {
  QSet<QString> changed;
  for (const firestore::DocumentChange& change : snapshot.changes) {
    if (change.type == firestore::DocumentChange::Type::Modified) changed.insert(change.document.id());
  }
  last_ = snapshot;
  sync(snapshot.documents, changed);
}

void DocumentListModel::refilter() {
  if (last_) sync(last_->documents, {});
}

void DocumentListModel::clear() {
  last_.reset();
  sync({}, {});
}

DocumentListModel::Row DocumentListModel::makeRow(const firestore::DocumentSnapshot& document) {
  Row row{document.id(), document, nullptr};
  if (make_) {
    row.item = make_(document);
    if (row.item) row.item->setParent(this);
  }
  return row;
}

void DocumentListModel::sync(const QList<firestore::DocumentSnapshot>& documents,
                             const QSet<QString>& changed) {
  const int before = count();

  // What the list should hold, in the query's order. Each document's identifier is worked out
  // once: a snapshot of a large list is walked several times below.
  struct Wanted {
    QString id;
    const firestore::DocumentSnapshot* document;
  };
  std::vector<Wanted> wanted;
  wanted.reserve(documents.size());
  QSet<QString> wantedIds;
  wantedIds.reserve(documents.size());
  for (const firestore::DocumentSnapshot& document : documents) {
    if (filter_ && !filter_(document)) continue;
    QString id = document.id();
    if (wantedIds.contains(id)) continue;
    wantedIds.insert(id);
    wanted.push_back({std::move(id), &document});
  }

  // Rows that leave: removed from the end, a run of neighbours at a time.
  for (int end = count() - 1; end >= 0;) {
    if (wantedIds.contains(rows_[end].id)) {
      --end;
      continue;
    }
    int first = end;
    while (first > 0 && !wantedIds.contains(rows_[first - 1].id)) --first;
    beginRemoveRows({}, first, end);
    for (int i = first; i <= end; ++i) delete rows_[i].item;
    rows_.erase(rows_.begin() + first, rows_.begin() + end + 1);
    endRemoveRows();
    end = first - 1;
  }

  // Every row left is wanted: walk the wanted order, moving rows up into place and inserting
  // new ones (a run of new neighbours at a time).
  QSet<QString> present;
  present.reserve(count());
  for (const Row& row : rows_) present.insert(row.id);
  for (int i = 0; i < static_cast<int>(wanted.size());) {
    const firestore::DocumentSnapshot& document = *wanted[i].document;
    const QString& id = wanted[i].id;
    if (i < count() && rows_[i].id == id) {
      if (changed.contains(id)) {
        rows_[i].document = document;
        if (rows_[i].item && update_) update_(rows_[i].item, document);
        const QModelIndex at = index(i);
        emit dataChanged(at, at);
      }
      ++i;
      continue;
    }
    int from = -1;
    for (int j = i + 1; present.contains(id) && j < count(); ++j) {
      if (rows_[j].id == id) {
        from = j;
        break;
      }
    }
    if (from >= 0) {
      beginMoveRows({}, from, from, {}, i);
      Row moved = std::move(rows_[from]);
      rows_.erase(rows_.begin() + from);
      rows_.insert(rows_.begin() + i, std::move(moved));
      endMoveRows();
      continue;  // looked at again above: it may have changed too
    }
    int last = i;
    while (last + 1 < static_cast<int>(wanted.size()) && !present.contains(wanted[last + 1].id)) ++last;
    std::vector<Row> added;
    for (int k = i; k <= last; ++k) {
      added.push_back(makeRow(*wanted[k].document));
      present.insert(wanted[k].id);
    }
    beginInsertRows({}, i, last);
    rows_.insert(rows_.begin() + i, std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
    endInsertRows();
    i = last + 1;
  }

  if (count() != before) emit countChanged();
}

int DocumentListModel::indexOf(const QString& documentId) const {
  for (int i = 0; i < count(); ++i) {
    if (rows_[i].id == documentId) return i;
  }
  return -1;
}

QStringList DocumentListModel::documentIds() const {
  QStringList ids;
  for (const Row& row : rows_) ids << row.id;
  return ids;
}

int DocumentListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant DocumentListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    case DocumentIdRole:
      return row.id;
    case ItemRole:
      return QVariant::fromValue(row.item);
    case DataRole:
      return row.document.data();
    default:
      return {};
  }
}

QHash<int, QByteArray> DocumentListModel::roleNames() const {
  return {{DocumentIdRole, "documentId"}, {ItemRole, "item"}, {DataRole, "data"}};
}

}  // namespace vantor
