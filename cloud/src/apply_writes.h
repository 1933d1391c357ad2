// One Write of a commit applied to a document: preconditions, set or update with a mask,
// delete, and the field transforms.
#pragma once

#include <google/firestore/v1/write.pb.h>
#include <grpcpp/support/status.h>

#include <string>
#include <vector>

#include "field_path.h"
#include "paths.h"
#include "stored_doc.h"

namespace vantor::cloud {

// A write checked on its own, before the commit looks at any document: the path it targets,
// its values, its mask and its transforms.
struct CheckedWrite {
  std::string path;
  std::vector<FieldPath> mask;
  std::vector<FieldPath> transforms;  // one per transform, in order
  bool cut_times = false;             // time stamps to cut to microseconds
};
grpc::Status CheckWrite(const DatabaseName& db, const fsv1::Write& w, CheckedWrite* out);

// Applies a checked write to `current` (null: no document). On success `*out` is the new
// version (null after a delete) with the times of a changed document, and `result` carries the
// transform results. Changes nothing on error (a failed precondition, a document over 1 MiB).
grpc::Status ApplyWrite(const DatabaseName& db, const fsv1::Write& w, const CheckedWrite& checked,
                        const DocPtr& current, int64_t commit_us, DocPtr* out, fsv1::WriteResult* result);

// Exact equality of two field maps (1 and 1.0 differ), to tell a write that changed nothing.
bool SameFields(const FieldMap& a, const FieldMap& b);

}  // namespace vantor::cloud
