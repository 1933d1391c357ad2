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
  // The previous result stays at hand while the new one is compared with it.
  const std::optional<firestore::QuerySnapshot> previous = std::exchange(last_, snapshot);
  sync(last_->documents, changed, previous ? &previous->documents : nullptr);
}

void DocumentListModel::refilter() {
  if (last_) sync(last_->documents, {}, nullptr);
}

void DocumentListModel::clear() {
  last_.reset();
  sync({}, {}, nullptr);
}

DocumentListModel::Row DocumentListModel::makeRow(const firestore::DocumentSnapshot& document) {
  Row row{document.id(), document, nullptr};
  if (make_) {
    row.item = make_(document);
    if (row.item) row.item->setParent(this);
  }
  return row;
}

namespace {

// The document's identifier, as a view of its path (the last segment).
QStringView idOf(const firestore::DocumentSnapshot& document) {
  const QString& path = document.reference().path();
  return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The very same version of a document: what the database client hands on again, unchanged,
// shares its path and fields with the earlier snapshot's copy.
bool sameVersion(const firestore::DocumentSnapshot& a, const firestore::DocumentSnapshot& b) {
  return a.reference().path().isSharedWith(b.reference().path()) && a.data().isSharedWith(b.data()) &&
         a.exists() == b.exists() && a.updateTime() == b.updateTime() && a.createTime() == b.createTime();
}

}  // namespace

std::vector<char> DocumentListModel::verdicts(const QList<firestore::DocumentSnapshot>& documents,
                                              const QList<firestore::DocumentSnapshot>* previous) const {
  std::vector<char> passes(static_cast<size_t>(documents.size()), 1);
  if (!filter_) return passes;
  // A document the filter saw last time, in the very same version, keeps its verdict: the
  // previous result is walked alongside (most documents stay where they were), and looked up
  // by path only where the two part.
  const bool known = previous && static_cast<size_t>(previous->size()) == passes_.size();
  QHash<const QChar*, qsizetype> previousAt;
  qsizetype next = 0;
  for (qsizetype i = 0; i < documents.size(); ++i) {
    const firestore::DocumentSnapshot& document = documents[i];
    qsizetype seen = -1;
    if (known) {
      if (next < previous->size() && sameVersion(document, (*previous)[next])) {
        seen = next;
      } else {
        if (previousAt.isEmpty()) {
          previousAt.reserve(previous->size());
          for (qsizetype j = 0; j < previous->size(); ++j)
            previousAt.insert((*previous)[j].reference().path().constData(), j);
        }
        const auto at = previousAt.constFind(document.reference().path().constData());
        if (at != previousAt.cend() && sameVersion(document, (*previous)[*at])) seen = *at;
      }
    }
    if (seen >= 0) {
      passes[static_cast<size_t>(i)] = passes_[static_cast<size_t>(seen)];
      next = seen + 1;
    } else {
      passes[static_cast<size_t>(i)] = filter_(document) ? 1 : 0;
    }
  }
  return passes;
}

void DocumentListModel::sync(const QList<firestore::DocumentSnapshot>& documents,
                             const QSet<QString>& changed,
                             const QList<firestore::DocumentSnapshot>* previous) {
  const int before = count();
  std::vector<char> passes = verdicts(documents, previous);

  // What the list should hold, in the query's order (the identifiers are views of the
  // documents' paths: a snapshot of a large list is walked several times below).
  struct Wanted {
    QStringView id;
    const firestore::DocumentSnapshot* document;
  };
  std::vector<Wanted> wanted;
  wanted.reserve(static_cast<size_t>(documents.size()));
  for (qsizetype i = 0; i < documents.size(); ++i)
    if (passes[static_cast<size_t>(i)]) wanted.push_back({idOf(documents[i]), &documents[i]});
  passes_ = std::move(passes);

  // Most snapshots change a few documents of a long list: the rows before the first difference
  // and after the last one stay as they are, and only the part in between is worked out.
  const int rows = count();
  int size = static_cast<int>(wanted.size());
  int head = 0;
  while (head < rows && head < size && rows_[head].id == wanted[head].id) ++head;
  int tail = 0;
  while (tail < rows - head && tail < size - head && rows_[rows - 1 - tail].id == wanted[size - 1 - tail].id)
    ++tail;

  // Where each wanted document of that part is, and whether it already has a row.
  QHash<QStringView, int> wantedAt;
  std::vector<char> hasRow;
  auto locate = [&](int from, int to) {
    wantedAt.clear();
    wantedAt.reserve(to - from);
    for (int i = from; i < to; ++i) {
      if (wantedAt.contains(wanted[i].id)) return false;
      wantedAt.insert(wanted[i].id, i);
    }
    hasRow.assign(wanted.size(), 1);
    for (int i = from; i < to; ++i) hasRow[static_cast<size_t>(i)] = 0;
    for (int r = from; r < rows - tail; ++r)
      if (const auto at = wantedAt.constFind(QStringView(rows_[r].id)); at != wantedAt.cend())
        hasRow[static_cast<size_t>(*at)] = 1;
    return true;
  };
  // A snapshot that names a document twice lists it once, where it first comes. A document new
  // to the middle part that is listed before or after it is such a repeat: then the whole list
  // is worked out.
  bool trimmed = locate(head, size - tail);
  if (trimmed && head + tail > 0) {
    int fresh = 0;
    for (int i = head; i < size - tail; ++i) fresh += hasRow[static_cast<size_t>(i)] ? 0 : 1;
    if (static_cast<qint64>(fresh) * (head + tail) > 4 * static_cast<qint64>(rows)) trimmed = false;
    for (int i = head; trimmed && i < size - tail; ++i) {
      if (hasRow[static_cast<size_t>(i)]) continue;
      for (int r = 0; trimmed && r < head; ++r) trimmed = rows_[r].id != wanted[i].id;
      for (int r = rows - tail; trimmed && r < rows; ++r) trimmed = rows_[r].id != wanted[i].id;
    }
  }
  if (!trimmed) {
    std::vector<Wanted> unique;
    unique.reserve(wanted.size());
    QSet<QStringView> seen;
    seen.reserve(size);
    for (const Wanted& w : wanted) {
      if (seen.contains(w.id)) continue;
      seen.insert(w.id);
      unique.push_back(w);
    }
    wanted = std::move(unique);
    size = static_cast<int>(wanted.size());
    head = tail = 0;
    locate(0, size);
  }

  // Rows that leave: removed from the end, a run of neighbours at a time.
  for (int end = rows - tail - 1; end >= head;) {
    if (wantedAt.contains(QStringView(rows_[end].id))) {
      --end;
      continue;
    }
    int first = end;
    while (first > head && !wantedAt.contains(QStringView(rows_[first - 1].id))) --first;
    beginRemoveRows({}, first, end);
    for (int i = first; i <= end; ++i) delete rows_[i].item;
    rows_.erase(rows_.begin() + first, rows_.begin() + end + 1);
    endRemoveRows();
    end = first - 1;
  }

  // Every row left is wanted: walk the wanted order, moving rows up into place and inserting
  // new ones (a run of new neighbours at a time).
  for (int i = 0; i < static_cast<int>(wanted.size());) {
    const firestore::DocumentSnapshot& document = *wanted[i].document;
    const QStringView id = wanted[i].id;
    if (i < count() && rows_[i].id == id) {
      if (changed.contains(rows_[i].id)) {
        rows_[i].document = document;
        if (rows_[i].item && update_) update_(rows_[i].item, document);
        const QModelIndex at = index(i);
        emit dataChanged(at, at);
      }
      ++i;
      continue;
    }
    int from = -1;
    for (int j = i + 1; hasRow[static_cast<size_t>(i)] && j < count(); ++j) {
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
    while (last + 1 < size - tail && !hasRow[static_cast<size_t>(last + 1)]) ++last;
    std::vector<Row> added;
    for (int k = i; k <= last; ++k) {
      added.push_back(makeRow(*wanted[k].document));
      hasRow[static_cast<size_t>(k)] = 1;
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
