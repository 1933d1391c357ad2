#include "query.h"

#include <algorithm>
#include <set>

#include "validate.h"

namespace vantor::cloud {
namespace {

using FieldFilter = StructuredQuery::FieldFilter;
using UnaryFilter = StructuredQuery::UnaryFilter;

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

grpc::Status ParsePath(const std::string& text, FieldPath* out) {
  auto p = ParseFieldPath(text);
  if (!p) return Invalid("Invalid field path \"" + text + "\".");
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

grpc::Status CompileValue(const DatabaseName& db, const FieldPath& field, const Value& in, bool list, Value* out) {
  if (list) {
    if (in.value_type_case() != Value::kArrayValue || in.array_value().values_size() == 0)
      return Invalid("An 'in', 'not-in' or 'array-contains-any' filter needs a non-empty array value.");
    if (in.array_value().values_size() > 30)
      return Invalid("An 'in', 'not-in' or 'array-contains-any' filter takes at most 30 values.");
    if (!field.IsDocumentName()) {
      for (const auto& e : in.array_value().values())
        if (auto s = ValidateValue(db, e, 1, false); !s.ok()) return s;
      *out = in;
      return grpc::Status::OK;
    }
    auto* arr = out->mutable_array_value();
    for (const auto& e : in.array_value().values())
      if (auto s = NameValue(db, e, arr->add_values()); !s.ok()) return s;
    return grpc::Status::OK;
  }
  if (field.IsDocumentName()) return NameValue(db, in, out);
  if (auto s = ValidateValue(db, in, 1, false); !s.ok()) return s;
  *out = in;
  return grpc::Status::OK;
}

grpc::Status CompileFilter(const DatabaseName& db, const StructuredQuery::Filter& in, Filter* out,
                           std::set<FieldPath>* inequalities) {
  switch (in.filter_type_case()) {
    case StructuredQuery::Filter::kCompositeFilter: {
      const auto& c = in.composite_filter();
      if (c.op() == StructuredQuery::CompositeFilter::AND) out->kind = Filter::Kind::kAnd;
      else if (c.op() == StructuredQuery::CompositeFilter::OR) out->kind = Filter::Kind::kOr;
      else return Invalid("Unsupported composite filter operator.");
      if (c.filters_size() == 0) return Invalid("A composite filter needs at least one filter.");
      for (const auto& f : c.filters()) {
        out->children.emplace_back();
        if (auto s = CompileFilter(db, f, &out->children.back(), inequalities); !s.ok()) return s;
      }
      return grpc::Status::OK;
    }
    case StructuredQuery::Filter::kFieldFilter: {
      const auto& f = in.field_filter();
      out->kind = Filter::Kind::kField;
      out->op = f.op();
      if (auto s = ParsePath(f.field().field_path(), &out->field); !s.ok()) return s;
      bool list = false;
      switch (f.op()) {
        case FieldFilter::IN:
        case FieldFilter::NOT_IN:
        case FieldFilter::ARRAY_CONTAINS_ANY: list = true; break;
        case FieldFilter::OPERATOR_UNSPECIFIED:
        default:
          if (!FieldFilter::Operator_IsValid(f.op()) || f.op() == FieldFilter::OPERATOR_UNSPECIFIED)
            return Invalid("Unsupported field filter operator.");
      }
      if (auto s = CompileValue(db, out->field, f.value(), list, &out->value); !s.ok()) return s;
      if (IsInequality(f.op())) inequalities->insert(out->field);
      return grpc::Status::OK;
    }
    case StructuredQuery::Filter::kUnaryFilter: {
      const auto& f = in.unary_filter();
      out->kind = Filter::Kind::kUnary;
      out->unary_op = f.op();
      if (f.op() == UnaryFilter::OPERATOR_UNSPECIFIED || !UnaryFilter::Operator_IsValid(f.op()))
        return Invalid("Unsupported unary filter operator.");
      if (auto s = ParsePath(f.field().field_path(), &out->field); !s.ok()) return s;
      if (f.op() == UnaryFilter::IS_NOT_NULL || f.op() == UnaryFilter::IS_NOT_NAN) inequalities->insert(out->field);
      return grpc::Status::OK;
    }
    default: return Invalid("A filter has no type set.");
  }
}

grpc::Status CompileCursor(const DatabaseName& db, const fsv1::Cursor& in, const std::vector<Order>& orders,
                           Cursor* out) {
  if (in.values_size() > static_cast<int>(orders.size()))
    return Invalid("A cursor has more values than the query has orders.");
  out->present = true;
  out->before = in.before();
  for (int i = 0; i < in.values_size(); ++i) {
    out->values.emplace_back();
    if (orders[i].field.IsDocumentName()) {
      if (auto s = NameValue(db, in.values(i), &out->values.back()); !s.ok()) return s;
    } else {
      if (auto s = ValidateValue(db, in.values(i), 1, false); !s.ok()) return s;
      out->values.back() = in.values(i);
    }
  }
  return grpc::Status::OK;
}

}  // namespace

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
        case UnaryFilter::IS_NOT_NAN: return v && !IsNaN(*v);
        default: return false;
      }
    }
    case Kind::kField: break;
  }
  Value scratch;
  const Value* v = FieldValue(doc, field, &scratch);
  if (!v) return false;
  switch (op) {
    case FieldFilter::EQUAL: return ValuesEqual(*v, value);
    case FieldFilter::NOT_EQUAL: return !ValuesEqual(*v, value);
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
  if (TypeRank(*v) != TypeRank(value) || IsNaN(*v) || IsNaN(value)) return false;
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
                                     : CompareValues(*va, *vb);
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
      int r = orders[i].field.IsDocumentName() ? CompareDocumentPaths(v->reference_value(), c.values[i].reference_value())
                                                : CompareValues(*v, c.values[i]);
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

void Query::Finish(std::vector<DocPtr>* docs) const {
  // Look every ordered value up once, then sort positions by them.
  const size_t n = docs->size(), k = orders.size();
  std::vector<const Value*> keys(n * k, nullptr);
  for (size_t i = 0; i < n; ++i)
    for (size_t o = 0; o < k; ++o)
      if (!orders[o].field.IsDocumentName()) keys[i * k + o] = LookupField((*docs)[i]->fields, orders[o].field);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (size_t o = 0; o < k; ++o) {
      const Value* va = keys[a * k + o];
      const Value* vb = keys[b * k + o];
      int c = orders[o].field.IsDocumentName() ? CompareDocumentPaths((*docs)[a]->path, (*docs)[b]->path)
              : (va && vb)                     ? CompareValues(*va, *vb)
                                               : 0;
      if (c) return orders[o].descending ? c > 0 : c < 0;
    }
    return false;
  });
  size_t skip = std::min(n, static_cast<size_t>(offset));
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

grpc::Status CompileQuery(const DatabaseName& db, const std::string& parent, const StructuredQuery& q, Query* out) {
  out->parent = parent;
  if (q.from_size() != 1) return Invalid("A query must name exactly one collection.");
  const auto& from = q.from(0);
  out->collection_id = from.collection_id();
  out->all_descendants = from.all_descendants();
  if (!ValidId(out->collection_id)) return Invalid("Invalid collection id \"" + out->collection_id + "\".");
  out->collection_path_ = out->CollectionPath();

  std::set<FieldPath> inequalities;
  if (q.has_where()) {
    out->filter.emplace();
    if (auto s = CompileFilter(db, q.where(), &*out->filter, &inequalities); !s.ok()) return s;
  }

  for (const auto& o : q.order_by()) {
    Order order;
    if (auto s = ParsePath(o.field().field_path(), &order.field); !s.ok()) return s;
    order.descending = o.direction() == StructuredQuery::DESCENDING;
    out->orders.push_back(std::move(order));
  }
  // Implicit orders: inequality fields not yet ordered (by path), then the document name in
  // the direction of the last order.
  bool has_name = false;
  for (const auto& o : out->orders) has_name |= o.field.IsDocumentName();
  if (!has_name) {
    for (const auto& f : inequalities) {
      bool ordered = std::any_of(out->orders.begin(), out->orders.end(), [&](const Order& o) { return o.field == f; });
      if (!ordered && !f.IsDocumentName()) out->orders.push_back({f, out->orders.empty() ? false : out->orders.back().descending});
    }
    Order name;
    name.field.segments = {"__name__"};
    name.descending = !out->orders.empty() && out->orders.back().descending;
    out->orders.push_back(std::move(name));
  }

  if (q.has_start_at())
    if (auto s = CompileCursor(db, q.start_at(), out->orders, &out->start); !s.ok()) return s;
  if (q.has_end_at())
    if (auto s = CompileCursor(db, q.end_at(), out->orders, &out->end); !s.ok()) return s;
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
