// The server-streaming reads: the whole answer is computed at once (a consistent read),
// then written message by message.
#include "service.h"

namespace vantor::cloud {
namespace {

template <typename Response>
class VectorWriter final : public grpc::ServerWriteReactor<Response> {
 public:
  VectorWriter(grpc::Status status, std::vector<Response> responses)
      : status_(std::move(status)), responses_(std::move(responses)) {
    Next();
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      this->Finish(grpc::Status(grpc::StatusCode::CANCELLED, "the client went away"));
      return;
    }
    Next();
  }
  void OnDone() override { delete this; }

 private:
  void Next() {
    if (!status_.ok() || next_ == responses_.size()) {
      this->Finish(status_);
      return;
    }
    this->StartWrite(&responses_[next_++]);
  }

  grpc::Status status_;
  std::vector<Response> responses_;
  size_t next_ = 0;
};

}  // namespace

grpc::ServerWriteReactor<fsv1::BatchGetDocumentsResponse>* FirestoreService::BatchGetDocuments(
    grpc::CallbackServerContext* ctx, const fsv1::BatchGetDocumentsRequest* req) {
  std::vector<fsv1::BatchGetDocumentsResponse> out;
  grpc::Status s = Allow(ctx, "BatchGetDocuments", req);
  if (s.ok()) s = db_->BatchGetDocuments(*req, &out, Owner(ctx));
  return new VectorWriter<fsv1::BatchGetDocumentsResponse>(std::move(s), std::move(out));
}

grpc::ServerWriteReactor<fsv1::RunQueryResponse>* FirestoreService::RunQuery(grpc::CallbackServerContext* ctx,
                                                                            const fsv1::RunQueryRequest* req) {
  std::vector<fsv1::RunQueryResponse> out;
  grpc::Status s = Allow(ctx, "RunQuery", req);
  if (s.ok()) s = db_->RunQuery(*req, &out, Owner(ctx));
  return new VectorWriter<fsv1::RunQueryResponse>(std::move(s), std::move(out));
}

}  // namespace vantor::cloud
