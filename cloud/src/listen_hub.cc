#include "listen_hub.h"

#include <algorithm>

#include "database.h"

namespace vantor::cloud {
namespace {

using fsv1::ListenResponse;
using fsv1::TargetChange;
using FieldFilter = StructuredQuery::FieldFilter;

constexpr size_t kMaxIndexKeys = 256;  // more IN combinations than this: evaluate on every commit

// A document as a target sees it: with only the fields its query selects, if it selects.
void FillDoc(const DatabaseName& db, const StoredDoc& doc, fsv1::Document* out,
             const Query* query = nullptr) {
  out->set_name(db.Full(doc.path));
  if (query && query->has_select)
    query->Project(doc.fields, out->mutable_fields());
  else
    *out->mutable_fields() = doc.fields;
  ToTimestamp(doc.create_us, out->mutable_create_time());
  ToTimestamp(doc.update_us, out->mutable_update_time());
}

ListenResponse Mark(TargetChange::TargetChangeType type, std::initializer_list<int32_t> ids) {
  ListenResponse r;
  auto* tc = r.mutable_target_change();
  tc->set_target_change_type(type);
  for (int32_t id : ids) tc->add_target_ids(id);
  return r;
}

// The global consistent point: every target of the stream is current at `read_us`.
ListenResponse Consistent(int64_t read_us) {
  ListenResponse r = Mark(TargetChange::NO_CHANGE, {});
  r.mutable_target_change()->set_resume_token(ResumeToken(read_us));
  ToTimestamp(read_us, r.mutable_target_change()->mutable_read_time());
  return r;
}

// The top-level conjuncts of a filter.
void Conjuncts(const Filter& f, std::vector<const Filter*>* out) {
  if (f.kind == Filter::Kind::kAnd) {
    for (const auto& c : f.children) Conjuncts(c, out);
  } else {
    out->push_back(&f);
  }
}

template <typename T>
void EraseFrom(std::vector<T*>* v, T* p) {
  v->erase(std::remove(v->begin(), v->end(), p), v->end());
}

}  // namespace

std::string ResumeToken(int64_t read_us) {
  std::string token(8, '\0');
  for (int i = 0; i < 8; ++i)
    token[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(read_us) >> (56 - 8 * i));
  return token;
}

size_t ListenHub::TargetCount() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& [sink, targets] : sinks_) n += targets.size();
  return n;
}

// Query targets are indexed by the values of their equality and "in" filters: targets with
// the same filtered fields share a signature, and a document's values for those fields name
// the one bucket of targets it can match. Targets without such filters are checked on every
// commit to their collection.
void ListenHub::Index(Target* t) {
  if (!t->spec.query) {
    for (const auto& p : t->spec.documents) documents_[p].push_back(t);
    return;
  }
  const Query& q = *t->spec.query;
  if (q.collection_id.empty()) {
    t->kindless = true;
    kindless_.push_back(t);
    return;
  }
  if (q.all_descendants) {
    t->group = true;
    groups_[q.collection_id].push_back(t);
    return;
  }
  t->collection = q.CollectionPath();
  CollectionIndex& idx = collections_[t->collection];
  std::vector<const Filter*> conj;
  if (q.filter) Conjuncts(*q.filter, &conj);
  std::map<FieldPath, std::vector<const Value*>> eq;  // field -> accepted values
  for (const Filter* f : conj) {
    if (f->kind != Filter::Kind::kField || f->field.IsDocumentName() || eq.count(f->field)) continue;
    if (f->op == FieldFilter::EQUAL) {
      eq[f->field] = {&f->value};
    } else if (f->op == FieldFilter::IN) {
      auto& vals = eq[f->field];
      for (const auto& v : f->value.array_value().values()) vals.push_back(&v);
    }
  }
  size_t combos = 1;
  for (const auto& [field, vals] : eq) combos *= vals.size();
  if (eq.empty() || combos > kMaxIndexKeys) {
    idx.unindexed.push_back(t);
    return;
  }
  std::vector<std::string> keys{""};
  for (const auto& [field, vals] : eq) {
    t->signature += field.ToString() + "\n";
    std::vector<std::string> next;
    for (const auto& k : keys)
      for (const Value* v : vals) {
        std::string key = k;
        AppendCanonicalKey(*v, &key);
        next.push_back(std::move(key));
      }
    keys = std::move(next);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  Signature& sig = idx.signatures[t->signature];
  if (sig.fields.empty())
    for (const auto& [field, vals] : eq) sig.fields.push_back(field);
  for (const auto& k : keys) sig.buckets[k].push_back(t);
  t->keys = std::move(keys);
}

void ListenHub::Unindex(Target* t) {
  if (!t->spec.query) {
    for (const auto& p : t->spec.documents) {
      auto it = documents_.find(p);
      if (it == documents_.end()) continue;
      EraseFrom(&it->second, t);
      if (it->second.empty()) documents_.erase(it);
    }
    return;
  }
  if (t->kindless) {
    EraseFrom(&kindless_, t);
    return;
  }
  if (t->group) {
    auto it = groups_.find(t->spec.query->collection_id);
    if (it != groups_.end()) {
      EraseFrom(&it->second, t);
      if (it->second.empty()) groups_.erase(it);
    }
    return;
  }
  auto c = collections_.find(t->collection);
  if (c == collections_.end()) return;
  CollectionIndex& idx = c->second;
  if (t->signature.empty()) {
    EraseFrom(&idx.unindexed, t);
  } else if (auto s = idx.signatures.find(t->signature); s != idx.signatures.end()) {
    for (const auto& k : t->keys) {
      auto b = s->second.buckets.find(k);
      if (b == s->second.buckets.end()) continue;
      EraseFrom(&b->second, t);
      if (b->second.empty()) s->second.buckets.erase(b);
    }
    if (s->second.buckets.empty()) idx.signatures.erase(s);
  }
  if (idx.unindexed.empty() && idx.signatures.empty()) collections_.erase(c);
}

void ListenHub::LookupSignatures(const CollectionIndex& idx, const StoredDoc& doc,
                                 std::vector<Target*>* out) const {
  for (const auto& [name, sig] : idx.signatures) {
    std::string key;
    bool complete = true;
    for (const auto& f : sig.fields) {
      const Value* v = LookupField(doc.fields, f);
      if (!v) {
        complete = false;
        break;
      }
      AppendCanonicalKey(*v, &key);
    }
    if (!complete) continue;
    auto b = sig.buckets.find(key);
    if (b != sig.buckets.end()) out->insert(out->end(), b->second.begin(), b->second.end());
  }
}

void ListenHub::Candidates(const DocChange& change, std::vector<Target*>* out) {
  if (auto d = documents_.find(change.path); d != documents_.end())
    out->insert(out->end(), d->second.begin(), d->second.end());
  std::string coll(ParentOf(change.path));
  if (auto c = collections_.find(coll); c != collections_.end()) {
    out->insert(out->end(), c->second.unindexed.begin(), c->second.unindexed.end());
    // The old version finds the targets it may leave, the new one those it may enter.
    if (change.before) LookupSignatures(c->second, *change.before, out);
    if (change.after) LookupSignatures(c->second, *change.after, out);
  }
  if (auto g = groups_.find(std::string(LastSegment(coll))); g != groups_.end())
    out->insert(out->end(), g->second.begin(), g->second.end());
  out->insert(out->end(), kindless_.begin(), kindless_.end());
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
}

grpc::Status ListenHub::AddTarget(ListenSink* sink, TargetSpec spec, int64_t read_us) {
  std::lock_guard lock(mu_);
  auto& targets = sinks_[sink];
  if (targets.count(spec.id))
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        "Target id " + std::to_string(spec.id) + " is already in use.");
  {
    auto documents = db_->LockedReader(sink->database());
    if (auto s = sink->Authorize(spec.id, *documents); !s.ok()) {
      if (targets.empty()) sinks_.erase(sink);
      return s;
    }
  }
  auto owned = std::make_unique<Target>();
  Target* t = owned.get();
  t->sink = sink;
  t->spec = std::move(spec);
  const int32_t id = t->spec.id;

  std::vector<ListenResponse> out;
  out.push_back(Mark(TargetChange::ADD, {id}));
  std::vector<DocPtr> docs;
  if (t->spec.query) {
    docs = db_->RunQueryLocked(*t->spec.query);
  } else {
    for (const auto& p : t->spec.documents)
      if (DocPtr d = db_->GetLocked(p)) docs.push_back(std::move(d));
  }
  for (const auto& d : docs) {
    t->current.insert(d->path);
    auto& r = out.emplace_back();
    FillDoc(sink->database(), *d, r.mutable_document_change()->mutable_document(),
            t->spec.query ? &*t->spec.query : nullptr);
    r.mutable_document_change()->add_target_ids(id);
  }
  if (t->spec.resumed) {
    // We keep no history: the full result was sent again. The count lets a client that still
    // holds documents deleted meanwhile notice it and listen afresh.
    auto& r = out.emplace_back();
    r.mutable_filter()->set_target_id(id);
    r.mutable_filter()->set_count(static_cast<int32_t>(docs.size()));
  }
  ListenResponse current = Mark(TargetChange::CURRENT, {id});
  current.mutable_target_change()->set_resume_token(ResumeToken(read_us));
  ToTimestamp(read_us, current.mutable_target_change()->mutable_read_time());
  out.push_back(std::move(current));
  out.push_back(Consistent(read_us));
  if (t->spec.once) {
    out.push_back(Mark(TargetChange::REMOVE, {id}));
    sink->Deliver(std::move(out));
    return grpc::Status::OK;
  }
  targets.emplace(id, std::move(owned));
  Index(t);
  sink->Deliver(std::move(out));
  return grpc::Status::OK;
}

void ListenHub::Drop(Target* t) {
  Unindex(t);
  auto s = sinks_.find(t->sink);
  if (s == sinks_.end()) return;
  s->second.erase(t->spec.id);  // destroys *t
}

bool ListenHub::RemoveTarget(ListenSink* sink, int32_t id) {
  std::lock_guard lock(mu_);
  auto s = sinks_.find(sink);
  if (s == sinks_.end()) return false;
  auto t = s->second.find(id);
  if (t == s->second.end()) return false;
  Unindex(t->second.get());
  s->second.erase(t);
  sink->Deliver({Mark(TargetChange::REMOVE, {id})});
  return true;
}

void ListenHub::RemoveSink(ListenSink* sink) {
  std::lock_guard lock(mu_);
  auto s = sinks_.find(sink);
  if (s == sinks_.end()) return;
  for (auto& [id, t] : s->second) Unindex(t.get());
  sinks_.erase(s);
}

void ListenHub::Reauthorize() {
  std::lock_guard lock(mu_);
  std::unordered_map<ListenSink*, grpc::Status> failed;
  std::vector<std::pair<Target*, grpc::Status>> denied;
  for (auto& [sink, targets] : sinks_) {
    auto documents = db_->LockedReader(sink->database());
    for (auto& [id, t] : targets) {
      grpc::Status s = sink->Authorize(id, *documents);
      if (s.ok()) continue;
      if (s.error_code() != grpc::StatusCode::PERMISSION_DENIED) {
        failed.try_emplace(sink, std::move(s));
        break;  // the whole stream ends
      }
      denied.emplace_back(t.get(), std::move(s));
    }
  }
  std::unordered_map<ListenSink*, std::vector<ListenResponse>> out;
  for (auto& [t, status] : denied) {
    if (failed.count(t->sink)) continue;
    auto& r = out[t->sink].emplace_back(Mark(TargetChange::REMOVE, {t->spec.id}));
    r.mutable_target_change()->mutable_cause()->set_code(status.error_code());
    r.mutable_target_change()->mutable_cause()->set_message(status.error_message());
    Drop(t);
  }
  for (auto& [sink, status] : failed) {
    if (auto s = sinks_.find(sink); s != sinks_.end()) {
      for (auto& [id, t] : s->second) Unindex(t.get());
      sinks_.erase(s);
    }
    sink->Fail(status);
  }
  for (auto& [sink, responses] : out) sink->Deliver(std::move(responses));
}

void ListenHub::Publish(const std::vector<DocChange>& changes, int64_t commit_us) {
  std::lock_guard lock(mu_);
  std::unordered_map<ListenSink*, std::vector<ListenResponse>> out;
  std::vector<Target*> requery;  // targets with a limit or offset: their result is computed anew
  std::unordered_map<std::string, const DocChange*> by_path;
  std::vector<Target*> candidates;

  // Every target that is about to get something is authorised again, against the state this
  // commit leaves: access that was lost since the target was added (a suspended account, an
  // order that another pharmacy now holds) stops the deliveries.
  std::unordered_map<Target*, bool> allowed;
  std::vector<std::pair<Target*, grpc::Status>> refused;
  auto may_receive = [&](Target* t) {
    auto [it, fresh] = allowed.try_emplace(t, true);
    if (fresh) {
      auto documents = db_->LockedReader(t->sink->database());
      grpc::Status s = t->sink->Authorize(t->spec.id, *documents);
      if (!s.ok()) {
        it->second = false;
        refused.emplace_back(t, std::move(s));
      }
    }
    return it->second;
  };

  for (const auto& change : changes) {
    by_path[change.path] = &change;
    candidates.clear();
    Candidates(change, &candidates);
    // Per stream: the targets the document is now in, and those it left.
    std::unordered_map<ListenSink*, std::pair<std::vector<int32_t>, std::vector<int32_t>>> moves;
    for (Target* t : candidates) {
      if (t->spec.query && (t->spec.query->limit >= 0 || t->spec.query->offset > 0)) {
        requery.push_back(t);
        continue;
      }
      bool was = t->current.count(change.path) > 0;
      bool now = change.after && (!t->spec.query || t->spec.query->Matches(*change.after));
      if ((now || was) && !may_receive(t)) continue;
      if (t->spec.query && t->spec.query->has_select && change.after && (now || was)) {
        // A target that selects fields gets the document as it sees it, on its own.
        auto& r = out[t->sink].emplace_back();
        if (now) {
          t->current.insert(change.path);
          FillDoc(t->sink->database(), *change.after, r.mutable_document_change()->mutable_document(),
                  &*t->spec.query);
          r.mutable_document_change()->add_target_ids(t->spec.id);
        } else {
          t->current.erase(change.path);
          r.mutable_document_remove()->set_document(t->sink->database().Full(change.path));
          r.mutable_document_remove()->add_removed_target_ids(t->spec.id);
          ToTimestamp(commit_us, r.mutable_document_remove()->mutable_read_time());
        }
        continue;
      }
      if (now) {
        t->current.insert(change.path);
        moves[t->sink].first.push_back(t->spec.id);
      } else if (was) {
        t->current.erase(change.path);
        moves[t->sink].second.push_back(t->spec.id);
      }
    }
    for (auto& [sink, ids] : moves) {
      auto& responses = out[sink];
      auto& r = responses.emplace_back();
      if (change.after) {
        auto* dc = r.mutable_document_change();
        FillDoc(sink->database(), *change.after, dc->mutable_document());
        for (int32_t id : ids.first) dc->add_target_ids(id);
        for (int32_t id : ids.second) dc->add_removed_target_ids(id);
      } else {
        auto* dd = r.mutable_document_delete();
        dd->set_document(sink->database().Full(change.path));
        for (int32_t id : ids.second) dd->add_removed_target_ids(id);
        ToTimestamp(commit_us, dd->mutable_read_time());
      }
    }
  }

  std::sort(requery.begin(), requery.end());
  requery.erase(std::unique(requery.begin(), requery.end()), requery.end());
  for (Target* t : requery) {
    if (!may_receive(t)) continue;
    std::vector<DocPtr> now = db_->RunQueryLocked(*t->spec.query);
    std::unordered_set<std::string> next;
    auto& responses = out[t->sink];
    const DatabaseName& db = t->sink->database();
    for (const auto& d : now) {
      next.insert(d->path);
      if (t->current.count(d->path) && !by_path.count(d->path)) continue;  // unchanged
      auto& r = responses.emplace_back();
      FillDoc(db, *d, r.mutable_document_change()->mutable_document(), &*t->spec.query);
      r.mutable_document_change()->add_target_ids(t->spec.id);
    }
    for (const auto& path : t->current) {
      if (next.count(path)) continue;
      auto& r = responses.emplace_back();
      auto c = by_path.find(path);
      if (c != by_path.end() && !c->second->after) {
        r.mutable_document_delete()->set_document(db.Full(path));
        r.mutable_document_delete()->add_removed_target_ids(t->spec.id);
        ToTimestamp(commit_us, r.mutable_document_delete()->mutable_read_time());
      } else {
        r.mutable_document_remove()->set_document(db.Full(path));
        r.mutable_document_remove()->add_removed_target_ids(t->spec.id);
        ToTimestamp(commit_us, r.mutable_document_remove()->mutable_read_time());
      }
    }
    t->current = std::move(next);
  }

  // A refused target leaves with the cause; a stream whose caller is no longer who it was
  // (an expired or revoked token) ends.
  std::unordered_map<ListenSink*, grpc::Status> failed;
  for (auto& [t, status] : refused) {
    if (status.error_code() != grpc::StatusCode::PERMISSION_DENIED) {
      failed.try_emplace(t->sink, status);
      continue;
    }
    auto& r = out[t->sink].emplace_back(Mark(TargetChange::REMOVE, {t->spec.id}));
    r.mutable_target_change()->mutable_cause()->set_code(status.error_code());
    r.mutable_target_change()->mutable_cause()->set_message(status.error_message());
    Drop(t);
  }
  for (auto& [sink, status] : failed) {
    out.erase(sink);
    if (auto s = sinks_.find(sink); s != sinks_.end()) {
      for (auto& [id, t] : s->second) Unindex(t.get());
      sinks_.erase(s);
    }
    sink->Fail(status);
  }

  for (auto& [sink, responses] : out) {
    if (responses.empty()) continue;
    responses.push_back(Consistent(commit_us));
    sink->Deliver(std::move(responses));
  }
}

}  // namespace vantor::cloud
