// Checks of client-supplied values and document sizes, with Firestore's limits.
#pragma once

#include <grpcpp/support/status.h>

#include "paths.h"
#include "values.h"

namespace vantor::cloud {

inline constexpr int64_t kMaxDocumentBytes = 1024 * 1024;  // 1 MiB, Firestore's limit
inline constexpr int kMaxWritesPerCommit = 500;
inline constexpr int kMaxDepth = 20;

// Every value set, field names allowed, no array directly inside an array, time stamps and
// geo points in range, references inside `db`.
grpc::Status ValidateFields(const DatabaseName& db, const FieldMap& fields);
grpc::Status ValidateValue(const DatabaseName& db, const Value& v, int depth, bool in_array);

// A field name as written in a document: not empty and not reserved (__name__-like).
bool ValidFieldName(const std::string& name);

// A document's storage size as Firestore counts it: its name, every field name and value,
// plus 32 bytes.
int64_t DocumentSize(std::string_view path, const FieldMap& fields);

}  // namespace vantor::cloud
