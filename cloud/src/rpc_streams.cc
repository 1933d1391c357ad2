// The server-streaming reads: the answer is read at once (a consistent read), then written
// message by message from the handler's thread. The messages between the first (which carries
// the headers and goes out at once) and the last are buffered by the transport and leave in
// full frames, rather than one system call per document.
#include "service.h"

namespace vantor::cloud {
namespace {

// Writes one message of a stream; false when the client went away.
template <typename Response>
bool Send(grpc::ServerWriter<Response>* writer, const Response& response, bool first, bool last) {
  grpc::WriteOptions options;
  if (!first && !last) options.set_buffer_hint();
  return writer->Write(response, options);
}

const grpc::Status kClientGone(grpc::StatusCode::CANCELLED, "the client went away");

}  // namespace

grpc::Status FirestoreService::BatchGetDocuments(
    grpc::ServerContext* ctx, const fsv1::BatchGetDocumentsRequest* req,
    grpc::ServerWriter<fsv1::BatchGetDocumentsResponse>* writer) {
  std::vector<fsv1::BatchGetDocumentsResponse> out;
  grpc::Status s = Allow(ctx, "BatchGetDocuments", req);
  if (s.ok()) s = db_->BatchGetDocuments(*req, &out, Owner(ctx));
  if (!s.ok()) return s;
  for (size_t i = 0; i < out.size(); ++i)
    if (!Send(writer, out[i], i == 0, i + 1 == out.size())) return kClientGone;
  return grpc::Status::OK;
}

grpc::Status FirestoreService::RunQuery(grpc::ServerContext* ctx, const fsv1::RunQueryRequest* req,
                                        grpc::ServerWriter<fsv1::RunQueryResponse>* writer) {
  if (grpc::Status s = Allow(ctx, "RunQuery", req); !s.ok()) return s;
  bool first = true;
  return db_->RunQuery(
      *req,
      [&](const fsv1::RunQueryResponse& response) {
        const bool sent = Send(writer, response, first, response.done());
        first = false;
        return sent;
      },
      Owner(ctx));
}

}  // namespace vantor::cloud
