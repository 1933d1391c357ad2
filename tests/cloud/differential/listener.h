// One Listen stream on one side, read as a client reads it: the responses are applied to a
// view of each target (its documents, whether it is current, why it was removed) and the view
// is looked at only at the stream's consistent points (NO_CHANGE without target ids). Two
// servers may split the same changes differently (Google's emulator resends a target's whole
// result after a RESET; our side sends what changed), so the views are what is compared, and
// every consistent point must show a state the database really had.
#pragma once

#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "canonical.h"

namespace difftest {

struct Side;

// Target id -> that target's documents, rendered; a state of the database as the targets see it.
using TargetStates = std::map<int32_t, std::string>;

class Listener {
 public:
  Listener(Side* side, std::string database);
  ~Listener();

  // `resume_at`: the read time of an earlier consistent point, to resume from.
  void AddQuery(int32_t id, const std::string& parent, const fsv1::StructuredQuery& q, bool once = false,
                const google::protobuf::Timestamp* resume_at = nullptr);
  void AddDocuments(int32_t id, const std::vector<std::string>& names);
  void Remove(int32_t id);

  // Reads consistent points until every target that is not removed is current and shows
  // `want`, and every target in `removed_want` is removed; at most `seconds`. Each consistent
  // point on the way must show one of `history` (the states after each commit so far) for its
  // current targets. Returns the view at the last point, and what went wrong.
  std::string Settle(const TargetStates& want, const std::vector<TargetStates>& history, int seconds = 15);

  // Documents as a view lists them: by name, one rendered document a line.
  static std::string Documents(const std::map<std::string, std::string>& documents);
  // A client that resumes keeps the documents it had: `documents` (name -> rendered).
  void Assume(int32_t id, std::map<std::string, std::string> documents) {
    targets_[id].documents = std::move(documents);
  }
  // Reads until the stream ends; how it ended ("ended CODE"), or "did not end".
  std::string ReadToEnd(int seconds = 15);
  // Reads up to the next consistent point at which every target is current or removed.
  void ReadToCurrent(int seconds = 15);
  const std::map<std::string, std::string>& documents(int32_t id) { return targets_[id].documents; }
  // The current view: each target's state and documents.
  std::string View() const;
  const google::protobuf::Timestamp& last_read_time() const { return last_read_time_; }
  // Existence filters whose count disagreed with the view (a client would listen afresh).
  int mismatches() const { return mismatches_; }

 private:
  struct Target {
    bool current = false;
    std::string removed;  // "" while listening, else the cause's code ("OK" without one)
    std::map<std::string, std::string> documents;  // name -> rendered document
  };

  void Send(const fsv1::ListenRequest& req);
  // Reads and applies one response; true at a consistent point, false at the end of the stream.
  bool ReadOne(bool* consistent);

  Side* side_;
  std::string database_;
  std::unique_ptr<grpc::ClientContext> ctx_;
  std::unique_ptr<grpc::ClientReaderWriter<fsv1::ListenRequest, fsv1::ListenResponse>> stream_;
  std::string ended_;  // how the stream ended
  std::map<int32_t, Target> targets_;
  google::protobuf::Timestamp last_read_time_;
  int mismatches_ = 0;
  bool removal_ = false;  // the last response removed a target
};

}  // namespace difftest
