// Structured queries compiled for evaluation over stored documents.
#pragma once

#include <google/firestore/v1/query.pb.h>
#include <grpcpp/support/status.h>

#include <optional>
#include <string>
#include <vector>

#include "field_path.h"
#include "paths.h"
#include "stored_doc.h"

namespace vantor::cloud {

using StructuredQuery = fsv1::StructuredQuery;

struct Filter {
  enum class Kind { kField, kUnary, kAnd, kOr };
  Kind kind = Kind::kField;
  FieldPath field;
  StructuredQuery::FieldFilter::Operator op = StructuredQuery::FieldFilter::EQUAL;
  StructuredQuery::UnaryFilter::Operator unary_op = StructuredQuery::UnaryFilter::IS_NULL;
  Value value;  // references in filters on __name__ hold relative paths; lists without null and NaN
  std::vector<Filter> children;
  // Null and NaN equal nothing in a field filter (IS_NULL and IS_NAN find them): an operand
  // such as == null, != null or < null matches no document.
  bool matches_nothing = false;
  bool not_in_null = false;  // not-in [null, ...] matches nothing too

  bool Matches(const StoredDoc& doc) const;
};

struct Order {
  FieldPath field;
  bool descending = false;
};

struct Cursor {
  bool present = false;
  bool before = false;
  std::vector<Value> values;
};

class Query {
 public:
  std::string parent;         // relative document path, "" for the root
  std::string collection_id;  // "" : every collection (a kindless query)
  bool all_descendants = false;
  std::optional<Filter> filter;
  std::vector<Order> orders;  // explicit orders, implicit inequality orders, then __name__
  Cursor start, end;
  int offset = 0;
  int limit = -1;  // -1: no limit
  bool has_select = false;
  std::vector<FieldPath> select;

  // The collection path that holds the results of a non-group query ("orders").
  std::string CollectionPath() const { return parent.empty() ? collection_id : parent + "/" + collection_id; }
  // Whether a document at `path` belongs to the queried collection (or group).
  bool InScope(std::string_view path) const;
  // Scope, filters, presence of every ordered field and the cursors (not offset and limit).
  bool Matches(const StoredDoc& doc) const;
  // The result order.
  int Compare(const StoredDoc& a, const StoredDoc& b) const;
  bool Less(const DocPtr& a, const DocPtr& b) const { return Compare(*a, *b) < 0; }
  // Sorts matching candidates and applies offset and limit; `skipped`: how many the offset
  // left out.
  void Finish(std::vector<DocPtr>* docs, size_t* skipped = nullptr) const;
  // The fields a result carries, after the projection.
  void Project(const FieldMap& in, FieldMap* out) const;

 private:
  friend grpc::Status CompileQuery(const DatabaseName&, const std::string&, const StructuredQuery&, Query*);
  std::string collection_path_;  // CollectionPath(), kept for InScope
};

grpc::Status CompileQuery(const DatabaseName& db, const std::string& parent, const StructuredQuery& q,
                          Query* out);

// The value of a field, with __name__ as a reference holding the relative path.
const Value* FieldValue(const StoredDoc& doc, const FieldPath& path, Value* scratch);

// The order of two values in a query's result: as CompareValues, except that strings are
// compared by their first 1,499 bytes and bytes by their first 1,500, as Firestore's index
// keeps them (a longer value sorts after its cut-off start, and two of them tie).
int OrderValues(const Value& a, const Value& b);

}  // namespace vantor::cloud
