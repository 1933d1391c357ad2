// google.firestore.v1.Firestore on gRPC's callback API: one reactor per call, no thread of
// our own. Operations not listed answer UNIMPLEMENTED (the generated defaults).
//
// The two reads that stream many messages (a query's answer, a batch of documents) are served
// on gRPC's synchronous API instead: there the handler's own thread writes one message after
// another, where a write reactor hands each message's completion to another thread, a wake-up
// per document that made a 10,000-document answer several times slower.
#pragma once

#include <google/firestore/v1/firestore.grpc.pb.h>

#include <memory>

#include "database.h"
#include "vantor/cloud/access.h"

namespace vantor::cloud {

namespace detail {
using F = fsv1::Firestore;
using FirestoreBase = F::WithCallbackMethod_GetDocument<F::WithCallbackMethod_ListDocuments<
    F::WithCallbackMethod_UpdateDocument<F::WithCallbackMethod_DeleteDocument<
        F::WithCallbackMethod_BeginTransaction<F::WithCallbackMethod_Commit<
            F::WithCallbackMethod_Rollback<F::WithCallbackMethod_RunAggregationQuery<
                F::WithCallbackMethod_PartitionQuery<F::WithCallbackMethod_Write<F::WithCallbackMethod_Listen<
                    F::WithCallbackMethod_ListCollectionIds<F::WithCallbackMethod_BatchWrite<
                        F::WithCallbackMethod_CreateDocument<F::Service>>>>>>>>>>>>>>;
}  // namespace detail

class FirestoreService final : public detail::FirestoreBase {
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
  grpc::Status BatchGetDocuments(grpc::ServerContext* ctx, const fsv1::BatchGetDocumentsRequest* req,
                                 grpc::ServerWriter<fsv1::BatchGetDocumentsResponse>* writer) override;
  grpc::Status RunQuery(grpc::ServerContext* ctx, const fsv1::RunQueryRequest* req,
                        grpc::ServerWriter<fsv1::RunQueryResponse>* writer) override;
  grpc::ServerBidiReactor<fsv1::ListenRequest, fsv1::ListenResponse>* Listen(
      grpc::CallbackServerContext* ctx) override;
  grpc::ServerBidiReactor<fsv1::WriteRequest, fsv1::WriteResponse>* Write(
      grpc::CallbackServerContext* ctx) override;

  // The access check of one call or stream message.
  std::optional<int64_t> ValidUntil(grpc::CallbackServerContext* ctx) const;
  grpc::Status Allow(grpc::ServerContextBase* ctx, std::string_view method,
                     const google::protobuf::Message* request, DocumentReader* documents = nullptr) const;
  // The caller, for limits per caller.
  std::string Owner(grpc::ServerContextBase* ctx) const;
  // The check of a commit's writes, to run under the database's lock with the commit.
  Database::Guard WriteGuard(grpc::CallbackServerContext* ctx, std::string_view method,
                             const google::protobuf::Message* request) const;
  Database* db() const { return db_; }

 private:
  Database* db_;
  std::shared_ptr<AccessHook> access_;
};

}  // namespace vantor::cloud
