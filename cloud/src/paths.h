// Resource names: "projects/{project}/databases/{database}/documents/{path}".
#pragma once

#include <grpcpp/support/status.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace vantor::cloud {

// The database a call addresses, checked against the server's project.
struct DatabaseName {
  std::string project;
  std::string database;

  std::string Name() const { return "projects/" + project + "/databases/" + database; }
  std::string DocumentsRoot() const { return Name() + "/documents"; }
  // Full name of a document or collection from its path relative to the documents root.
  std::string Full(std::string_view path) const {
    return path.empty() ? DocumentsRoot() : DocumentsRoot() + "/" + std::string(path);
  }
};

// Which project the server serves: a fixed id, or (empty) the first project that a call names;
// the other projects do not exist. The database is always "(default)".
class NameRules {
 public:
  explicit NameRules(std::string project_id) : project_id_(std::move(project_id)) {
    if (!project_id_.empty()) bound_.store(&project_id_);
  }
  NameRules(const NameRules&) = delete;
  NameRules& operator=(const NameRules&) = delete;

  // Parses "projects/P/databases/D"; NOT_FOUND for another project or database.
  grpc::Status ParseDatabase(std::string_view name, DatabaseName* out) const;

  // Parses the database out of any resource name (a document name, a parent).
  grpc::Status DatabaseOf(std::string_view name, DatabaseName* out) const;

 private:
  // The project served: project_id_ once it is set or bound.
  const std::string& Project(std::string_view named) const;

  mutable std::string project_id_;
  mutable std::mutex bind_mu_;
  mutable std::atomic<const std::string*> bound_{nullptr};
};

// Paths relative to the documents root. A document path has an even number of segments,
// a collection path an odd one.
grpc::Status ParseDocumentName(const DatabaseName& db, std::string_view name, std::string* path);
// A query or listen parent: the documents root ("" ) or a document path.
grpc::Status ParseParent(const DatabaseName& db, std::string_view name, std::string* path);
// A reference value names a document, of this database or of any other.
grpc::Status CheckReference(std::string_view name);

// One collection or document id as names carry it: not empty, no "/", not "." or "..", not
// reserved (__x__) unless it is an integer document id (__id7__).
bool ValidCollectionId(std::string_view id);
bool ValidDocumentId(std::string_view id);

// What a write may create on top: ids of at most 1,500 bytes and at most 100 collections deep.
// (A read of a longer path finds nothing.)
inline constexpr size_t kMaxIdBytes = 1500;
inline constexpr int kMaxCollectionDepth = 100;
grpc::Status CheckWritablePath(std::string_view path);

inline std::string_view ParentOf(std::string_view path) {
  size_t i = path.rfind('/');
  return i == std::string_view::npos ? std::string_view() : path.substr(0, i);
}
inline std::string_view LastSegment(std::string_view path) {
  size_t i = path.rfind('/');
  return i == std::string_view::npos ? path : path.substr(i + 1);
}

}  // namespace vantor::cloud
