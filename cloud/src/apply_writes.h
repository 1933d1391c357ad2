// One Write of a commit applied to a document: preconditions, set or update with a mask,
// delete, and the field transforms.
#pragma once

#include <grpcpp/support/status.h>
#include <google/firestore/v1/write.pb.h>

#include "paths.h"
#include "stored_doc.h"

namespace vantor::cloud {

// The document path a write targets (its update, delete or transform), checked.
grpc::Status WritePath(const DatabaseName& db, const fsv1::Write& w, std::string* path);

// Applies `w` to `current` (null: no document). On success `*out` is the new version (null
// after a delete) with the times of a changed document, and `result` carries the transform
// results. Changes nothing on error.
grpc::Status ApplyWrite(const DatabaseName& db, const fsv1::Write& w, const std::string& path, const DocPtr& current,
                        int64_t commit_us, DocPtr* out, fsv1::WriteResult* result);

// Exact equality of two field maps (1 and 1.0 differ), to tell a write that changed nothing.
bool SameFields(const FieldMap& a, const FieldMap& b);

}  // namespace vantor::cloud
