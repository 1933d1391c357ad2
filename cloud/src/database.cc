#include "database.h"

#include <google/protobuf/arena.h>

#include <chrono>
#include <unordered_set>

#include "apply_writes.h"
#include "validate.h"

namespace vantor::cloud {
namespace {

grpc::Status Invalid(std::string message) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, std::move(message));
}

// A projection from a document mask, in the form queries use.
grpc::Status MaskQuery(const fsv1::DocumentMask& mask, Query* q) {
  q->has_select = true;
  for (const auto& text : mask.field_paths()) {
    std::string why;
    auto p = ParseFieldPath(text, &why);
    if (!p) return Invalid("Invalid field path in the mask: \"" + text + "\": " + why + ".");
    q->select.push_back(std::move(*p));
  }
  return grpc::Status::OK;
}

}  // namespace

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Database::Database(std::string project_id) : names_(std::move(project_id)), hub_(this) {}
Database::~Database() = default;

grpc::Status Database::Open(const std::string& data_folder) {
  if (auto s = storage_.Open(data_folder); !s.ok()) return s;
  std::unique_lock lock(mu_);
  auto s = storage_.LoadAll([this](DocPtr doc) { Put(std::move(doc)); }, &last_commit_us_);
  // Read times must never be zero (clients take zero as "no version").
  if (last_commit_us_ == 0) last_commit_us_ = NowUs();
  deletes_known_us_ = last_commit_us_;
  return s;
}

void Database::Put(DocPtr doc) {
  std::string coll(ParentOf(doc->path));
  std::string id(LastSegment(doc->path));
  auto& docs = collections_[coll];
  auto [it, inserted] = docs.try_emplace(id, doc);
  if (!inserted) {
    it->second = std::move(doc);
    return;
  }
  ++doc_count_;
  if (docs.size() == 1) groups_[std::string(LastSegment(coll))][coll] = 1;
}

void Database::Erase(const std::string& path) {
  std::string coll(ParentOf(path));
  auto c = collections_.find(coll);
  if (c == collections_.end() || c->second.erase(std::string(LastSegment(path))) == 0) return;
  --doc_count_;
  if (!c->second.empty()) return;
  collections_.erase(c);
  auto g = groups_.find(std::string(LastSegment(coll)));
  if (g != groups_.end()) {
    g->second.erase(coll);
    if (g->second.empty()) groups_.erase(g);
  }
}

DocPtr Database::GetLocked(const std::string& path) const {
  auto c = collections_.find(std::string(ParentOf(path)));
  if (c == collections_.end()) return nullptr;
  auto d = c->second.find(std::string(LastSegment(path)));
  return d == c->second.end() ? nullptr : d->second;
}

template <typename Fn>
void Database::ForEachCollection(const Query& q, Fn&& fn) const {
  if (q.collection_id.empty()) {  // every collection under the parent
    for (const auto& [coll, docs] : collections_)
      if (!docs.empty() && q.InScope(docs.begin()->second->path)) fn(docs);
  } else if (!q.all_descendants) {
    auto c = collections_.find(q.CollectionPath());
    if (c != collections_.end()) fn(c->second);
  } else if (auto g = groups_.find(q.collection_id); g != groups_.end()) {
    for (const auto& [coll, unused] : g->second) fn(collections_.at(coll));
  }
}

std::vector<DocPtr> Database::RunQueryLocked(const Query& q, size_t* skipped) const {
  std::vector<DocPtr> out;
  ForEachCollection(q, [&](const std::map<std::string, DocPtr>& docs) {
    for (const auto& [id, doc] : docs)
      if (q.Matches(*doc)) out.push_back(doc);
  });
  q.Finish(&out, skipped);
  return out;
}

bool Database::NoDeleteSince(const std::string& collection, int64_t at_us) const {
  if (at_us < deletes_known_us_) return false;
  if (collection.empty()) return last_any_delete_us_ <= at_us;
  auto it = last_delete_us_.find(collection);
  return it == last_delete_us_.end() || it->second <= at_us;
}

bool Database::DocAt(const std::string& path, int64_t at_us, DocPtr* out) const {
  DocPtr now = GetLocked(path);
  if (now && now->update_us <= at_us) {  // unchanged since
    *out = std::move(now);
    return true;
  }
  // Missing now, or made after that time: missing then, unless a delete came between.
  *out = nullptr;
  return (!now || now->create_us > at_us) && NoDeleteSince(std::string(ParentOf(path)), at_us);
}

bool Database::QueryAt(const Query& q, int64_t at_us, std::vector<DocPtr>* out, size_t* skipped) const {
  if (at_us >= last_commit_us_) {
    *out = RunQueryLocked(q, skipped);
    return true;
  }
  // A query of one collection needs no delete in it since; of several, none anywhere.
  if (!NoDeleteSince(q.collection_id.empty() || q.all_descendants ? "" : q.CollectionPath(), at_us))
    return false;
  bool known = true;
  out->clear();
  ForEachCollection(q, [&](const std::map<std::string, DocPtr>& docs) {
    for (const auto& [id, doc] : docs) {
      if (doc->update_us > at_us) {
        if (doc->create_us <= at_us) known = false;  // changed since: its state then is gone
        continue;                                    // made since: not there then
      }
      if (q.Matches(*doc)) out->push_back(doc);
    }
  });
  if (!known) return false;
  q.Finish(out, skipped);
  return true;
}

size_t Database::DocumentCount() const {
  std::shared_lock lock(mu_);
  return doc_count_;
}

void Database::WithSnapshot(const std::function<void(int64_t)>& fn) {
  std::shared_lock lock(mu_);
  fn(last_commit_us_);
}

void Database::FillDocument(const DatabaseName& db, const StoredDoc& doc, const Query* projection,
                            fsv1::Document* out) const {
  out->set_name(db.Full(doc.path));
  if (projection)
    projection->Project(doc.fields, out->mutable_fields());
  else
    *out->mutable_fields() = doc.fields;
  ToTimestamp(doc.create_us, out->mutable_create_time());
  ToTimestamp(doc.update_us, out->mutable_update_time());
}

// ---- reads ----

grpc::Status Database::GetDocument(const fsv1::GetDocumentRequest& req, fsv1::Document* out) {
  DatabaseName db;
  if (auto s = names_.DatabaseOf(req.name(), &db); !s.ok()) return s;
  std::string path;
  if (auto s = ParseDocumentName(db, req.name(), &path); !s.ok()) return s;
  Query mask;
  if (req.has_mask())
    if (auto s = MaskQuery(req.mask(), &mask); !s.ok()) return s;
  ReadPlan plan;
  if (auto s =
          PlanRead(req.consistency_selector_case() == fsv1::GetDocumentRequest::kTransaction,
                   req.transaction(), nullptr, req.has_read_time() ? &req.read_time() : nullptr, "", &plan);
      !s.ok())
    return s;
  DocPtr doc;
  bool known;
  {
    std::shared_lock lock(mu_);
    if (auto s = FixMoment(&plan); !s.ok()) return s;
    known = DocAt(path, plan.at_us, &doc);
  }
  if (!known)
    if (auto s = DocFromSnapshot(plan, path, &doc); !s.ok()) return s;
  RecordReads(plan.txn, {{path, doc}});
  if (!doc) return grpc::Status(grpc::StatusCode::NOT_FOUND, "Document \"" + req.name() + "\" not found.");
  FillDocument(db, *doc, req.has_mask() ? &mask : nullptr, out);
  return grpc::Status::OK;
}

grpc::Status Database::BatchGetDocuments(const fsv1::BatchGetDocumentsRequest& req,
                                         std::vector<fsv1::BatchGetDocumentsResponse>* out,
                                         const std::string& owner) {
  DatabaseName db;
  if (auto s = names_.ParseDatabase(req.database(), &db); !s.ok()) return s;
  // Each name once; a name in another database is one that is missing.
  std::vector<std::pair<std::string, std::string>> names;  // name, path ("" outside this database)
  std::unordered_set<std::string_view> seen;
  for (const auto& name : req.documents()) {
    if (!seen.insert(name).second) continue;
    DatabaseName other;
    if (!names_.DatabaseOf(name, &other).ok() || other.Name() != db.Name()) {
      if (auto s = CheckReference(name); !s.ok()) return s;
      names.emplace_back(name, "");
      continue;
    }
    names.emplace_back(name, "");
    if (auto s = ParseDocumentName(db, name, &names.back().second); !s.ok()) return s;
  }
  Query mask;
  if (req.has_mask())
    if (auto s = MaskQuery(req.mask(), &mask); !s.ok()) return s;
  ReadPlan plan;
  if (auto s = PlanRead(req.consistency_selector_case() == fsv1::BatchGetDocumentsRequest::kTransaction,
                        req.transaction(), req.has_new_transaction() ? &req.new_transaction() : nullptr,
                        req.has_read_time() ? &req.read_time() : nullptr, owner, &plan);
      !s.ok())
    return s;
  std::vector<DocPtr> found(names.size());
  std::vector<size_t> unknown;  // what the cache cannot tell
  {
    std::shared_lock lock(mu_);
    if (auto s = FixMoment(&plan); !s.ok()) return s;
    for (size_t i = 0; i < names.size(); ++i)
      if (!names[i].second.empty() && !DocAt(names[i].second, plan.at_us, &found[i])) unknown.push_back(i);
  }
  for (size_t i : unknown)
    if (auto s = DocFromSnapshot(plan, names[i].second, &found[i]); !s.ok()) return s;
  const int64_t read_us = plan.at_us;
  const std::string& txn = plan.txn;
  const bool began = plan.began;
  std::vector<std::pair<std::string, DocPtr>> reads;
  for (size_t i = 0; i < names.size(); ++i)
    if (!names[i].second.empty()) reads.emplace_back(names[i].second, found[i]);
  RecordReads(txn, reads);
  for (size_t i = 0; i < names.size(); ++i) {
    auto& r = out->emplace_back();
    if (found[i])
      FillDocument(db, *found[i], req.has_mask() ? &mask : nullptr, r.mutable_found());
    else
      r.set_missing(names[i].first);
    ToTimestamp(read_us, r.mutable_read_time());
  }
  if (began) {
    if (out->empty()) ToTimestamp(read_us, out->emplace_back().mutable_read_time());
    out->front().set_transaction(txn);
  }
  return grpc::Status::OK;
}

grpc::Status Database::RunQuery(const fsv1::RunQueryRequest& req, std::vector<fsv1::RunQueryResponse>* out,
                                const std::string& owner) {
  return RunQuery(
      req,
      [out](const fsv1::RunQueryResponse& r) {
        out->push_back(r);
        return true;
      },
      owner);
}

grpc::Status Database::RunQuery(const fsv1::RunQueryRequest& req, const QueryEmit& emit,
                                const std::string& owner) {
  DatabaseName db;
  if (auto s = names_.DatabaseOf(req.parent(), &db); !s.ok()) return s;
  std::string parent;
  if (auto s = ParseParent(db, req.parent(), &parent); !s.ok()) return s;
  if (!req.has_structured_query()) return Invalid("RunQuery needs a structured query.");
  if (req.has_explain_options())
    return NotServed("explain_options", "an explanation of the query's plan (Query Explain)");
  Query q;
  if (auto s = CompileQuery(db, parent, req.structured_query(), &q); !s.ok()) return s;
  ReadPlan plan;
  if (auto s = PlanRead(req.consistency_selector_case() == fsv1::RunQueryRequest::kTransaction,
                        req.transaction(), req.has_new_transaction() ? &req.new_transaction() : nullptr,
                        req.has_read_time() ? &req.read_time() : nullptr, owner, &plan);
      !s.ok())
    return s;
  std::vector<DocPtr> docs;
  size_t skipped = 0;
  bool known;
  {
    std::shared_lock lock(mu_);
    if (auto s = FixMoment(&plan); !s.ok()) return s;
    known = QueryAt(q, plan.at_us, &docs, &skipped);
  }
  if (!known)
    if (auto s = QueryFromSnapshot(plan, q, &docs, &skipped); !s.ok()) return s;
  const int64_t read_us = plan.at_us;
  const std::string& txn = plan.txn;
  const bool began = plan.began;
  RecordQuery(txn, q, docs);
  // The stored documents do not change (a write replaces them), so the answer is built from
  // this consistent list outside the lock. Each response is built on an arena that starts over
  // for the next: a document's fields are copied without a heap allocation apiece.
  constexpr size_t kBlock = 64 * 1024;
  auto block = std::make_unique<char[]>(kBlock);
  google::protobuf::ArenaOptions arena_options;
  arena_options.initial_block = block.get();
  arena_options.initial_block_size = kBlock;
  google::protobuf::Arena arena(arena_options);
  // An empty answer is one response with the read time alone.
  const size_t count = std::max<size_t>(docs.size(), 1);
  for (size_t i = 0; i < count; ++i) {
    auto* r = google::protobuf::Arena::CreateMessage<fsv1::RunQueryResponse>(&arena);
    if (i < docs.size()) FillDocument(db, *docs[i], &q, r->mutable_document());
    ToTimestamp(read_us, r->mutable_read_time());
    if (i == 0) {
      // The offset's count comes with the first document after it.
      if (skipped && !docs.empty()) r->set_skipped_results(static_cast<int32_t>(skipped));
      if (began) r->set_transaction(txn);
    }
    if (i + 1 == count) r->set_done(true);
    if (!emit(*r)) return grpc::Status(grpc::StatusCode::CANCELLED, "the caller went away");
    arena.Reset();
  }
  return grpc::Status::OK;
}

// ---- writes ----

int64_t Database::NextCommitTime() {
  return std::max({NowUs(), last_commit_us_ + 1, answered_read_us_.load() + 1});
}

grpc::Status Database::Commit(const fsv1::CommitRequest& req, fsv1::CommitResponse* out) {
  return Commit(req, out, {});
}

grpc::Status Database::Commit(const fsv1::CommitRequest& req, fsv1::CommitResponse* out, const Guard& guard) {
  DatabaseName db;
  if (auto s = names_.ParseDatabase(req.database(), &db); !s.ok()) return s;
  return CommitWrites(db, req.writes(), req.transaction(), out, guard);
}

namespace {

// Stored documents read under a lock that the caller holds.
class LockedDocuments final : public DocumentReader {
 public:
  LockedDocuments(const Database* db, DatabaseName name) : db_(db), name_(std::move(name)) {}
  std::optional<fsv1::Document> Get(const std::string& full_name) override {
    std::string path;
    if (!ParseDocumentName(name_, full_name, &path).ok()) return std::nullopt;
    DocPtr doc = db_->GetLocked(path);
    if (!doc) return std::nullopt;
    fsv1::Document out;
    out.set_name(full_name);
    *out.mutable_fields() = doc->fields;
    ToTimestamp(doc->create_us, out.mutable_create_time());
    ToTimestamp(doc->update_us, out.mutable_update_time());
    return out;
  }

 private:
  const Database* db_;
  DatabaseName name_;
};

// Several writes to one document in a commit apply in order, but a create cannot follow
// another write to it (except a delete), and a write that needs the document cannot follow
// its delete: Firestore refuses such commits as a whole.
grpc::Status CheckRepeatedWrites(const google::protobuf::RepeatedPtrField<fsv1::Write>& writes,
                                 const std::vector<CheckedWrite>& checked) {
  if (writes.size() < 2) return grpc::Status::OK;
  std::unordered_map<std::string_view, bool> deleted;  // path -> its latest write was a delete
  for (int i = 0; i < writes.size(); ++i) {
    const fsv1::Write& w = writes[i];
    auto [it, first] = deleted.try_emplace(checked[static_cast<size_t>(i)].path, false);
    const bool needs = w.has_current_document() && w.current_document().has_exists();
    if (!first && needs && !w.current_document().exists() && !it->second)
      return Invalid("A commit cannot create a document after another write to it.");
    if (!first && needs && w.current_document().exists() && it->second)
      return Invalid(
          "A commit cannot write to a document that it deleted, when the write needs it to exist.");
    it->second = w.operation_case() == fsv1::Write::kDelete;
  }
  return grpc::Status::OK;
}

}  // namespace

std::unique_ptr<DocumentReader> Database::LockedReader(const DatabaseName& db) const {
  return std::make_unique<LockedDocuments>(this, db);
}

grpc::Status Database::CommitWrites(const DatabaseName& db,
                                    const google::protobuf::RepeatedPtrField<fsv1::Write>& writes,
                                    const std::string& transaction, fsv1::CommitResponse* out,
                                    const Guard& guard) {
  // Every write is checked before any is applied, outside the lock.
  std::vector<CheckedWrite> checked(static_cast<size_t>(writes.size()));
  for (int i = 0; i < writes.size(); ++i)
    if (auto s = CheckWrite(db, writes[i], &checked[static_cast<size_t>(i)]); !s.ok()) return s;
  if (auto s = CheckRepeatedWrites(writes, checked); !s.ok()) return s;

  std::unique_lock lock(mu_);
  if (guard) {
    // The rules see exactly the state the writes apply to: nothing can commit in between.
    LockedDocuments documents(this, db);
    if (auto s = guard(documents); !s.ok()) return s;
  }
  if (!transaction.empty()) {
    Transaction txn;
    {
      std::lock_guard tlock(txn_mu_);
      auto it = transactions_.find(transaction);
      if (it == transactions_.end()) return UnknownTransaction();
      txn = TakeTransaction(it);
    }
    if (txn.read_only && !writes.empty())
      return Invalid("Cannot modify entities in a read-only transaction.");
    if (auto s = CheckReads(db, txn); !s.ok()) return s;
  }

  const int64_t commit_us = NextCommitTime();
  std::unordered_map<std::string, DocPtr> working;  // the commit's state of every touched path
  std::vector<std::string> touched;
  fsv1::CommitResponse response;
  for (int i = 0; i < writes.size(); ++i) {
    const std::string& path = checked[static_cast<size_t>(i)].path;
    auto w = working.find(path);
    if (w == working.end()) {
      w = working.emplace(path, GetLocked(path)).first;
      touched.push_back(path);
    }
    DocPtr next;
    if (auto s = ApplyWrite(db, writes[i], checked[static_cast<size_t>(i)], w->second, commit_us, &next,
                            response.add_write_results());
        !s.ok())
      return s;
    w->second = std::move(next);
  }

  std::vector<DocChange> changes;
  std::vector<Storage::Change> rows;
  for (const auto& path : touched) {
    DocPtr before = GetLocked(path);
    DocPtr& after = working[path];
    if (!before && !after) continue;
    // Writes that leave the document as it was keep its times; one deleted and made again
    // in the commit is a new document.
    if (before && after && after->create_us == before->create_us &&
        SameFields(before->fields, after->fields)) {
      after = before;
      continue;
    }
    changes.push_back({path, before, after});
    rows.push_back({path, after});
  }
  if (!rows.empty()) {
    PinSnapshots();
    if (auto s = storage_.Apply(rows, commit_us); !s.ok()) return s;
  }

  for (int i = 0; i < writes.size(); ++i)
    if (const DocPtr& d = working[checked[static_cast<size_t>(i)].path])
      ToTimestamp(d->update_us, response.mutable_write_results(i)->mutable_update_time());
  if (!rows.empty()) {
    for (const auto& c : changes) {
      if (c.after)
        Put(c.after);
      else
        Erase(c.path);
      // A document deleted (and perhaps made again in the same commit): reads at an earlier
      // time can no longer tell from the cache that it was missing then.
      if (c.before && (!c.after || c.after->create_us != c.before->create_us)) {
        last_delete_us_[std::string(ParentOf(c.path))] = commit_us;
        last_any_delete_us_ = commit_us;
      }
    }
    hub_.Publish(changes, commit_us);
  }
  last_commit_us_ = commit_us;
  ToTimestamp(commit_us, response.mutable_commit_time());
  *out = std::move(response);
  return grpc::Status::OK;
}

}  // namespace vantor::cloud
