// The unary operations: each runs inline on the callback thread and finishes at once.
#include "service.h"

namespace vantor::cloud {

namespace {

CallInfo CallOf(grpc::ServerContextBase* ctx, std::string_view method,
                const google::protobuf::Message* request, DocumentReader* documents = nullptr) {
  CallInfo call;
  call.documents = documents;
  call.method = method;
  const auto& md = ctx->client_metadata();
  if (auto it = md.find("authorization"); it != md.end())
    call.authorization.assign(it->second.data(), it->second.size());
  call.peer = ctx->peer();
  call.request = request;
  return call;
}

}  // namespace

grpc::Status FirestoreService::Allow(grpc::ServerContextBase* ctx, std::string_view method,
                                     const google::protobuf::Message* request,
                                     DocumentReader* documents) const {
  return access_->Check(CallOf(ctx, method, request, documents));
}

std::string FirestoreService::Owner(grpc::ServerContextBase* ctx) const {
  return access_->Principal(CallOf(ctx, "", nullptr));
}

Database::Guard FirestoreService::WriteGuard(grpc::CallbackServerContext* ctx, std::string_view method,
                                             const google::protobuf::Message* request) const {
  return [this, ctx, method, request](DocumentReader& documents) {
    return Allow(ctx, method, request, &documents);
  };
}

std::optional<int64_t> FirestoreService::ValidUntil(grpc::CallbackServerContext* ctx) const {
  return access_->ValidUntil(CallOf(ctx, "Listen", nullptr));
}

namespace {

template <typename Fn>
grpc::ServerUnaryReactor* Unary(grpc::CallbackServerContext* ctx, grpc::Status allowed, Fn&& fn) {
  auto* reactor = ctx->DefaultReactor();
  reactor->Finish(allowed.ok() ? fn() : allowed);
  return reactor;
}

}  // namespace

grpc::ServerUnaryReactor* FirestoreService::GetDocument(grpc::CallbackServerContext* ctx,
                                                        const fsv1::GetDocumentRequest* req,
                                                        fsv1::Document* resp) {
  return Unary(ctx, Allow(ctx, "GetDocument", req), [&] { return db_->GetDocument(*req, resp); });
}

grpc::ServerUnaryReactor* FirestoreService::Commit(grpc::CallbackServerContext* ctx,
                                                   const fsv1::CommitRequest* req,
                                                   fsv1::CommitResponse* resp) {
  // The token first; the writes are checked with the commit, under the database's lock.
  return Unary(ctx, Allow(ctx, "Commit", nullptr),
               [&] { return db_->Commit(*req, resp, WriteGuard(ctx, "Commit", req)); });
}

grpc::ServerUnaryReactor* FirestoreService::BeginTransaction(grpc::CallbackServerContext* ctx,
                                                             const fsv1::BeginTransactionRequest* req,
                                                             fsv1::BeginTransactionResponse* resp) {
  return Unary(ctx, Allow(ctx, "BeginTransaction", req),
               [&] { return db_->BeginTransaction(*req, resp, Owner(ctx)); });
}

grpc::ServerUnaryReactor* FirestoreService::Rollback(grpc::CallbackServerContext* ctx,
                                                     const fsv1::RollbackRequest* req,
                                                     google::protobuf::Empty*) {
  return Unary(ctx, Allow(ctx, "Rollback", req), [&] { return db_->Rollback(*req); });
}

}  // namespace vantor::cloud
