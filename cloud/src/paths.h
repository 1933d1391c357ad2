// Resource names: "projects/{project}/databases/{database}/documents/{path}".
#pragma once

#include <grpcpp/support/status.h>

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

// Which project the server serves: a fixed id, or (empty) whichever single project a client
// names, as Firestore's emulator does. The database is always "(default)".
class NameRules {
 public:
  explicit NameRules(std::string project_id) : project_id_(std::move(project_id)) {}

  // Parses "projects/P/databases/D"; NOT_FOUND for another project or database.
  grpc::Status ParseDatabase(std::string_view name, DatabaseName* out) const;

  // Parses the database out of any resource name (a document name, a parent).
  grpc::Status DatabaseOf(std::string_view name, DatabaseName* out) const;

 private:
  std::string project_id_;
};

// Paths relative to the documents root. A document path has an even number of segments,
// a collection path an odd one.
grpc::Status ParseDocumentName(const DatabaseName& db, std::string_view name, std::string* path);
// A query or listen parent: the documents root ("" ) or a document path.
grpc::Status ParseParent(const DatabaseName& db, std::string_view name, std::string* path);
// A reference value must name a document of the same database.
grpc::Status CheckReference(const DatabaseName& db, std::string_view name);

// Validates one document or collection id.
bool ValidId(std::string_view id);

inline std::string_view ParentOf(std::string_view path) {
  size_t i = path.rfind('/');
  return i == std::string_view::npos ? std::string_view() : path.substr(0, i);
}
inline std::string_view LastSegment(std::string_view path) {
  size_t i = path.rfind('/');
  return i == std::string_view::npos ? path : path.substr(i + 1);
}

}  // namespace vantor::cloud
