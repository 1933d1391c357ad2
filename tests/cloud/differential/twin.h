// The same operations against two servers: our local cloud (in-process, a fresh data folder,
// every call allowed, as `vantor-cloud serve --database-only`) and Google's Firestore emulator
// (the run's shared one, a project of this test's own). Both sides use the same project id, so
// every request is built once and names read the same in both answers.
#pragma once

#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support.h"
#include "canonical.h"
#include "google_emulator.h"
#include "vantor/cloud/server.h"

namespace difftest {

using cloudtest::Arr;
using cloudtest::Bool;
using cloudtest::Bytes;
using cloudtest::Dbl;
using cloudtest::Fields;
using cloudtest::Geo;
using cloudtest::Int;
using cloudtest::MakeQuery;
using cloudtest::Map;
using cloudtest::Null;
using cloudtest::Str;
using cloudtest::Time;
using cloudtest::Where;
using fsv1::Value;
using FF = fsv1::StructuredQuery::FieldFilter;
using FT = fsv1::DocumentTransform::FieldTransform;
using SQ = fsv1::StructuredQuery;

// One server under comparison and what it answered so far.
struct Side {
  std::string label;  // "vantor-cloud" or "Google's emulator"
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<fsv1::Firestore::Stub> stub;
  CommitLog commits;

  std::unique_ptr<grpc::ClientContext> Ctx(int seconds = 30) const;
};

class TwinTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  using Op = std::function<std::string(Side&)>;
  // Runs `op` on our side, then on Google's, and expects the same answer. Returns ours.
  std::string Same(const std::string& what, const Op& op);
  // A difference written down in cloud/README.md: our side must answer `expected`; Google's
  // answer goes to the log.
  std::string Documented(const std::string& what, const Op& op, const std::string& expected);
  // `answer` with this test's documents root written as "~".
  std::string Shorten(std::string answer) const;
  // Writes that must succeed on both sides (a test's starting data).
  void Seed(const std::vector<fsv1::Write>& writes);

 public:
  // ---- names and builders (public for the helpers that build random operations) ----
  std::string Name(const std::string& path) const { return root_ + "/" + path; }
  Value Ref(const std::string& path) const;
  fsv1::Write Set(const std::string& path, const Fields& fields) const;
  // An update with a mask (by default the fields given) and the "exists" precondition.
  fsv1::Write Update(const std::string& path, const Fields& fields, std::vector<std::string> mask = {}) const;
  fsv1::Write Delete(const std::string& path) const;
  static fsv1::Write& With(fsv1::Write& w, const std::string& field, FT transform);
  static FT Increment(const Value& v);
  static FT Maximum(const Value& v);
  static FT Minimum(const Value& v);
  static FT Union(std::vector<Value> v);
  static FT Remove(std::vector<Value> v);
  static FT ServerTime();

 protected:
  // ---- operations, rendered ----
  std::string Commit(Side& s, const std::vector<fsv1::Write>& writes, const std::string& transaction = "",
                     fsv1::CommitResponse* out = nullptr);
  std::string Get(Side& s, const std::string& name, const std::optional<std::vector<std::string>>& mask = {});
  std::string BatchGet(Side& s, const fsv1::BatchGetDocumentsRequest& req,
                       std::string* transaction = nullptr);
  std::string RunQuery(Side& s, const fsv1::StructuredQuery& q, const std::string& parent = "",
                       const std::string& transaction = "");
  std::string Begin(Side& s, std::string* transaction, bool read_only = false);
  // A query of `collection` that begins a transaction (empty when none was given).
  std::string BeginWithQuery(Side& s, const std::string& collection, std::string* transaction,
                             bool read_only = false);
  std::string Rollback(Side& s, const std::string& transaction);

  std::string project_;
  std::string db_;    // projects/P/databases/(default)
  std::string root_;  // db_ + "/documents"
  Side ours_, google_;
  std::filesystem::path dir_;
  vantor::cloud::Server server_;
};

}  // namespace difftest
