#include "query.h"

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <set>

#include "validate.h"

namespace vantor::cloud {
namespace {

using FieldFilter = StructuredQuery::FieldFilter;
using UnaryFilter = StructuredQuery::UnaryFilter;

constexpr int kMaxDisjunctionValues = 30;  // in, array-contains-any
constexpr int kMaxNotInValues = 10;
constexpr size_t kIndexedStringBytes = 1499;  // a string's index entry ends with one more byte
constexpr size_t kIndexedBytesBytes = 1500;

grpc::Status Invalid(std::string message) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::move(message));
}

bool ArrayContains(const Value& array, const Value& v) {
  for (const auto& e : array.array_value().values())
    if (ValuesEqual(e, v)) return true;
  return false;
}

bool IsInequality(FieldFilter::Operator op) {
  switch (op) {
    case FieldFilter::LESS_THAN:
    case FieldFilter::LESS_THAN_OR_EQUAL:
    case FieldFilter::GREATER_THAN:
    case FieldFilter::GREATER_THAN_OR_EQUAL:
    case FieldFilter::NOT_EQUAL:
    case FieldFilter::NOT_IN: return true;
    default: return false;
  }
}

int Cmp(size_t a, size_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Compares the first `keep` bytes; a value cut there sorts after one that ends there.
int CompareCut(std::string_view a, std::string_view b, size_t keep) {
  int c = a.substr(0, keep).compare(b.substr(0, keep));
  if (c) return c < 0 ? -1 : 1;
  return Cmp(std::min(a.size(), keep + 1), std::min(b.size(), keep + 1));
}

grpc::Status ParsePath(const std::string& text, FieldPath* out) {
  std::string why;
  auto p = ParseFieldPath(text, &why);
  if (!p) return Invalid("Invalid field path \"" + text + "\": " + why + ".");
  *out = std::move(*p);
  return grpc::Status::OK;
}

// Filters and cursors on __name__ compare relative paths: turn full names into them.
grpc::Status NameValue(const DatabaseName& db, const Value& in, Value* out) {
  if (in.value_type_case() != Value::kReferenceValue)
    return Invalid("A filter or cursor on __name__ needs a reference value.");
  std::string path;
  if (auto s = ParseDocumentName(db, in.reference_value(), &path); !s.ok()) return s;
  out->set_reference_value(path);
  return grpc::Status::OK;
}

bool NullOrNaN(const Value& v) { return IsNull(v) || IsNaN(v); }

// A value a filter compares with: valid, and small enough for an index entry.
grpc::Status FilterValue(const FieldPath& field, const Value& v) {
  if (auto s = ValidateValue(v, nullptr); !s.ok()) return s;
  if (ValueSize(v) > kMaxIndexedBytes)
    return Invalid("The value for " + field.ToString() + " is too large to be used in a query.");
  return grpc::Status::OK;
}

grpc::Status CompileValue(const DatabaseName& db, FieldFilter::Operator op, const Value& in, Filter* out) {
  const FieldPath& field = out->field;
  const bool list =
      op == FieldFilter::IN || op == FieldFilter::NOT_IN || op == FieldFilter::ARRAY_CONTAINS_ANY;
  if (!list) {
    if (field.IsDocumentName()) return NameValue(db, in, &out->value);
    if (auto s = FilterValue(field, in); !s.ok()) return s;
    out->value = in;
    switch (op) {
      case FieldFilter::EQUAL:
      case FieldFilter::ARRAY_CONTAINS:
      case FieldFilter::LESS_THAN:
      case FieldFilter::LESS_THAN_OR_EQUAL:
      case FieldFilter::GREATER_THAN:
      case FieldFilter::GREATER_THAN_OR_EQUAL: out->matches_nothing = NullOrNaN(in); break;
      case FieldFilter::NOT_EQUAL: out->matches_nothing = IsNull(in); break;
      default: break;
    }
    return grpc::Status::OK;
  }
  if (in.value_type_case() != Value::kArrayValue || in.array_value().values_size() == 0)
    return Invalid("An 'in', 'not-in' or 'array-contains-any' filter needs a non-empty array value.");
  const int limit = op == FieldFilter::NOT_IN ? kMaxNotInValues : kMaxDisjunctionValues;
  if (in.array_value().values_size() > limit)
    return Invalid(std::string(op == FieldFilter::NOT_IN ? "A 'not-in'" : "An 'in' or 'array-contains-any'") +
                   " filter takes at most " + std::to_string(limit) + " values.");
  auto* arr = out->value.mutable_array_value();
  for (const auto& e : in.array_value().values()) {
    if (field.IsDocumentName()) {
      if (auto s = NameValue(db, e, arr->add_values()); !s.ok()) return s;
      continue;
    }
    if (auto s = FilterValue(field, e); !s.ok()) return s;
    if (IsNull(e) && op == FieldFilter::NOT_IN) out->not_in_null = true;
    if (NullOrNaN(e)) continue;  // null and NaN equal nothing
    // The values of a list compare as they would be stored: time stamps to the microsecond.
    Value* kept = arr->add_values();
    *kept = e;
    TruncateTimes(kept);
  }
  if (arr->values_size() == 0 && op != FieldFilter::NOT_IN) out->matches_nothing = true;
  return grpc::Status::OK;
}

// What a query's filters hold, for the rules on combining them.
struct FilterCensus {
  std::set<FieldPath> inequalities;
  int not_filters = 0;  // !=, not-in, is-not-null, is-not-nan
  bool not_in = false;
  bool in_or_any = false;  // in, array-contains-any
  bool has_or = false;
  bool key_equality = false;
};

// At most one array-contains or array-contains-any in each conjunction (the same filter twice
// is one).
grpc::Status CheckArrayContains(const Filter& f) {
  auto collect = [](const Filter& and_node, std::vector<const Filter*>* distinct, auto&& self) -> void {
    for (const auto& c : and_node.children) {
      if (c.kind == Filter::Kind::kField &&
          (c.op == FieldFilter::ARRAY_CONTAINS || c.op == FieldFilter::ARRAY_CONTAINS_ANY)) {
        // The same operand exactly: 2 and 2.0 are two filters.
        auto same = [&](const Filter* d) {
          return d->op == c.op && d->field == c.field &&
                 google::protobuf::util::MessageDifferencer::Equals(d->value, c.value);
        };
        if (std::none_of(distinct->begin(), distinct->end(), same)) distinct->push_back(&c);
      } else if (c.kind == Filter::Kind::kAnd) {
        self(c, distinct, self);
      }
    }
  };
  if (f.kind == Filter::Kind::kAnd) {
    std::vector<const Filter*> distinct;
    collect(f, &distinct, collect);
    if (distinct.size() > 1)
      return Invalid(
          "A query can have at most one 'array-contains' or 'array-contains-any' filter in a conjunction.");
  }
  for (const auto& c : f.children)
    if (auto s = CheckArrayContains(c); !s.ok()) return s;
  return grpc::Status::OK;
}

grpc::Status CompileFilter(const DatabaseName& db, const StructuredQuery::Filter& in, Filter* out,
                           FilterCensus* census) {
  switch (in.filter_type_case()) {
    case StructuredQuery::Filter::kCompositeFilter: {
      const auto& c = in.composite_filter();
      if (c.op() == StructuredQuery::CompositeFilter::AND) {
        out->kind = Filter::Kind::kAnd;
      } else if (c.op() == StructuredQuery::CompositeFilter::OR) {
        out->kind = Filter::Kind::kOr;
        census->has_or = true;
      } else {
        return Invalid("Unsupported composite filter operator.");
      }
      if (c.filters_size() == 0) return Invalid("A composite filter needs at least one filter.");
      for (const auto& f : c.filters()) {
        out->children.emplace_back();
        if (auto s = CompileFilter(db, f, &out->children.back(), census); !s.ok()) return s;
      }
      return grpc::Status::OK;
    }
    case StructuredQuery::Filter::kFieldFilter: {
      const auto& f = in.field_filter();
      out->kind = Filter::Kind::kField;
      out->op = f.op();
      if (!FieldFilter::Operator_IsValid(f.op()) || f.op() == FieldFilter::OPERATOR_UNSPECIFIED)
        return Invalid("Unsupported field filter operator.");
      if (auto s = ParsePath(f.field().field_path(), &out->field); !s.ok()) return s;
      if (auto s = CompileValue(db, f.op(), f.value(), out); !s.ok()) return s;
      // A filter that matches nothing by its null or NaN operand (< null, != null, not-in
      // [null]) orders nothing; it still counts for the rules on combining filters.
      const bool nothing = out->matches_nothing ||
                           (out->not_in_null && std::all_of(f.value().array_value().values().begin(),
                                                            f.value().array_value().values().end(), IsNull));
      if (IsInequality(f.op()) && !nothing) census->inequalities.insert(out->field);
      if (f.op() == FieldFilter::NOT_EQUAL || f.op() == FieldFilter::NOT_IN) ++census->not_filters;
      census->not_in |= f.op() == FieldFilter::NOT_IN;
      census->in_or_any |= f.op() == FieldFilter::IN || f.op() == FieldFilter::ARRAY_CONTAINS_ANY;
      census->key_equality |=
          out->field.IsDocumentName() && (f.op() == FieldFilter::EQUAL || f.op() == FieldFilter::IN);
      return grpc::Status::OK;
    }
    case StructuredQuery::Filter::kUnaryFilter: {
      const auto& f = in.unary_filter();
      out->kind = Filter::Kind::kUnary;
      out->unary_op = f.op();
      if (f.op() == UnaryFilter::OPERATOR_UNSPECIFIED || !UnaryFilter::Operator_IsValid(f.op()))
        return Invalid("Unsupported unary filter operator.");
      if (auto s = ParsePath(f.field().field_path(), &out->field); !s.ok()) return s;
      if (f.op() == UnaryFilter::IS_NOT_NULL || f.op() == UnaryFilter::IS_NOT_NAN) {
        census->inequalities.insert(out->field);
        ++census->not_filters;
      }
      return grpc::Status::OK;
    }
    default: return Invalid("A filter has no type set.");
  }
}

bool OnNameOnly(const Filter& f) {
  if (f.kind == Filter::Kind::kAnd || f.kind == Filter::Kind::kOr)
    return std::all_of(f.children.begin(), f.children.end(), OnNameOnly);
  return f.field.IsDocumentName();
}

grpc::Status CheckFilters(const Filter& filter, const FilterCensus& census) {
  if (census.not_filters > 1)
    return Invalid("A query can have only one '!=', 'not-in', 'is not null' or 'is not NaN' filter.");
  if (census.not_in && (census.in_or_any || census.has_or))
    return Invalid("A 'not-in' filter cannot be combined with 'in', 'array-contains-any' or 'or'.");
  if (census.key_equality && !census.inequalities.empty() &&
      !census.inequalities.count(FieldPath{{"__name__"}}))
    return Invalid(
        "A filter on __name__ for equality cannot be combined with an inequality on another field.");
  return CheckArrayContains(filter);
}

grpc::Status CompileCursor(const DatabaseName& db, const fsv1::Cursor& in, const std::vector<Order>& orders,
                           int explicit_orders, Cursor* out) {
  if (in.values_size() > explicit_orders)
    return Invalid("A cursor has more values than the query's order_by.");
  out->present = true;
  out->before = in.before();
  for (int i = 0; i < in.values_size(); ++i) {
    out->values.emplace_back();
    if (orders[i].field.IsDocumentName()) {
      if (auto s = NameValue(db, in.values(i), &out->values.back()); !s.ok()) return s;
    } else {
      if (auto s = ValidateValue(in.values(i), nullptr); !s.ok()) return s;
      out->values.back() = in.values(i);
    }
  }
  return grpc::Status::OK;
}

}  // namespace

int OrderValues(const Value& a, const Value& b) {
  if (a.value_type_case() == b.value_type_case()) {
    if (a.value_type_case() == Value::kStringValue &&
        std::max(a.string_value().size(), b.string_value().size()) > kIndexedStringBytes)
      return CompareCut(a.string_value(), b.string_value(), kIndexedStringBytes);
    if (a.value_type_case() == Value::kBytesValue &&
        std::max(a.bytes_value().size(), b.bytes_value().size()) > kIndexedBytesBytes)
      return CompareCut(a.bytes_value(), b.bytes_value(), kIndexedBytesBytes);
  }
  return CompareValues(a, b);
}

const Value* FieldValue(const StoredDoc& doc, const FieldPath& path, Value* scratch) {
  if (path.IsDocumentName()) {
    scratch->set_reference_value(doc.path);
    return scratch;
  }
  return LookupField(doc.fields, path);
}

bool Filter::Matches(const StoredDoc& doc) const {
  switch (kind) {
    case Kind::kAnd:
      for (const auto& c : children)
        if (!c.Matches(doc)) return false;
      return true;
    case Kind::kOr:
      for (const auto& c : children)
        if (c.Matches(doc)) return true;
      return false;
    case Kind::kUnary: {
      Value scratch;
      const Value* v = FieldValue(doc, field, &scratch);
      switch (unary_op) {
        case UnaryFilter::IS_NULL: return v && IsNull(*v);
        case UnaryFilter::IS_NAN: return v && IsNaN(*v);
        case UnaryFilter::IS_NOT_NULL: return v && !IsNull(*v);
        case UnaryFilter::IS_NOT_NAN: return v && !IsNull(*v) && !IsNaN(*v);
        default: return false;
      }
    }
    case Kind::kField: break;
  }
  if (matches_nothing || not_in_null) return false;
  Value scratch;
  const Value* v = FieldValue(doc, field, &scratch);
  if (!v) return false;
  switch (op) {
    case FieldFilter::EQUAL: return ValuesEqual(*v, value);
    // A null field is in no "!=" or "not-in" result; NaN is unequal to every value.
    case FieldFilter::NOT_EQUAL: return !IsNull(*v) && (IsNaN(value) || !ValuesEqual(*v, value));
    case FieldFilter::IN: return ArrayContains(value, *v);
    case FieldFilter::NOT_IN: return !IsNull(*v) && !ArrayContains(value, *v);
    case FieldFilter::ARRAY_CONTAINS:
      return v->value_type_case() == Value::kArrayValue && ArrayContains(*v, value);
    case FieldFilter::ARRAY_CONTAINS_ANY:
      if (v->value_type_case() != Value::kArrayValue) return false;
      for (const auto& e : v->array_value().values())
        if (ArrayContains(value, e)) return true;
      return false;
    default: break;
  }
  // Range filters match only values of the same type (numbers with numbers, ...), never NaN.
  if (TypeRank(*v) != TypeRank(value) || IsNaN(*v)) return false;
  int c = CompareValues(*v, value);
  switch (op) {
    case FieldFilter::LESS_THAN: return c < 0;
    case FieldFilter::LESS_THAN_OR_EQUAL: return c <= 0;
    case FieldFilter::GREATER_THAN: return c > 0;
    case FieldFilter::GREATER_THAN_OR_EQUAL: return c >= 0;
    default: return false;
  }
}

bool Query::InScope(std::string_view path) const {
  std::string_view coll = ParentOf(path);
  if (collection_id.empty()) {  // every collection: directly under the parent, or anywhere below it
    if (!all_descendants) return ParentOf(coll) == parent;
    return parent.empty() || (path.size() > parent.size() && path.substr(0, parent.size()) == parent &&
                              path[parent.size()] == '/');
  }
  if (!all_descendants) return coll == collection_path_;
  if (LastSegment(coll) != collection_id) return false;
  if (parent.empty()) return true;
  return path.size() > parent.size() && path.substr(0, parent.size()) == parent && path[parent.size()] == '/';
}

int Query::Compare(const StoredDoc& a, const StoredDoc& b) const {
  Value sa, sb;
  for (const auto& o : orders) {
    const Value* va = FieldValue(a, o.field, &sa);
    const Value* vb = FieldValue(b, o.field, &sb);
    if (!va || !vb) continue;  // not reached for matching documents
    int c = o.field.IsDocumentName() ? CompareDocumentPaths(va->reference_value(), vb->reference_value())
                                     : OrderValues(*va, *vb);
    if (c) return o.descending ? -c : c;
  }
  return 0;
}

bool Query::Matches(const StoredDoc& doc) const {
  if (!InScope(doc.path)) return false;
  Value scratch;
  for (const auto& o : orders)
    if (!o.field.IsDocumentName() && !LookupField(doc.fields, o.field)) return false;
  if (filter && !filter->Matches(doc)) return false;
  // Position against a cursor: compare the document's ordered values with the cursor's.
  auto position = [&](const Cursor& c) {
    for (size_t i = 0; i < c.values.size(); ++i) {
      const Value* v = FieldValue(doc, orders[i].field, &scratch);
      int r = orders[i].field.IsDocumentName()
                  ? CompareDocumentPaths(v->reference_value(), c.values[i].reference_value())
                  : OrderValues(*v, c.values[i]);
      if (r) return orders[i].descending ? -r : r;
    }
    return 0;
  };
  if (start.present) {
    int p = position(start);
    if (p < 0 || (p == 0 && !start.before)) return false;
  }
  if (end.present) {
    int p = position(end);
    if (p > 0 || (p == 0 && end.before)) return false;
  }
  return true;
}

void Query::Finish(std::vector<DocPtr>* docs, size_t* skipped) const {
  // Look every ordered value up once, then sort positions by them.
  const size_t n = docs->size(), k = orders.size();
  std::vector<const Value*> keys(n * k, nullptr);
  for (size_t i = 0; i < n; ++i)
    for (size_t o = 0; o < k; ++o)
      if (!orders[o].field.IsDocumentName())
        keys[i * k + o] = LookupField((*docs)[i]->fields, orders[o].field);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (size_t o = 0; o < k; ++o) {
      const Value* va = keys[a * k + o];
      const Value* vb = keys[b * k + o];
      int c = orders[o].field.IsDocumentName() ? CompareDocumentPaths((*docs)[a]->path, (*docs)[b]->path)
              : (va && vb)                     ? OrderValues(*va, *vb)
                                               : 0;
      if (c) return orders[o].descending ? c > 0 : c < 0;
    }
    return false;
  });
  size_t skip = std::min(n, static_cast<size_t>(offset));
  if (skipped) *skipped = skip;
  size_t end = limit >= 0 ? std::min(n, skip + static_cast<size_t>(limit)) : n;
  std::vector<DocPtr> sorted;
  sorted.reserve(end - skip);
  for (size_t i = skip; i < end; ++i) sorted.push_back(std::move((*docs)[order[i]]));
  *docs = std::move(sorted);
}

void Query::Project(const FieldMap& in, FieldMap* out) const {
  if (!has_select) {
    *out = in;
    return;
  }
  for (const auto& p : select) {
    if (p.IsDocumentName()) continue;
    if (const Value* v = LookupField(in, p)) SetField(out, p, *v);
  }
}

grpc::Status CompileQuery(const DatabaseName& db, const std::string& parent, const StructuredQuery& q,
                          Query* out) {
  out->parent = parent;
  if (q.has_find_nearest())
    return NotServed("find_nearest", "a vector search for the nearest neighbours of a vector");
  if (q.from_size() > 1) return Invalid("A query can name at most one collection.");
  if (q.from_size() == 1) {  // without one, the query reads every collection under the parent
    const auto& from = q.from(0);
    out->collection_id = from.collection_id();
    out->all_descendants = from.all_descendants();
    if (!out->collection_id.empty() && !ValidCollectionId(out->collection_id))
      return Invalid("Invalid collection id \"" + out->collection_id + "\".");
  }
  out->collection_path_ = out->CollectionPath();

  FilterCensus census;
  if (q.has_where()) {
    out->filter.emplace();
    if (auto s = CompileFilter(db, q.where(), &*out->filter, &census); !s.ok()) return s;
    if (auto s = CheckFilters(*out->filter, census); !s.ok()) return s;
  }
  if (out->collection_id.empty()) {
    // Documents of every collection share no fields: only their names filter and order them.
    for (const auto& o : q.order_by())
      if (o.field().field_path() != "__name__")
        return Invalid("A query of every collection orders by __name__ alone.");
    if (out->filter && !OnNameOnly(*out->filter))
      return Invalid("A query of every collection filters on __name__ alone.");
  }

  bool has_name = false;
  for (const auto& o : q.order_by()) {
    Order order;
    if (auto s = ParsePath(o.field().field_path(), &order.field); !s.ok()) return s;
    order.descending = o.direction() == StructuredQuery::DESCENDING;
    for (const auto& earlier : out->orders)
      if (earlier.field == order.field)
        return Invalid("A query cannot order by " + order.field.ToString() + " twice.");
    if (has_name) return Invalid("A query cannot order by anything after __name__.");
    has_name |= order.field.IsDocumentName();
    out->orders.push_back(std::move(order));
  }
  // Implicit orders: inequality fields not yet ordered (by path), then the document name in
  // the direction of the last order. Nothing can follow an explicit order on the name.
  for (const auto& f : census.inequalities) {
    bool ordered =
        std::any_of(out->orders.begin(), out->orders.end(), [&](const Order& o) { return o.field == f; });
    if (ordered || f.IsDocumentName()) continue;
    if (has_name)
      return Invalid("A query cannot order by anything after __name__, and " + f.ToString() +
                     " has an inequality.");
    out->orders.push_back({f, out->orders.empty() ? false : out->orders.back().descending});
  }
  if (!has_name) {
    Order name;
    name.field.segments = {"__name__"};
    name.descending = !out->orders.empty() && out->orders.back().descending;
    out->orders.push_back(std::move(name));
  }

  if (q.has_start_at())
    if (auto s = CompileCursor(db, q.start_at(), out->orders, q.order_by_size(), &out->start); !s.ok())
      return s;
  if (q.has_end_at())
    if (auto s = CompileCursor(db, q.end_at(), out->orders, q.order_by_size(), &out->end); !s.ok()) return s;
  if (q.offset() < 0) return Invalid("A query's offset cannot be negative.");
  out->offset = q.offset();
  if (q.has_limit()) {
    if (q.limit().value() < 0) return Invalid("A query's limit cannot be negative.");
    out->limit = q.limit().value();
  }
  if (q.has_select()) {
    out->has_select = true;
    for (const auto& f : q.select().fields()) {
      FieldPath p;
      if (auto s = ParsePath(f.field_path(), &p); !s.ok()) return s;
      out->select.push_back(std::move(p));
    }
  }
  return grpc::Status::OK;
}

}  // namespace vantor::cloud
