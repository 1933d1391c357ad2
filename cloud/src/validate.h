// Checks of client-supplied values and document sizes, with Firestore's limits.
#pragma once

#include <grpcpp/support/status.h>

#include "paths.h"
#include "values.h"

namespace vantor::cloud {

inline constexpr int64_t kMaxDocumentBytes = 1024 * 1024;          // 1 MiB, Firestore's limit
inline constexpr int64_t kMaxValueBytes = kMaxDocumentBytes - 89;  // one string or bytes value
inline constexpr int kMaxDepth = 20;                               // maps and arrays inside one another
inline constexpr size_t kMaxFieldPathBytes = 1500;                 // names joined by dots
inline constexpr int kMaxVectorDimensions = 2048;
inline constexpr int64_t kMaxIndexedBytes = 1500;  // a value that a query compares with

struct ValueChecks {
  // Fields outside an update mask are not written: an empty name there is let through.
  bool allow_empty_names = false;
  // Set when a time stamp has digits below the microsecond, which Firestore does not keep.
  bool has_nanos = false;
};

// Every value set, field names allowed, paths of at most 1,500 bytes, maps and arrays at most
// 20 deep, no array directly inside an array, strings and bytes of at most 1 MiB - 89 bytes,
// time stamps and geo points in range, references that name a document, vectors well formed.
grpc::Status ValidateFields(const FieldMap& fields, ValueChecks* checks = nullptr);
// One value at `depth` maps and arrays down; `path_bytes`: the length of its field path.
grpc::Status ValidateValue(const Value& v, ValueChecks* checks, int depth = 0, size_t path_bytes = 0,
                           bool in_array = false);

// The refusal of a part of a request that this server does not serve: UNIMPLEMENTED, naming
// the request's field and what it asks for.
grpc::Status NotServed(std::string_view field, std::string_view what);

// Cuts time stamps to microseconds, as Firestore stores them.
void TruncateTimes(FieldMap* fields);
void TruncateTimes(Value* v);

// A field name as written in a document: not empty and not reserved (__name__-like).
bool ValidFieldName(const std::string& name);

// A value's and a document's storage size as Firestore counts them: a document is its name,
// every field name and value, plus 32 bytes.
int64_t ValueSize(const Value& v);
int64_t DocumentSize(std::string_view path, const FieldMap& fields);

}  // namespace vantor::cloud
