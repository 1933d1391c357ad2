// google.firestore.v1.Firestore on gRPC's callback API: one reactor per call, no thread of
// our own. Operations not listed answer UNIMPLEMENTED (the generated defaults).
#pragma once

#include <google/firestore/v1/firestore.grpc.pb.h>

#include <memory>

#include "database.h"
#include "vantor/cloud/access.h"

namespace vantor::cloud {

class FirestoreService final : public fsv1::Firestore::CallbackService {
 public:
  FirestoreService(Database* db, std::shared_ptr<AccessHook> access) : db_(db), access_(std::move(access)) {}

  grpc::ServerUnaryReactor* GetDocument(grpc::CallbackServerContext* ctx, const fsv1::GetDocumentRequest* req,
                                        fsv1::Document* resp) override;
  grpc::ServerUnaryReactor* Commit(grpc::CallbackServerContext* ctx, const fsv1::CommitRequest* req,
                                   fsv1::CommitResponse* resp) override;
  grpc::ServerUnaryReactor* BeginTransaction(grpc::CallbackServerContext* ctx,
                                             const fsv1::BeginTransactionRequest* req,
                                             fsv1::BeginTransactionResponse* resp) override;
  grpc::ServerUnaryReactor* Rollback(grpc::CallbackServerContext* ctx, const fsv1::RollbackRequest* req,
                                     google::protobuf::Empty* resp) override;
  grpc::ServerWriteReactor<fsv1::BatchGetDocumentsResponse>* BatchGetDocuments(
      grpc::CallbackServerContext* ctx, const fsv1::BatchGetDocumentsRequest* req) override;
  grpc::ServerWriteReactor<fsv1::RunQueryResponse>* RunQuery(grpc::CallbackServerContext* ctx,
                                                             const fsv1::RunQueryRequest* req) override;
  grpc::ServerBidiReactor<fsv1::ListenRequest, fsv1::ListenResponse>* Listen(
      grpc::CallbackServerContext* ctx) override;
  grpc::ServerBidiReactor<fsv1::WriteRequest, fsv1::WriteResponse>* Write(
      grpc::CallbackServerContext* ctx) override;

  // The access check of one call or stream message.
  std::optional<int64_t> ValidUntil(grpc::CallbackServerContext* ctx) const;
  grpc::Status Allow(grpc::CallbackServerContext* ctx, std::string_view method,
                     const google::protobuf::Message* request, DocumentReader* documents = nullptr) const;
  // The caller, for limits per caller.
  std::string Owner(grpc::CallbackServerContext* ctx) const;
  // The check of a commit's writes, to run under the database's lock with the commit.
  Database::Guard WriteGuard(grpc::CallbackServerContext* ctx, std::string_view method,
                             const google::protobuf::Message* request) const;
  Database* db() const { return db_; }

 private:
  Database* db_;
  std::shared_ptr<AccessHook> access_;
};

}  // namespace vantor::cloud
