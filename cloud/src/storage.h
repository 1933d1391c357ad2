// The SQLite file that holds every document: one row per document, one SQLite transaction
// per commit, WAL with synchronous writes so an answered commit survives a crash.
#pragma once

#include <grpcpp/support/status.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stored_doc.h"
#include "vantor/cloud/server.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantor::cloud {

class Storage;

// A read transaction kept open on a connection of its own: every read through it sees the file
// as it stood when the snapshot was taken, whatever commits follow (in WAL mode SQLite keeps the
// pages a reader needs until it ends). Reads through one snapshot may come from several threads.
class Snapshot {
 public:
  ~Snapshot();  // ends the read transaction and gives the connection back
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // The document at `path`, or null when there was none.
  grpc::Status Get(const std::string& path, DocPtr* out);
  // Every document whose path starts with `prefix` ("" for all of them).
  grpc::Status Scan(const std::string& prefix, std::vector<DocPtr>* out);

  struct Connection;

 private:
  friend class Storage;
  Snapshot(Storage* storage, std::unique_ptr<Connection> connection);

  std::mutex mu_;
  Storage* storage_;
  std::unique_ptr<Connection> connection_;
};

class Storage {
 public:
  Storage();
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

  // A snapshot of the file as it stands; null when kMaxSnapshots are held or the file cannot be
  // read. Every snapshot must end before the storage closes.
  static constexpr size_t kMaxSnapshots = kMaxTransactionSnapshots;
  std::shared_ptr<Snapshot> TakeSnapshot();

 private:
  friend class Snapshot;
  void GiveBack(std::unique_ptr<Snapshot::Connection> connection);

  grpc::Status Exec(const char* sql);
  grpc::Status Error(const char* what);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* erase_ = nullptr;
  sqlite3_stmt* set_time_ = nullptr;
  int lock_fd_ = -1;  // holds an exclusive lock on the data folder
  std::string file_;

  std::mutex pool_mu_;
  std::vector<std::unique_ptr<Snapshot::Connection>> idle_;  // read connections to use again
  size_t snapshots_ = 0;                                     // held now
};

}  // namespace vantor::cloud
