// Structured queries compiled for evaluation over stored documents.
#pragma once

#include <grpcpp/support/status.h>
#include <google/firestore/v1/query.pb.h>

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
  Value value;  // references in filters on __name__ hold relative paths
  std::vector<Filter> children;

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
  std::string parent;  // relative document path, "" for the root
  std::string collection_id;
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
  // Sorts matching candidates and applies offset and limit.
  void Finish(std::vector<DocPtr>* docs) const;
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

}  // namespace vantor::cloud
