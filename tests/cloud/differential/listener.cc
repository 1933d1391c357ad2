#include "listener.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "twin.h"

namespace difftest {
namespace {

// A read blocks: past its deadline the stream is cancelled, which ends the read.
class Watchdog {
 public:
  Watchdog(grpc::ClientContext* ctx, int seconds)
      : deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)), thread_([this, ctx] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_until(lock, deadline_, [&] { return done_; })) ctx->TryCancel();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool expired() const { return std::chrono::steady_clock::now() >= deadline_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

Listener::Listener(Side* side, std::string database) : side_(side), database_(std::move(database)) {
  ctx_ = side_->Ctx(120);
  // The SDKs name the database of a stream in its metadata too.
  ctx_->AddMetadata("google-cloud-resource-prefix", database_);
  stream_ = side_->stub->Listen(ctx_.get());
}

Listener::~Listener() {
  if (!stream_) return;
  ctx_->TryCancel();
  stream_->Finish();
}

void Listener::Send(const fsv1::ListenRequest& req) {
  EXPECT_TRUE(stream_ && stream_->Write(req)) << side_->label << ": the listen stream closed " << ended_;
}

void Listener::AddQuery(int32_t id, const std::string& parent, const fsv1::StructuredQuery& q, bool once,
                        const google::protobuf::Timestamp* resume_at) {
  fsv1::ListenRequest req;
  req.set_database(database_);
  auto* t = req.mutable_add_target();
  t->set_target_id(id);
  t->set_once(once);
  if (resume_at) *t->mutable_read_time() = *resume_at;
  t->mutable_query()->set_parent(parent);
  *t->mutable_query()->mutable_structured_query() = q;
  Send(req);
}

void Listener::AddDocuments(int32_t id, const std::vector<std::string>& names) {
  fsv1::ListenRequest req;
  req.set_database(database_);
  req.mutable_add_target()->set_target_id(id);
  for (const auto& n : names) req.mutable_add_target()->mutable_documents()->add_documents(n);
  Send(req);
}

void Listener::Remove(int32_t id) {
  fsv1::ListenRequest req;
  req.set_database(database_);
  req.set_remove_target(id);
  Send(req);
}

bool Listener::ReadOne(bool* consistent) {
  *consistent = false;
  if (!stream_) return false;
  fsv1::ListenResponse r;
  if (!stream_->Read(&r)) {
    ended_ = "ended " + RenderStatus(stream_->Finish());
    stream_.reset();
    return false;
  }
  auto each = [&](const google::protobuf::RepeatedField<int32_t>& ids, auto fn) {
    if (ids.empty()) {
      for (auto& [id, t] : targets_) fn(t);
    } else {
      for (int32_t id : ids) fn(targets_[id]);
    }
  };
  switch (r.response_type_case()) {
    case fsv1::ListenResponse::kTargetChange: {
      const auto& tc = r.target_change();
      switch (tc.target_change_type()) {
        case fsv1::TargetChange::NO_CHANGE:
          if (tc.target_ids_size() == 0) {
            *consistent = true;
            if (tc.has_read_time()) last_read_time_ = tc.read_time();
          }
          break;
        case fsv1::TargetChange::ADD:
          for (int32_t id : tc.target_ids()) targets_[id] = Target();
          break;
        case fsv1::TargetChange::REMOVE:
          removal_ = true;
          each(tc.target_ids(), [&](Target& t) {
            t.removed = tc.has_cause() ? CodeName(tc.cause().code()) : "OK";
            t.current = false;
          });
          break;
        case fsv1::TargetChange::CURRENT:
          each(tc.target_ids(), [](Target& t) { t.current = true; });
          break;
        case fsv1::TargetChange::RESET:
          each(tc.target_ids(), [](Target& t) {
            t.documents.clear();
            t.current = false;
          });
          break;
        default:
          break;
      }
      return true;
    }
    case fsv1::ListenResponse::kDocumentChange: {
      const auto& dc = r.document_change();
      std::string rendered = RenderDocument(dc.document(), &side_->commits);
      for (int32_t id : dc.target_ids()) targets_[id].documents[dc.document().name()] = rendered;
      for (int32_t id : dc.removed_target_ids()) targets_[id].documents.erase(dc.document().name());
      return true;
    }
    case fsv1::ListenResponse::kDocumentDelete:
      each(r.document_delete().removed_target_ids(),
           [&](Target& t) { t.documents.erase(r.document_delete().document()); });
      return true;
    case fsv1::ListenResponse::kDocumentRemove:
      each(r.document_remove().removed_target_ids(),
           [&](Target& t) { t.documents.erase(r.document_remove().document()); });
      return true;
    case fsv1::ListenResponse::kFilter:
      if (static_cast<size_t>(r.filter().count()) != targets_[r.filter().target_id()].documents.size())
        ++mismatches_;
      return true;
    default:
      return true;
  }
}

std::string Listener::ReadToEnd(int seconds) {
  Watchdog watchdog(ctx_.get(), seconds);
  bool consistent = false;
  while (ReadOne(&consistent)) {
  }
  return watchdog.expired() ? "did not end" : ended_;
}

void Listener::ReadToCurrent(int seconds) {
  Watchdog watchdog(ctx_.get(), seconds);
  bool consistent = false;
  while (ReadOne(&consistent)) {
    if (!consistent) continue;
    bool all = true;
    for (const auto& [id, t] : targets_) all &= t.current || !t.removed.empty();
    if (all) return;
  }
}

std::string Listener::Documents(const std::map<std::string, std::string>& documents) {
  std::string out;
  for (const auto& [name, doc] : documents) out += "\n      " + doc;
  return out.empty() ? " (none)" : out;
}

std::string Listener::View() const {
  std::string out;
  for (const auto& [id, t] : targets_) {
    out += "\n    target " + std::to_string(id) + ": ";
    if (!t.removed.empty())
      out += "removed " + t.removed;
    else
      out += (t.current ? "current" : "not current") + Documents(t.documents);
  }
  if (mismatches_) out += "\n    existence filters that disagreed: " + std::to_string(mismatches_);
  return out.empty() ? " (no targets)" : out;
}

std::string Listener::Settle(const TargetStates& want, const std::vector<TargetStates>& history,
                             int seconds) {
  Watchdog watchdog(ctx_.get(), seconds);
  std::string problems;
  auto shows = [&](const TargetStates& state) {
    for (const auto& [id, t] : targets_) {
      if (!t.removed.empty() || !t.current) continue;
      auto it = state.find(id);
      if (it == state.end() || it->second != Documents(t.documents)) return false;
    }
    return true;
  };
  auto settled = [&] {
    for (const auto& [id, docs] : want) {
      auto it = targets_.find(id);
      if (docs.rfind("removed", 0) == 0) {
        if (it == targets_.end() || it->second.removed.empty()) return false;
        continue;
      }
      if (it == targets_.end() || !it->second.current || !it->second.removed.empty() ||
          Documents(it->second.documents) != docs)
        return false;
    }
    return true;
  };
  // A commit that changes no target's result sends nothing: the view shows it already.
  if (settled()) return View();
  while (!watchdog.expired()) {
    bool consistent = false;
    if (!ReadOne(&consistent)) {
      problems += "\n    the stream " + ended_;
      break;
    }
    if (!consistent) {
      // A removal is final without a consistent point after it.
      if (removal_ && settled()) return View() + problems;
      removal_ = false;
      continue;
    }
    bool known = false;
    for (const auto& h : history) known |= shows(h);
    if (!known) problems += "\n    a consistent point showed a state the database never had:" + View();
    if (settled()) return View() + problems;
  }
  return View() + "\n    did not settle" + problems;
}

}  // namespace difftest
