// The Write stream of Firebase's client SDKs: a handshake that hands out a stream id and
// token, then one commit per request, answered in order with its write results.
#include <atomic>

#include "service.h"

namespace vantor::cloud {
namespace {

using fsv1::WriteRequest;
using fsv1::WriteResponse;

std::string NewStreamId() {
  static std::atomic<uint64_t> next{1};
  return "w" + std::to_string(next++);
}

class WriteReactor final : public grpc::ServerBidiReactor<WriteRequest, WriteResponse> {
 public:
  WriteReactor(FirestoreService* service, grpc::CallbackServerContext* ctx) : service_(service), ctx_(ctx) {
    if (auto s = service_->Allow(ctx_, "Write", nullptr); !s.ok()) {
      Finish(s);
      return;
    }
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status::OK);
      return;
    }
    response_.Clear();
    if (auto s = Handle(request_); !s.ok()) {
      // As Firestore does: a failed write ends the stream with its status.
      Finish(s);
      return;
    }
    StartWrite(&response_);
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::CANCELLED, "the client went away"));
      return;
    }
    StartRead(&request_);
  }

  void OnDone() override { delete this; }

 private:
  grpc::Status Handle(const WriteRequest& req) {
    if (stream_id_.empty()) {
      if (auto s = service_->Allow(ctx_, "Write", &req); !s.ok()) return s;
      // The handshake: names the database, carries no writes.
      if (auto s = service_->db()->names().ParseDatabase(req.database(), &database_); !s.ok()) return s;
      if (!req.stream_id().empty())
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "This server cannot resume a write stream.");
      if (req.writes_size())
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                            "The first request of a write stream takes no writes.");
      stream_id_ = NewStreamId();
      response_.set_stream_id(stream_id_);
      response_.set_stream_token(Token());
      return grpc::Status::OK;
    }
    fsv1::CommitResponse commit;
    if (auto s = service_->Allow(ctx_, "Write", nullptr); !s.ok()) return s;  // the token
    if (auto s = service_->db()->CommitWrites(database_, req.writes(), "", &commit,
                                              service_->WriteGuard(ctx_, "Write", &req));
        !s.ok())
      return s;
    ++commits_;
    response_.set_stream_id(stream_id_);
    response_.set_stream_token(Token());
    *response_.mutable_write_results() = std::move(*commit.mutable_write_results());
    *response_.mutable_commit_time() = commit.commit_time();
    return grpc::Status::OK;
  }

  std::string Token() const { return stream_id_ + ":" + std::to_string(commits_); }

  FirestoreService* service_;
  grpc::CallbackServerContext* ctx_;
  WriteRequest request_;
  WriteResponse response_;
  DatabaseName database_;
  std::string stream_id_;
  uint64_t commits_ = 0;
};

}  // namespace

grpc::ServerBidiReactor<fsv1::WriteRequest, fsv1::WriteResponse>* FirestoreService::Write(
    grpc::CallbackServerContext* ctx) {
  return new WriteReactor(this, ctx);
}

}  // namespace vantor::cloud
