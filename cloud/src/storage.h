// The SQLite file that holds every document: one row per document, one SQLite transaction
// per commit, WAL with synchronous writes so an answered commit survives a crash.
#pragma once

#include <grpcpp/support/status.h>

#include <functional>
#include <string>
#include <vector>

#include "stored_doc.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantor::cloud {

class Storage {
 public:
  Storage() = default;
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Opens (creating) `<folder>/firestore.sqlite3`.
  grpc::Status Open(const std::string& folder);
  void Close();

  // Calls `fn` for every stored document; returns the last commit time stored.
  grpc::Status LoadAll(const std::function<void(DocPtr)>& fn, int64_t* last_commit_us);

  // One change of a commit: `doc` is the new version, or null for a delete of `path`.
  struct Change {
    std::string path;
    DocPtr doc;
  };
  // Writes all changes and the commit time in one SQLite transaction: all or nothing.
  grpc::Status Apply(const std::vector<Change>& changes, int64_t commit_us);

 private:
  grpc::Status Exec(const char* sql);
  grpc::Status Error(const char* what);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* erase_ = nullptr;
  sqlite3_stmt* set_time_ = nullptr;
  int lock_fd_ = -1;  // holds an exclusive lock on the data folder
};

}  // namespace vantor::cloud
