// Answers of the two servers in one comparable text form. Values keep their kind (1 and 1.0
// differ, -0.0 is not 0.0, every NaN is the same NaN), long strings and bytes are summarised by
// their length, start and hash, and time stamps that are a commit time of the server that
// answered are written as that commit's number, so two servers' times compare by what they
// mean, not by when they ran.
#pragma once

#include <google/firestore/v1/firestore.pb.h>
#include <grpcpp/support/status.h>

#include <string>
#include <vector>

namespace difftest {

namespace fsv1 = google::firestore::v1;

// The commit times one server answered during a test, in order: "@c1" is the first.
class CommitLog {
 public:
  void Add(const google::protobuf::Timestamp& t) { times_.push_back(t); }
  // A refused commit takes a number too, so the two servers' numbers stay aligned.
  void AddRefused() { times_.emplace_back(); }
  // "@cK" when `t` is the K-th commit time, otherwise "" .
  std::string Label(const google::protobuf::Timestamp& t) const;  // "" for a refused one's
  size_t size() const { return times_.size(); }
  const google::protobuf::Timestamp& back() const { return times_.back(); }

 private:
  std::vector<google::protobuf::Timestamp> times_;
};

std::string RenderTime(const google::protobuf::Timestamp& t, const CommitLog* log);
std::string RenderValue(const fsv1::Value& v, const CommitLog* log = nullptr);
std::string RenderFields(const google::protobuf::Map<std::string, fsv1::Value>& fields, const CommitLog* log);
// Name, fields, create and update time.
std::string RenderDocument(const fsv1::Document& d, const CommitLog* log);
// The status code alone: the two servers word their messages differently.
std::string RenderStatus(const grpc::Status& s);
std::string CodeName(int code);

}  // namespace difftest
