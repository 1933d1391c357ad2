// The Listen stream: targets come and go on one stream; the hub queues their responses here
// and one write at a time drains the queue.
#include <ctime>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "service.h"

namespace vantor::cloud {
namespace {

using fsv1::ListenRequest;
using fsv1::ListenResponse;

class ListenReactor final : public grpc::ServerBidiReactor<ListenRequest, ListenResponse>, public ListenSink {
 public:
  ListenReactor(FirestoreService* service, grpc::CallbackServerContext* ctx) : service_(service), ctx_(ctx) {
    if (auto s = service_->Allow(ctx_, "Listen", nullptr); !s.ok()) {
      Shutdown(s);
      return;
    }
    valid_until_ = service_->ValidUntil(ctx_);
    StartRead(&request_);
  }

  // ListenSink
  void Deliver(std::vector<ListenResponse>&& responses) override {
    const ListenResponse* first = nullptr;
    bool finish = false;
    {
      std::lock_guard lock(mu_);
      if (finishing_) return;
      if (valid_until_ && std::time(nullptr) >= *valid_until_) {
        // The token the stream opened with has expired: nothing more reaches this caller. The
        // hub holds its lock here, so the sink leaves it when the call is done.
        finishing_ = true;
        status_ = grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "The authentication token has expired.");
        // The response being written stays until its write is done.
        queue_.erase(writing_ ? std::next(queue_.begin()) : queue_.begin(), queue_.end());
        finish = !writing_ && !finished_;
        finished_ |= finish;
      }
      if (finishing_) responses.clear();
      for (auto& r : responses) queue_.push_back(std::move(r));
      if (!writing_ && !queue_.empty()) {
        writing_ = true;
        first = &queue_.front();
      }
    }
    if (first) StartWrite(first);
    if (finish) Finish(status_);
  }
  const DatabaseName& database() const override { return database_; }

  // The target's own request is checked again, against the documents as they stand now.
  grpc::Status Authorize(int32_t target_id, DocumentReader& documents) override {
    std::shared_ptr<const ListenRequest> request;
    {
      std::lock_guard lock(targets_mu_);
      auto it = targets_.find(target_id);
      if (it == targets_.end()) return grpc::Status::OK;
      request = it->second;
    }
    return service_->Allow(ctx_, "Listen", request.get(), &documents);
  }

  void Fail(const grpc::Status& status) override {
    bool finish = false;
    {
      std::lock_guard lock(mu_);
      if (finishing_) return;
      finishing_ = true;
      status_ = status;
      // The response being written stays until its write is done.
      queue_.erase(writing_ ? std::next(queue_.begin()) : queue_.begin(), queue_.end());
      finish = !writing_ && !finished_;
      finished_ |= finish;
    }
    if (finish) Finish(status_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Shutdown(grpc::Status::OK);  // the client closed its side or went away
      return;
    }
    if (auto s = Handle(request_); !s.ok()) {
      Shutdown(s);
      return;
    }
    StartRead(&request_);
  }

  void OnWriteDone(bool ok) override {
    const ListenResponse* next = nullptr;
    bool finish = false;
    {
      std::lock_guard lock(mu_);
      queue_.pop_front();
      if (!ok) {
        finishing_ = true;
        queue_.clear();
      }
      if (!queue_.empty() && !finishing_) {
        next = &queue_.front();
      } else {
        writing_ = false;
        finish = finishing_ && !finished_;
        finished_ |= finish;
      }
    }
    if (!ok) service_->db()->hub().RemoveSink(this);
    if (next) StartWrite(next);
    if (finish) Finish(status_);
  }

  void OnCancel() override { service_->db()->hub().RemoveSink(this); }

  void OnDone() override {
    service_->db()->hub().RemoveSink(this);
    delete this;
  }

 private:
  grpc::Status Handle(const ListenRequest& req) {
    // A target that is added is checked by the hub (token included), against the same state as
    // its first result.
    if (!req.has_add_target())
      if (auto s = service_->Allow(ctx_, "Listen", &req); !s.ok()) return s;
    DatabaseName db;
    if (auto s = service_->db()->names().ParseDatabase(req.database(), &db); !s.ok()) return s;
    if (database_.project.empty()) {
      database_ = db;
    } else if (db.Name() != database_.Name()) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "A listen stream serves one database.");
    }
    ListenHub& hub = service_->db()->hub();
    switch (req.target_change_case()) {
      case ListenRequest::kRemoveTarget: {
        hub.RemoveTarget(this, req.remove_target());  // an unknown id is ignored
        std::lock_guard lock(targets_mu_);
        targets_.erase(req.remove_target());
        return grpc::Status::OK;
      }
      case ListenRequest::kAddTarget:
        break;
      default:
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "A listen request needs a target change.");
    }
    const fsv1::Target& target = req.add_target();
    ListenHub::TargetSpec spec;
    spec.id = target.target_id();
    spec.once = target.once();
    spec.resumed = !target.resume_token().empty() || target.has_read_time();
    grpc::Status bad = CompileTarget(target, &spec);
    const int32_t id = target.target_id();
    bool known = false;
    if (bad.ok()) {
      auto request = std::make_shared<const ListenRequest>(req);
      {
        std::lock_guard lock(targets_mu_);
        known = !targets_.try_emplace(id, request).second;
      }
      if (known) {
        // A second target under one id would leave the client unable to tell them apart.
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                            "Target id " + std::to_string(id) + " is already in use.");
      } else {
        service_->db()->WithSnapshot(
            [&](int64_t read_us) { bad = hub.AddTarget(this, std::move(spec), read_us); });
        if (!bad.ok() || target.once()) {
          std::lock_guard lock(targets_mu_);
          targets_.erase(id);
        }
      }
    }
    // A target that cannot be served, or that the caller may not read, is removed with its
    // cause, as Firestore does; the stream and its other targets go on. Any other refusal (a
    // bad token) ends the stream.
    if (!bad.ok() && bad.error_code() != grpc::StatusCode::PERMISSION_DENIED &&
        bad.error_code() != grpc::StatusCode::INVALID_ARGUMENT)
      return bad;
    if (!bad.ok()) RemoveTarget(id, bad);
    return grpc::Status::OK;
  }

  void RemoveTarget(int32_t target_id, const grpc::Status& cause) {
    ListenResponse r;
    auto* tc = r.mutable_target_change();
    tc->set_target_change_type(fsv1::TargetChange::REMOVE);
    tc->add_target_ids(target_id);
    tc->mutable_cause()->set_code(cause.error_code());
    tc->mutable_cause()->set_message(cause.error_message());
    std::vector<ListenResponse> out;
    out.push_back(std::move(r));
    Deliver(std::move(out));
  }

  grpc::Status CompileTarget(const fsv1::Target& target, ListenHub::TargetSpec* spec) {
    if (target.has_query()) {
      const auto& q = target.query();
      std::string parent;
      if (auto s = ParseParent(database_, q.parent(), &parent); !s.ok()) return s;
      if (!q.has_structured_query())
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "A query target needs a structured query.");
      spec->query.emplace();
      return CompileQuery(database_, parent, q.structured_query(), &*spec->query);
    }
    if (target.has_documents()) {
      for (const auto& name : target.documents().documents()) {
        std::string path;
        if (auto s = ParseDocumentName(database_, name, &path); !s.ok()) return s;
        spec->documents.push_back(std::move(path));
      }
      return grpc::Status::OK;
    }
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "A target needs a query or documents.");
  }

  // Stops taking changes and finishes once the queue is written.
  void Shutdown(grpc::Status status) {
    service_->db()->hub().RemoveSink(this);
    bool finish = false;
    {
      std::lock_guard lock(mu_);
      if (finishing_) return;
      finishing_ = true;
      status_ = std::move(status);
      finish = !writing_ && !finished_;
      finished_ |= finish;
    }
    if (finish) Finish(status_);
  }

  FirestoreService* service_;
  grpc::CallbackServerContext* ctx_;
  ListenRequest request_;
  DatabaseName database_;
  std::optional<int64_t> valid_until_;  // seconds since the epoch

  // The request of every target on the stream, checked again at each delivery.
  std::mutex targets_mu_;
  std::map<int32_t, std::shared_ptr<const ListenRequest>> targets_;

  std::mutex mu_;
  std::deque<ListenResponse> queue_;  // front: being written
  bool writing_ = false;
  bool finishing_ = false;
  bool finished_ = false;
  grpc::Status status_;
};

}  // namespace

grpc::ServerBidiReactor<fsv1::ListenRequest, fsv1::ListenResponse>* FirestoreService::Listen(
    grpc::CallbackServerContext* ctx) {
  return new ListenReactor(this, ctx);
}

}  // namespace vantor::cloud
