// Live queries: every open listen target, indexed so that a commit reaches exactly the
// targets its documents touch, and the responses that tell each stream about it.
#pragma once

#include <google/firestore/v1/firestore.pb.h>
#include <grpcpp/support/status.h>

#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "paths.h"
#include "query.h"
#include "vantor/cloud/access.h"

namespace vantor::cloud {

class Database;

// One Listen stream as the hub sees it.
class ListenSink {
 public:
  virtual ~ListenSink() = default;
  // Queues responses for the stream. Called with the hub's lock held: must not block or call
  // back into the hub.
  virtual void Deliver(std::vector<fsv1::ListenResponse>&& responses) = 0;
  virtual const DatabaseName& database() const = 0;
  // Whether the target may have what the hub is about to send it, judged by the documents as
  // they stand (the hub holds the database's lock and its own). PERMISSION_DENIED removes the
  // target with that cause; any other refusal ends the stream through Fail. Must not call
  // back into the hub.
  virtual grpc::Status Authorize(int32_t target_id, DocumentReader& documents) {
    (void)target_id;
    (void)documents;
    return grpc::Status::OK;
  }
  // Ends the stream with `status`; the hub has dropped its targets. Must not call the hub.
  virtual void Fail(const grpc::Status& status) { (void)status; }
};

// A committed change of one document.
struct DocChange {
  std::string path;
  DocPtr before;  // null: it did not exist
  DocPtr after;   // null: deleted
};

std::string ResumeToken(int64_t read_us);

class ListenHub {
 public:
  explicit ListenHub(Database* db) : db_(db) {}

  struct TargetSpec {
    int32_t id = 0;
    std::optional<Query> query;          // a query target, or
    std::vector<std::string> documents;  // a documents target (relative paths)
    bool resumed = false;                // the client sent a resume token or read time
    bool once = false;
  };

  // Registers a target and delivers its initial result (ADD, documents, CURRENT, then the
  // global consistent point at `read_us`). Call inside Database::WithSnapshot. The sink
  // authorises the target first, against the same snapshot; its refusal is returned and
  // nothing is delivered. INVALID_ARGUMENT when the sink already has a target with this id.
  grpc::Status AddTarget(ListenSink* sink, TargetSpec spec, int64_t read_us);
  bool RemoveTarget(ListenSink* sink, int32_t id);
  void RemoveSink(ListenSink* sink);

  // Tells every target that the commit touches, in commit order. Called by the commit with
  // the database locked exclusively.
  void Publish(const std::vector<DocChange>& changes, int64_t commit_us);

  // Authorises every target again, against the documents as they stand (call inside
  // Database::WithSnapshot): for what changes without a commit, such as a caller whose
  // sessions ended. A refused target is removed with its cause, or its stream ends, as in
  // Publish.
  void Reauthorize();

  size_t TargetCount() const;

 private:
  struct Target {
    ListenSink* sink = nullptr;
    TargetSpec spec;
    std::unordered_set<std::string> current;  // paths in the result as the client knows it
    // Where the target is indexed, to unregister it.
    std::string collection;  // "" for document targets
    std::string signature;   // "" when unindexed
    std::vector<std::string> keys;
    bool group = false;
    bool kindless = false;  // a query of every collection
  };
  struct Signature {
    std::vector<FieldPath> fields;
    std::unordered_map<std::string, std::vector<Target*>> buckets;
  };
  struct CollectionIndex {
    std::map<std::string, Signature> signatures;
    std::vector<Target*> unindexed;
  };

  void Index(Target* t);
  void Unindex(Target* t);
  void Candidates(const DocChange& change, std::vector<Target*>* out);
  void LookupSignatures(const CollectionIndex& idx, const StoredDoc& doc, std::vector<Target*>* out) const;
  // Drops a target from the index and its sink's map (called with mu_ held).
  void Drop(Target* t);

  Database* db_;
  mutable std::mutex mu_;
  std::unordered_map<ListenSink*, std::map<int32_t, std::unique_ptr<Target>>> sinks_;
  std::unordered_map<std::string, std::vector<Target*>> documents_;  // document path -> targets
  std::unordered_map<std::string, CollectionIndex> collections_;     // collection path -> index
  std::unordered_map<std::string, std::vector<Target*>> groups_;     // collection id -> group targets
  std::vector<Target*> kindless_;                                    // queries of every collection
};

}  // namespace vantor::cloud
