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
  // A server time stamp that the K-th commit answered (the request's time, to the millisecond).
  void AddStamp(const google::protobuf::Timestamp& t, size_t k) { stamps_.emplace_back(t, k); }
  // A refused commit takes a number too, so the two servers' numbers stay aligned.
  void AddRefused() { times_.emplace_back(); }
  // "@cK" when `t` is the K-th commit time, "@cK's server time" when it is a server time
  // stamp that the K-th commit answered, otherwise "".
  // `value`: a time stamp in a field, which is a server time stamp before it is a commit time.
  std::string Label(const google::protobuf::Timestamp& t, bool value = false) const;
  size_t size() const { return times_.size(); }
  // The K-th commit time (K from 1).
  const google::protobuf::Timestamp& at(size_t k) const { return times_.at(k - 1); }

 private:
  std::vector<google::protobuf::Timestamp> times_;
  std::vector<std::pair<google::protobuf::Timestamp, size_t>> stamps_;
};

std::string RenderTime(const google::protobuf::Timestamp& t, const CommitLog* log, bool value = false);
std::string RenderValue(const fsv1::Value& v, const CommitLog* log = nullptr);
std::string RenderFields(const google::protobuf::Map<std::string, fsv1::Value>& fields, const CommitLog* log);
// Name, fields, create and update time.
std::string RenderDocument(const fsv1::Document& d, const CommitLog* log);
// The status code alone: the two servers word their messages differently. With
// VANTOR_DIFF_MESSAGES=1 the message follows in «», to read, not to compare.
std::string RenderStatus(const grpc::Status& s);
// `answer` without the messages.
std::string WithoutMessages(std::string answer);
std::string CodeName(int code);

}  // namespace difftest
