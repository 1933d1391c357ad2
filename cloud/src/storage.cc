#include "storage.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "vantor/cloud/private_files.h"

namespace vantor::cloud {
namespace {

// A row of (path, fields, create_us, update_us) as a stored document; null when its fields
// cannot be read.
DocPtr RowToDoc(sqlite3_stmt* st) {
  auto doc = std::make_shared<StoredDoc>();
  doc->path = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  fsv1::MapValue map;
  if (!map.ParseFromArray(sqlite3_column_blob(st, 1), sqlite3_column_bytes(st, 1))) return nullptr;
  doc->fields.swap(*map.mutable_fields());
  doc->create_us = sqlite3_column_int64(st, 2);
  doc->update_us = sqlite3_column_int64(st, 3);
  return doc;
}

grpc::Status SnapshotError(sqlite3* db, const char* what) {
  return grpc::Status(grpc::StatusCode::INTERNAL,
                      std::string("storage: ") + what + ": " + sqlite3_errmsg(db));
}

}  // namespace

struct Snapshot::Connection {
  sqlite3* db = nullptr;
  sqlite3_stmt* get = nullptr;
  sqlite3_stmt* range = nullptr;  // path >= ?1 AND path < ?2
  sqlite3_stmt* all = nullptr;

  ~Connection() {
    for (sqlite3_stmt* st : {get, range, all}) sqlite3_finalize(st);
    sqlite3_close(db);
  }
  bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

Snapshot::Snapshot(Storage* storage, std::unique_ptr<Connection> connection)
    : storage_(storage), connection_(std::move(connection)) {}

Snapshot::~Snapshot() {
  // A read transaction only ends; a connection that cannot end it is not used again.
  if (!connection_->Exec("COMMIT")) connection_.reset();
  storage_->GiveBack(std::move(connection_));
}

grpc::Status Snapshot::Get(const std::string& path, DocPtr* out) {
  std::lock_guard lock(mu_);
  sqlite3_stmt* st = connection_->get;
  sqlite3_reset(st);
  sqlite3_bind_text(st, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  out->reset();
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW && !(*out = RowToDoc(st)))
    return grpc::Status(grpc::StatusCode::DATA_LOSS, "storage: unreadable document " + path);
  sqlite3_reset(st);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? grpc::Status::OK : SnapshotError(connection_->db, "read");
}

grpc::Status Snapshot::Scan(const std::string& prefix, std::vector<DocPtr>* out) {
  std::lock_guard lock(mu_);
  sqlite3_stmt* st = prefix.empty() ? connection_->all : connection_->range;
  sqlite3_reset(st);
  std::string end = prefix;
  if (!prefix.empty()) {
    // Every path that starts with the prefix sorts before the prefix with its last byte raised
    // (the prefixes here end with "/").
    ++end.back();
    sqlite3_bind_text(st, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, end.data(), static_cast<int>(end.size()), SQLITE_TRANSIENT);
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    DocPtr doc = RowToDoc(st);
    if (!doc) {
      sqlite3_reset(st);
      return grpc::Status(grpc::StatusCode::DATA_LOSS, "storage: an unreadable document under " + prefix);
    }
    out->push_back(std::move(doc));
  }
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? grpc::Status::OK : SnapshotError(connection_->db, "read");
}

std::shared_ptr<Snapshot> Storage::TakeSnapshot() {
  std::unique_ptr<Snapshot::Connection> c;
  {
    std::lock_guard lock(pool_mu_);
    if (!db_ || snapshots_ >= kMaxSnapshots) return nullptr;
    ++snapshots_;
    if (!idle_.empty()) {
      c = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!c) {
    c = std::make_unique<Snapshot::Connection>();
    const char* columns = "SELECT path, fields, create_us, update_us FROM documents";
    if (sqlite3_open_v2(file_.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK ||
        !c->Exec("PRAGMA busy_timeout=5000") || !c->Exec("PRAGMA query_only=1") ||
        sqlite3_prepare_v2(c->db, (std::string(columns) + " WHERE path = ?").c_str(), -1, &c->get, nullptr) ||
        sqlite3_prepare_v2(c->db, (std::string(columns) + " WHERE path >= ? AND path < ?").c_str(), -1,
                           &c->range, nullptr) ||
        sqlite3_prepare_v2(c->db, columns, -1, &c->all, nullptr))
      c.reset();
  }
  // In WAL mode the read transaction, and with it the snapshot, starts with its first read.
  if (c && !(c->Exec("BEGIN") && c->Exec("SELECT count(*) FROM meta"))) {
    c->Exec("ROLLBACK");
    c.reset();
  }
  if (!c) {
    GiveBack(nullptr);
    return nullptr;
  }
  return std::shared_ptr<Snapshot>(new Snapshot(this, std::move(c)));
}

void Storage::GiveBack(std::unique_ptr<Snapshot::Connection> connection) {
  constexpr size_t kIdleConnections = 8;
  std::lock_guard lock(pool_mu_);
  --snapshots_;
  if (connection && idle_.size() < kIdleConnections) idle_.push_back(std::move(connection));
}

Storage::Storage() = default;
Storage::~Storage() { Close(); }

void Storage::Close() {
  {
    std::lock_guard lock(pool_mu_);
    idle_.clear();
  }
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
  file_ = file;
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
    DocPtr doc = RowToDoc(st);
    if (!doc) {
      std::string path = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      sqlite3_finalize(st);
      return grpc::Status(grpc::StatusCode::DATA_LOSS, "storage: unreadable document " + path);
    }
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
