#include "storage.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "vantor/cloud/private_files.h"

namespace vantor::cloud {

Storage::~Storage() { Close(); }

void Storage::Close() {
  for (sqlite3_stmt** s : {&upsert_, &erase_, &set_time_}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the folder's lock
  lock_fd_ = -1;
}

grpc::Status Storage::Error(const char* what) {
  return grpc::Status(grpc::StatusCode::INTERNAL,
                      std::string("storage: ") + what + ": " + (db_ ? sqlite3_errmsg(db_) : "no database"));
}

grpc::Status Storage::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    return grpc::Status(grpc::StatusCode::INTERNAL, "storage: " + text);
  }
  return grpc::Status::OK;
}

grpc::Status Storage::Open(const std::string& folder) {
  std::error_code ec;
  try {
    PreparePrivateFolder(folder);
  } catch (const std::exception& e) {
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        std::string("cannot prepare the data folder: ") + e.what());
  }
  // One server per data folder: the cache in memory must be the only writer of the file.
  std::string lock = (std::filesystem::path(folder) / "firestore.lock").string();
  lock_fd_ = OpenPrivateFile(lock, O_RDWR | O_CREAT);
  if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX | LOCK_NB) != 0)
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                        "the data folder " + folder + " is in use by another vantor-cloud server");
  std::string file = (std::filesystem::path(folder) / "firestore.sqlite3").string();
  // A folder that held a database must still hold it: a lost or emptied file would otherwise
  // start an empty database without a word. (After a crash the main file may be empty while its
  // write-ahead log holds the data; SQLite recovers that.)
  const auto marker = std::filesystem::path(folder) / "firestore.initialized";
  auto size_of = [](const std::string& path) {
    std::error_code e;
    auto n = std::filesystem::file_size(path, e);
    return e ? std::uintmax_t{0} : n;
  };
  const bool has_data = size_of(file) > 0 || size_of(file + "-wal") > 0;
  if (std::filesystem::exists(marker, ec) && !has_data)
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                        "the data folder " + folder + " held a database, but " + file +
                            " is missing or empty; restore it from a backup, or start with a new data folder");
  // Made private before SQLite opens it: its -wal and -shm files take the same mode.
  try {
    MakePrivateFile(file);
  } catch (const std::exception& e) {
    return grpc::Status(grpc::StatusCode::INTERNAL, std::string("storage: ") + e.what());
  }
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK)
    return Error("open");
  // WAL with FULL: every commit is synced to disk before it is answered.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA busy_timeout=5000",
                          "CREATE TABLE IF NOT EXISTS documents (path TEXT PRIMARY KEY, fields BLOB NOT NULL,"
                          " create_us INTEGER NOT NULL, update_us INTEGER NOT NULL) WITHOUT ROWID",
                          "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL)"}) {
    if (auto s = Exec(sql); !s.ok()) return s;
  }
  if (!std::filesystem::exists(marker, ec)) {
    // Written once the database exists, so that its loss is noticed from now on.
    const int fd = OpenPrivateFile(marker, O_WRONLY | O_CREAT);
    if (fd >= 0) ::close(fd);
  }
  if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO documents VALUES (?, ?, ?, ?)", -1, &upsert_, nullptr) ||
      sqlite3_prepare_v2(db_, "DELETE FROM documents WHERE path = ?", -1, &erase_, nullptr) ||
      sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO meta VALUES ('last_commit_us', ?)", -1, &set_time_, nullptr))
    return Error("prepare");
  return grpc::Status::OK;
}

grpc::Status Storage::LoadAll(const std::function<void(DocPtr)>& fn, int64_t* last_commit_us) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT path, fields, create_us, update_us FROM documents", -1, &st, nullptr))
    return Error("prepare load");
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    auto doc = std::make_shared<StoredDoc>();
    doc->path = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    fsv1::MapValue map;
    if (!map.ParseFromArray(sqlite3_column_blob(st, 1), sqlite3_column_bytes(st, 1))) {
      sqlite3_finalize(st);
      return grpc::Status(grpc::StatusCode::DATA_LOSS, "storage: unreadable document " + doc->path);
    }
    doc->fields.swap(*map.mutable_fields());
    doc->create_us = sqlite3_column_int64(st, 2);
    doc->update_us = sqlite3_column_int64(st, 3);
    fn(std::move(doc));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return Error("load");
  *last_commit_us = 0;
  if (sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key = 'last_commit_us'", -1, &st, nullptr))
    return Error("prepare load");
  if (sqlite3_step(st) == SQLITE_ROW) *last_commit_us = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return grpc::Status::OK;
}

grpc::Status Storage::Apply(const std::vector<Change>& changes, int64_t commit_us) {
  if (auto s = Exec("BEGIN IMMEDIATE"); !s.ok()) return s;
  auto fail = [&](const char* what) {
    grpc::Status s = Error(what);
    Exec("ROLLBACK");
    return s;
  };
  std::string blob;
  for (const auto& c : changes) {
    sqlite3_stmt* st = c.doc ? upsert_ : erase_;
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, c.path.data(), static_cast<int>(c.path.size()), SQLITE_TRANSIENT);
    if (c.doc) {
      fsv1::MapValue map;
      *map.mutable_fields() = c.doc->fields;
      blob.clear();
      map.SerializeToString(&blob);
      sqlite3_bind_blob(st, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 3, c.doc->create_us);
      sqlite3_bind_int64(st, 4, c.doc->update_us);
    }
    if (sqlite3_step(st) != SQLITE_DONE) return fail("write");
  }
  sqlite3_reset(set_time_);
  sqlite3_bind_int64(set_time_, 1, commit_us);
  if (sqlite3_step(set_time_) != SQLITE_DONE) return fail("write");
  if (auto s = Exec("COMMIT"); !s.ok()) {
    Exec("ROLLBACK");
    return s;
  }
  return grpc::Status::OK;
}

}  // namespace vantor::cloud
