#include "codec.h"

#include <google/protobuf/util/message_differencer.h>

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

namespace vantor::firestore::detail {
namespace {

using FieldTransform = fsv1::DocumentTransform::FieldTransform;

[[noreturn]] void invalid(const QString& message) {
  throw FirestoreException(code::kInvalidArgument, message);
}

bool isSentinel(const QVariant& v) { return v.metaType() == QMetaType::fromType<FieldValue>(); }
bool isMap(const QVariant& v) { return v.metaType() == QMetaType::fromType<QVariantMap>(); }

void checkFieldPath(const FieldPath& path) {
  if (path.segments().isEmpty()) invalid(QStringLiteral("A field path cannot be empty."));
  for (const QString& s : path.segments())
    if (s.isEmpty())
      invalid(QStringLiteral("Invalid field path \"%1\": empty field name.").arg(path.toString()));
}

// Puts `value` at `path` inside `fields`, creating the maps on the way.
void setAt(google::protobuf::Map<std::string, fsv1::Value>* fields, const QStringList& path, int index,
           fsv1::Value value) {
  const std::string key = path[index].toStdString();
  if (index == path.size() - 1) {
    (*fields)[key] = std::move(value);
    return;
  }
  fsv1::Value& next = (*fields)[key];
  if (!next.has_map_value()) next.mutable_map_value();
  setAt(next.mutable_map_value()->mutable_fields(), path, index + 1, std::move(value));
}

FieldTransform transformFor(const FieldValue& sentinel, const FieldPath& path, const DatabaseName& db) {
  FieldTransform t;
  t.set_field_path(encodeFieldPath(path));
  if (sentinel.kind == FieldValue::Kind::ServerTimestamp) {
    t.set_set_to_server_value(FieldTransform::REQUEST_TIME);
  } else {
    auto* elements = t.mutable_append_missing_elements();
    for (const QVariant& e : sentinel.elements) *elements->add_values() = encodeValue(e, db);
  }
  return t;
}

// Walks a map of data: plain values land in `fields`, transforms in `write`; `leaves` (when
// given) receives the field paths that a merge writes. `prefix` is the map's own place.
void encodeData(const QVariantMap& data, const QStringList& prefix, bool allowDelete,
                google::protobuf::Map<std::string, fsv1::Value>* fields, fsv1::Write* write,
                std::vector<FieldPath>* leaves, const DatabaseName& db) {
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (it.key().isEmpty()) invalid(QStringLiteral("A field name cannot be empty."));
    QStringList path = prefix;
    path << it.key();
    const QVariant& v = it.value();
    if (isSentinel(v)) {
      const FieldValue sentinel = v.value<FieldValue>();
      if (sentinel.kind == FieldValue::Kind::Delete) {
        if (!allowDelete)
          invalid(
              QStringLiteral(
                  "FieldValue::deleteField() is only allowed in update and set with merge (field \"%1\").")
                  .arg(path.join(QLatin1Char('.'))));
        if (leaves) leaves->push_back(FieldPath(path));
        continue;
      }
      *write->add_update_transforms() = transformFor(sentinel, FieldPath(path), db);
      continue;
    }
    if (isMap(v) && !v.toMap().isEmpty()) {
      fsv1::Value& nested = (*fields)[it.key().toStdString()];
      nested.mutable_map_value();
      encodeData(v.toMap(), path, allowDelete, nested.mutable_map_value()->mutable_fields(), write, leaves,
                 db);
      continue;
    }
    (*fields)[it.key().toStdString()] = encodeValue(v, db);
    if (leaves) leaves->push_back(FieldPath(path));
  }
}

int typeOrder(const fsv1::Value& v) {
  switch (v.value_type_case()) {
    case fsv1::Value::kNullValue:
      return 0;
    case fsv1::Value::kBooleanValue:
      return 1;
    case fsv1::Value::kIntegerValue:
    case fsv1::Value::kDoubleValue:
      return 2;
    case fsv1::Value::kTimestampValue:
      return 3;
    case fsv1::Value::kStringValue:
      return 4;
    case fsv1::Value::kBytesValue:
      return 5;
    case fsv1::Value::kReferenceValue:
      return 6;
    case fsv1::Value::kGeoPointValue:
      return 7;
    case fsv1::Value::kArrayValue:
      return 8;
    case fsv1::Value::kMapValue:
      return 9;
    default:
      return 10;
  }
}

template <typename T>
int cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compareNumbers(const fsv1::Value& a, const fsv1::Value& b) {
  if (a.has_integer_value() && b.has_integer_value()) return cmp(a.integer_value(), b.integer_value());
  const double x = a.has_integer_value() ? static_cast<double>(a.integer_value()) : a.double_value();
  const double y = b.has_integer_value() ? static_cast<double>(b.integer_value()) : b.double_value();
  // NaN sorts before every other number.
  if (std::isnan(x)) return std::isnan(y) ? 0 : -1;
  if (std::isnan(y)) return 1;
  return cmp(x, y);
}

// Reference names compare segment by segment.
int compareNames(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (true) {
    const bool aEnd = i > a.size(), bEnd = j > b.size();
    if (aEnd || bEnd) return cmp(!aEnd, !bEnd);
    size_t ie = a.find('/', i), je = b.find('/', j);
    if (ie == std::string::npos) ie = a.size();
    if (je == std::string::npos) je = b.size();
    if (int c = a.compare(i, ie - i, b, j, je - j); c != 0) return c < 0 ? -1 : 1;
    i = ie + 1;
    j = je + 1;
  }
}

const fsv1::Value* lookup(const fsv1::Document& doc, const std::vector<std::string>& path) {
  const google::protobuf::Map<std::string, fsv1::Value>* fields = &doc.fields();
  const fsv1::Value* v = nullptr;
  for (const std::string& s : path) {
    if (!fields) return nullptr;
    auto it = fields->find(s);
    if (it == fields->end()) return nullptr;
    v = &it->second;
    fields = v->has_map_value() ? &v->map_value().fields() : nullptr;
  }
  return v;
}

}  // namespace

QString DatabaseName::relative(const std::string& name) const {
  const std::string prefix = root() + "/";
  if (name.compare(0, prefix.size(), prefix) != 0) return {};
  return QString::fromStdString(name.substr(prefix.size()));
}

void checkDocument(const DocumentReference& ref) {
  if (!ref.isValid()) invalid(QStringLiteral("Invalid document path \"%1\".").arg(ref.path()));
}

std::string encodeFieldPath(const FieldPath& path) {
  static const QRegularExpression simple(QStringLiteral("^[A-Za-z_][A-Za-z_0-9]*$"));
  checkFieldPath(path);
  QStringList out;
  for (const QString& s : path.segments()) {
    if (simple.match(s).hasMatch()) {
      out << s;
    } else {
      QString quoted = s;
      quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
          .replace(QLatin1Char('`'), QStringLiteral("\\`"));
      out << QLatin1Char('`') + quoted + QLatin1Char('`');
    }
  }
  return out.join(QLatin1Char('.')).toStdString();
}

fsv1::Value encodeValue(const QVariant& value, const DatabaseName& db) {
  fsv1::Value out;
  const QMetaType type = value.metaType();
  if (!value.isValid() || type == QMetaType::fromType<std::nullptr_t>()) {
    out.set_null_value(google::protobuf::NULL_VALUE);
    return out;
  }
  switch (type.id()) {
    case QMetaType::Bool:
      out.set_boolean_value(value.toBool());
      return out;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
      out.set_integer_value(value.toLongLong());
      return out;
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      const qulonglong u = value.toULongLong();
      if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        invalid(QStringLiteral("Integer %1 is out of the 64-bit signed range.").arg(u));
      out.set_integer_value(static_cast<qint64>(u));
      return out;
    }
    case QMetaType::Double:
    case QMetaType::Float:
      out.set_double_value(value.toDouble());
      return out;
    case QMetaType::QString:
      out.set_string_value(value.toString().toStdString());
      return out;
    case QMetaType::QByteArray: {
      const QByteArray b = value.toByteArray();
      out.set_bytes_value(std::string(b.constData(), static_cast<size_t>(b.size())));
      return out;
    }
    case QMetaType::QDateTime: {
      const qint64 ms = value.toDateTime().toMSecsSinceEpoch();
      qint64 seconds = ms / 1000, rest = ms % 1000;
      if (rest < 0) {
        rest += 1000;
        seconds -= 1;
      }
      out.mutable_timestamp_value()->set_seconds(seconds);
      out.mutable_timestamp_value()->set_nanos(static_cast<int32_t>(rest * 1000000));
      return out;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      auto* array = out.mutable_array_value();
      for (const QVariant& e : value.toList()) {
        if (isSentinel(e)) invalid(QStringLiteral("FieldValue sentinels cannot stand inside an array."));
        if (e.metaType() == QMetaType::fromType<QVariantList>() ||
            e.metaType() == QMetaType::fromType<QStringList>())
          invalid(QStringLiteral("Nested arrays are not supported."));
        *array->add_values() = encodeValue(e, db);
      }
      return out;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      auto* fields = out.mutable_map_value()->mutable_fields();
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) {
        if (isSentinel(it.value())) invalid(QStringLiteral("FieldValue sentinels are not allowed here."));
        (*fields)[it.key().toStdString()] = encodeValue(it.value(), db);
      }
      return out;
    }
    default:
      break;
  }
  if (type == QMetaType::fromType<Timestamp>()) {
    const Timestamp t = value.value<Timestamp>();
    out.mutable_timestamp_value()->set_seconds(t.seconds);
    out.mutable_timestamp_value()->set_nanos(t.nanos);
    return out;
  }
  if (type == QMetaType::fromType<GeoPoint>()) {
    const GeoPoint g = value.value<GeoPoint>();
    out.mutable_geo_point_value()->set_latitude(g.latitude);
    out.mutable_geo_point_value()->set_longitude(g.longitude);
    return out;
  }
  if (type == QMetaType::fromType<DocumentReference>()) {
    const DocumentReference ref = value.value<DocumentReference>();
    checkDocument(ref);
    out.set_reference_value(db.full(ref.path()));
    return out;
  }
  if (isSentinel(value))
    invalid(QStringLiteral("FieldValue sentinels are only allowed as field values of a write."));
  invalid(QStringLiteral("Unsupported value type \"%1\".").arg(QString::fromUtf8(type.name())));
}

QVariant decodeValue(const fsv1::Value& v, const DatabaseName& db) {
  switch (v.value_type_case()) {
    case fsv1::Value::kNullValue:
      return QVariant::fromValue(nullptr);
    case fsv1::Value::kBooleanValue:
      return QVariant(v.boolean_value());
    case fsv1::Value::kIntegerValue:
      return QVariant(static_cast<qint64>(v.integer_value()));
    case fsv1::Value::kDoubleValue:
      return QVariant(v.double_value());
    case fsv1::Value::kTimestampValue:
      return QVariant::fromValue(Timestamp{v.timestamp_value().seconds(), v.timestamp_value().nanos()});
    case fsv1::Value::kStringValue:
      return QVariant(QString::fromStdString(v.string_value()));
    case fsv1::Value::kBytesValue:
      return QVariant(QByteArray(v.bytes_value().data(), static_cast<qsizetype>(v.bytes_value().size())));
    case fsv1::Value::kReferenceValue: {
      QString path = db.relative(v.reference_value());
      if (path.isEmpty()) path = QString::fromStdString(v.reference_value());
      return QVariant::fromValue(DocumentReference(path));
    }
    case fsv1::Value::kGeoPointValue:
      return QVariant::fromValue(GeoPoint{v.geo_point_value().latitude(), v.geo_point_value().longitude()});
    case fsv1::Value::kArrayValue: {
      QVariantList list;
      list.reserve(v.array_value().values_size());
      for (const auto& e : v.array_value().values()) list.push_back(decodeValue(e, db));
      return QVariant(list);
    }
    case fsv1::Value::kMapValue:
      return QVariant(decodeFields(v.map_value().fields(), db));
    default:
      return {};
  }
}

namespace {

// The field names of a thread's recent documents: the documents of one answer name the same
// fields, so their maps share one string per name instead of decoding and holding it again.
class FieldNames {
 public:
  const QString& get(const std::string& key) {
    if (auto it = names_.find(key); it != names_.end()) return it->second;
    if (names_.size() >= kMaxNames) names_.clear();  // an answer of many different names
    return names_.emplace(key, QString::fromStdString(key)).first->second;
  }

 private:
  static constexpr size_t kMaxNames = 512;
  std::unordered_map<std::string, QString> names_;
};

}  // namespace

QVariantMap decodeFields(const google::protobuf::Map<std::string, fsv1::Value>& fields,
                         const DatabaseName& db) {
  thread_local FieldNames names;
  QVariantMap out;
  for (const auto& [k, v] : fields) {
    const QString name = names.get(k);  // a copy: a nested map's names may clear the table
    out.insert(name, decodeValue(v, db));
  }
  return out;
}

DocumentSnapshot decodeDocument(const fsv1::Document& doc, const DatabaseName& db) {
  return DocumentSnapshot(DocumentReference(db.relative(doc.name())), true, decodeFields(doc.fields(), db),
                          Timestamp{doc.create_time().seconds(), doc.create_time().nanos()},
                          Timestamp{doc.update_time().seconds(), doc.update_time().nanos()});
}

DocumentSnapshot missingDocument(const DocumentReference& ref) { return DocumentSnapshot(ref, false, {}); }

fsv1::Write encodeWrite(const WriteBatch::Write& write, const DatabaseName& db) {
  checkDocument(write.reference);
  fsv1::Write out;
  const std::string name = db.full(write.reference.path());
  switch (write.kind) {
    case WriteBatch::Write::Kind::Delete:
      out.set_delete_(name);
      return out;
    case WriteBatch::Write::Kind::Set:
      out.mutable_update()->set_name(name);
      encodeData(write.data, {}, false, out.mutable_update()->mutable_fields(), &out, nullptr, db);
      return out;
    case WriteBatch::Write::Kind::Merge: {
      out.mutable_update()->set_name(name);
      std::vector<FieldPath> leaves;
      encodeData(write.data, {}, true, out.mutable_update()->mutable_fields(), &out, &leaves, db);
      auto* mask = out.mutable_update_mask();
      for (const FieldPath& p : leaves) mask->add_field_paths(encodeFieldPath(p));
      return out;
    }
    case WriteBatch::Write::Kind::Update: {
      if (write.fields.empty()) invalid(QStringLiteral("An update needs at least one field."));
      out.mutable_update()->set_name(name);
      auto* fields = out.mutable_update()->mutable_fields();
      auto* mask = out.mutable_update_mask();
      for (const auto& [path, value] : write.fields) {
        checkFieldPath(path);
        if (path.isDocumentId()) invalid(QStringLiteral("The document identifier cannot be updated."));
        if (isSentinel(value)) {
          const FieldValue sentinel = value.value<FieldValue>();
          if (sentinel.kind == FieldValue::Kind::Delete)
            mask->add_field_paths(encodeFieldPath(path));
          else
            *out.add_update_transforms() = transformFor(sentinel, path, db);
          continue;
        }
        if (isMap(value)) {
          // The map replaces the field; transforms inside it apply after.
          fsv1::Value nested;
          nested.mutable_map_value();
          encodeData(value.toMap(), path.segments(), false, nested.mutable_map_value()->mutable_fields(),
                     &out, nullptr, db);
          setAt(fields, path.segments(), 0, std::move(nested));
        } else {
          setAt(fields, path.segments(), 0, encodeValue(value, db));
        }
        mask->add_field_paths(encodeFieldPath(path));
      }
      out.mutable_current_document()->set_exists(true);
      return out;
    }
  }
  return out;
}

EncodedQuery encodeQuery(const Query& query, const DatabaseName& db) {
  const QStringList parts = query.collectionPath().split(QLatin1Char('/'));
  if (query.collectionPath().isEmpty() || parts.size() % 2 != 1 || parts.contains(QString()))
    invalid(QStringLiteral("Invalid collection path \"%1\".").arg(query.collectionPath()));
  EncodedQuery out;
  out.parent = parts.size() == 1 ? db.root() : db.full(parts.mid(0, parts.size() - 1).join(QLatin1Char('/')));
  auto& q = out.query;
  q.add_from()->set_collection_id(parts.back().toStdString());

  using FF = fsv1::StructuredQuery::FieldFilter;
  auto encodeFilter = [&](const Filter& f, fsv1::StructuredQuery::Filter* target) {
    const bool list = f.op == FilterOp::In || f.op == FilterOp::NotIn || f.op == FilterOp::ArrayContainsAny;
    auto refFor = [&](const QVariant& v) -> QVariant {
      // A filter on the document identifier takes identifiers or references.
      if (v.metaType() == QMetaType::fromType<DocumentReference>()) return v;
      return QVariant::fromValue(DocumentReference(query.collectionPath() + QLatin1Char('/') + v.toString()));
    };
    QVariant value = f.value;
    if (list) {
      if (value.metaType() != QMetaType::fromType<QVariantList>() &&
          value.metaType() != QMetaType::fromType<QStringList>())
        invalid(QStringLiteral("An 'in', 'not-in' or 'array-contains-any' filter needs a list."));
      QVariantList items = value.toList();
      if (items.isEmpty())
        invalid(QStringLiteral("An 'in', 'not-in' or 'array-contains-any' filter needs a non-empty list."));
      if (f.field.isDocumentId())
        for (QVariant& i : items) i = refFor(i);
      value = items;
    } else if (f.field.isDocumentId()) {
      value = refFor(value);
    }
    auto* ff = target->mutable_field_filter();
    ff->mutable_field()->set_field_path(encodeFieldPath(f.field));
    static const FF::Operator kOps[] = {FF::EQUAL,
                                        FF::NOT_EQUAL,
                                        FF::LESS_THAN,
                                        FF::LESS_THAN_OR_EQUAL,
                                        FF::GREATER_THAN,
                                        FF::GREATER_THAN_OR_EQUAL,
                                        FF::ARRAY_CONTAINS,
                                        FF::ARRAY_CONTAINS_ANY,
                                        FF::IN,
                                        FF::NOT_IN};
    ff->set_op(kOps[static_cast<int>(f.op)]);
    if (isSentinel(value)) invalid(QStringLiteral("FieldValue sentinels cannot be used in a filter."));
    *ff->mutable_value() = encodeValue(value, db);
  };
  const auto& filters = query.filters();
  if (filters.size() == 1) {
    encodeFilter(filters.front(), q.mutable_where());
  } else if (filters.size() > 1) {
    auto* composite = q.mutable_where()->mutable_composite_filter();
    composite->set_op(fsv1::StructuredQuery::CompositeFilter::AND);
    for (const Filter& f : filters) encodeFilter(f, composite->add_filters());
  }
  for (const OrderBy& o : query.orders()) {
    auto* order = q.add_order_by();
    order->mutable_field()->set_field_path(encodeFieldPath(o.field));
    order->set_direction(o.direction == Direction::Descending ? fsv1::StructuredQuery::DESCENDING
                                                              : fsv1::StructuredQuery::ASCENDING);
  }
  if (query.limitCount() >= 0) q.mutable_limit()->set_value(query.limitCount());
  return out;
}

int compareValues(const fsv1::Value& a, const fsv1::Value& b) {
  const int ta = typeOrder(a), tb = typeOrder(b);
  if (ta != tb) return cmp(ta, tb);
  switch (a.value_type_case()) {
    case fsv1::Value::kNullValue:
      return 0;
    case fsv1::Value::kBooleanValue:
      return cmp(a.boolean_value(), b.boolean_value());
    case fsv1::Value::kIntegerValue:
    case fsv1::Value::kDoubleValue:
      return compareNumbers(a, b);
    case fsv1::Value::kTimestampValue: {
      if (int c = cmp(a.timestamp_value().seconds(), b.timestamp_value().seconds())) return c;
      return cmp(a.timestamp_value().nanos(), b.timestamp_value().nanos());
    }
    case fsv1::Value::kStringValue:
      return cmp(a.string_value(), b.string_value());  // UTF-8 bytes
    case fsv1::Value::kBytesValue:
      return cmp(a.bytes_value(), b.bytes_value());
    case fsv1::Value::kReferenceValue:
      return compareNames(a.reference_value(), b.reference_value());
    case fsv1::Value::kGeoPointValue: {
      if (int c = cmp(a.geo_point_value().latitude(), b.geo_point_value().latitude())) return c;
      return cmp(a.geo_point_value().longitude(), b.geo_point_value().longitude());
    }
    case fsv1::Value::kArrayValue: {
      const auto& x = a.array_value().values();
      const auto& y = b.array_value().values();
      for (int i = 0; i < x.size() && i < y.size(); ++i)
        if (int c = compareValues(x[i], y[i])) return c;
      return cmp(x.size(), y.size());
    }
    case fsv1::Value::kMapValue: {
      std::map<std::string, const fsv1::Value*> x, y;
      for (const auto& [k, v] : a.map_value().fields()) x[k] = &v;
      for (const auto& [k, v] : b.map_value().fields()) y[k] = &v;
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        if (int c = cmp(i->first, j->first)) return c;
        if (int c = compareValues(*i->second, *j->second)) return c;
      }
      return cmp(i != x.end(), j != y.end());
    }
    default:
      return 0;
  }
}

DocumentOrder::DocumentOrder(const Query& query) {
  for (const OrderBy& o : query.orders()) {
    Key key;
    key.descending = o.direction == Direction::Descending;
    if (!o.field.isDocumentId())
      for (const QString& s : o.field.segments()) key.field.push_back(s.toStdString());
    keys.push_back(std::move(key));
  }
}

bool DocumentOrder::operator()(const fsv1::Document& a, const fsv1::Document& b) const {
  bool descending = false;
  for (const Key& key : keys) {
    descending = key.descending;
    int c = 0;
    if (key.field.empty()) {
      c = compareNames(a.name(), b.name());
    } else {
      const fsv1::Value* x = lookup(a, key.field);
      const fsv1::Value* y = lookup(b, key.field);
      if (x && y)
        c = compareValues(*x, *y);
      else
        c = cmp(x != nullptr, y != nullptr);
    }
    if (c != 0) return descending ? c > 0 : c < 0;
  }
  const int c = compareNames(a.name(), b.name());
  return descending ? c > 0 : c < 0;
}

// One version of a document has one update time; without one, compare the contents.
bool sameDocument(const fsv1::Document& a, const fsv1::Document& b) {
  if (a.has_update_time() && b.has_update_time())
    return a.name() == b.name() && a.update_time().seconds() == b.update_time().seconds() &&
           a.update_time().nanos() == b.update_time().nanos();
  return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

QString codeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return QStringLiteral("ok");
    case grpc::StatusCode::CANCELLED:
      return QString::fromLatin1(code::kCancelled);
    case grpc::StatusCode::INVALID_ARGUMENT:
      return QString::fromLatin1(code::kInvalidArgument);
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return QString::fromLatin1(code::kDeadlineExceeded);
    case grpc::StatusCode::NOT_FOUND:
      return QString::fromLatin1(code::kNotFound);
    case grpc::StatusCode::ALREADY_EXISTS:
      return QString::fromLatin1(code::kAlreadyExists);
    case grpc::StatusCode::PERMISSION_DENIED:
      return QString::fromLatin1(code::kPermissionDenied);
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return QString::fromLatin1(code::kResourceExhausted);
    case grpc::StatusCode::FAILED_PRECONDITION:
      return QString::fromLatin1(code::kFailedPrecondition);
    case grpc::StatusCode::ABORTED:
      return QString::fromLatin1(code::kAborted);
    case grpc::StatusCode::OUT_OF_RANGE:
      return QString::fromLatin1(code::kOutOfRange);
    case grpc::StatusCode::UNIMPLEMENTED:
      return QString::fromLatin1(code::kUnimplemented);
    case grpc::StatusCode::INTERNAL:
      return QString::fromLatin1(code::kInternal);
    case grpc::StatusCode::UNAVAILABLE:
      return QString::fromLatin1(code::kUnavailable);
    case grpc::StatusCode::DATA_LOSS:
      return QString::fromLatin1(code::kDataLoss);
    case grpc::StatusCode::UNAUTHENTICATED:
      return QString::fromLatin1(code::kUnauthenticated);
    default:
      return QString::fromLatin1(code::kUnknown);
  }
}

FirestoreException toException(const grpc::Status& status) {
  return FirestoreException(codeName(status.error_code()), QString::fromStdString(status.error_message()));
}

bool isPermanent(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::UNKNOWN:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
    case grpc::StatusCode::INTERNAL:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::ABORTED:
      return false;
    default:
      return true;
  }
}

}  // namespace vantor::firestore::detail
