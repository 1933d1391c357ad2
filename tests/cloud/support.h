// Shared helpers of the cloud tests: a server on a free port with a fresh data folder, a
// client stub, and short builders for values, writes and queries.
#pragma once

#include <gtest/gtest.h>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vantor/cloud/server.h"

namespace cloudtest {

namespace fsv1 = google::firestore::v1;
using fsv1::Value;

inline const std::string kDb = "projects/vantor-local/databases/(default)";
inline const std::string kRoot = kDb + "/documents";
inline std::string Name(const std::string& path) { return kRoot + "/" + path; }

inline std::filesystem::path TempDir(const std::string& tag) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("vantor-cloud-" + tag + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

// ---- values ----
inline Value Null() { Value v; v.set_null_value(google::protobuf::NULL_VALUE); return v; }
inline Value Bool(bool b) { Value v; v.set_boolean_value(b); return v; }
inline Value Int(int64_t i) { Value v; v.set_integer_value(i); return v; }
inline Value Dbl(double d) { Value v; v.set_double_value(d); return v; }
inline Value Str(const std::string& s) { Value v; v.set_string_value(s); return v; }
inline Value Bytes(const std::string& s) { Value v; v.set_bytes_value(s); return v; }
inline Value Ref(const std::string& path) { Value v; v.set_reference_value(Name(path)); return v; }
inline Value Time(int64_t seconds, int32_t nanos = 0) {
  Value v;
  v.mutable_timestamp_value()->set_seconds(seconds);
  v.mutable_timestamp_value()->set_nanos(nanos);
  return v;
}
inline Value Geo(double lat, double lng) {
  Value v;
  v.mutable_geo_point_value()->set_latitude(lat);
  v.mutable_geo_point_value()->set_longitude(lng);
  return v;
}
inline Value Arr(std::vector<Value> items) {
  Value v;
  auto* a = v.mutable_array_value();
  for (auto& i : items) *a->add_values() = std::move(i);
  return v;
}
inline Value Map(std::map<std::string, Value> fields) {
  Value v;
  auto* m = v.mutable_map_value()->mutable_fields();
  for (auto& [k, f] : fields) (*m)[k] = std::move(f);
  return v;
}

using Fields = std::map<std::string, Value>;

// ---- writes (the ...At forms for a database root other than kRoot) ----
inline fsv1::Write SetAt(const std::string& root, const std::string& path, const Fields& fields) {
  fsv1::Write w;
  w.mutable_update()->set_name(root + "/" + path);
  for (const auto& [k, v] : fields) (*w.mutable_update()->mutable_fields())[k] = v;
  return w;
}
inline fsv1::Write UpdateAt(const std::string& root, const std::string& path, const Fields& fields,
                            std::vector<std::string> mask = {}) {
  fsv1::Write w = SetAt(root, path, fields);
  if (mask.empty())
    for (const auto& [k, v] : fields) mask.push_back(k);
  for (const auto& m : mask) w.mutable_update_mask()->add_field_paths(m);
  w.mutable_current_document()->set_exists(true);
  return w;
}
inline fsv1::Write DeleteAt(const std::string& root, const std::string& path) {
  fsv1::Write w;
  w.set_delete_(root + "/" + path);
  return w;
}
inline fsv1::Write Set(const std::string& path, const Fields& fields) { return SetAt(kRoot, path, fields); }
inline fsv1::Write Update(const std::string& path, const Fields& fields, std::vector<std::string> mask = {}) {
  return UpdateAt(kRoot, path, fields, std::move(mask));
}
inline fsv1::Write Delete(const std::string& path) { return DeleteAt(kRoot, path); }

// ---- queries ----
using Op = fsv1::StructuredQuery::FieldFilter::Operator;
struct Where {
  std::string field;
  Op op;
  Value value;
};
inline fsv1::StructuredQuery MakeQuery(const std::string& collection, const std::vector<Where>& where,
                                       const std::vector<std::pair<std::string, bool>>& order = {}, int limit = -1) {
  fsv1::StructuredQuery q;
  q.add_from()->set_collection_id(collection);
  fsv1::StructuredQuery::Filter* target = nullptr;
  if (where.size() == 1) {
    target = q.mutable_where();
  } else if (where.size() > 1) {
    q.mutable_where()->mutable_composite_filter()->set_op(fsv1::StructuredQuery::CompositeFilter::AND);
  }
  for (const auto& w : where) {
    auto* f = target ? target : q.mutable_where()->mutable_composite_filter()->add_filters();
    f->mutable_field_filter()->mutable_field()->set_field_path(w.field);
    f->mutable_field_filter()->set_op(w.op);
    *f->mutable_field_filter()->mutable_value() = w.value;
  }
  for (const auto& [field, desc] : order) {
    auto* o = q.add_order_by();
    o->mutable_field()->set_field_path(field);
    o->set_direction(desc ? fsv1::StructuredQuery::DESCENDING : fsv1::StructuredQuery::ASCENDING);
  }
  if (limit >= 0) q.mutable_limit()->set_value(limit);
  return q;
}

// A server on a free loopback port with a fresh data folder, and a client for it.
class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir("test");
    port_ = server_.Start("127.0.0.1", 0, dir_.string());
    Connect();
  }
  void TearDown() override {
    stub_.reset();
    server_.Stop();
    std::filesystem::remove_all(dir_);
  }
  void Connect() {
    channel_ = grpc::CreateChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials());
    stub_ = fsv1::Firestore::NewStub(channel_);
  }
  std::unique_ptr<grpc::ClientContext> Ctx() {
    auto ctx = std::make_unique<grpc::ClientContext>();
    ctx->AddMetadata("authorization", "Bearer owner");
    ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    return ctx;
  }

  grpc::Status Commit(std::vector<fsv1::Write> writes, fsv1::CommitResponse* resp = nullptr,
                      const std::string& transaction = "") {
    fsv1::CommitRequest req;
    req.set_database(kDb);
    req.set_transaction(transaction);
    for (auto& w : writes) *req.add_writes() = std::move(w);
    fsv1::CommitResponse ignored;
    return stub_->Commit(Ctx().get(), req, resp ? resp : &ignored);
  }
  grpc::Status Get(const std::string& path, fsv1::Document* doc) {
    fsv1::GetDocumentRequest req;
    req.set_name(Name(path));
    return stub_->GetDocument(Ctx().get(), req, doc);
  }
  // Document ids of a query's result, in order; an error status as "!CODE".
  std::vector<std::string> Ids(const fsv1::StructuredQuery& q, grpc::Status* status = nullptr,
                               const std::string& parent = kRoot) {
    fsv1::RunQueryRequest req;
    req.set_parent(parent);
    *req.mutable_structured_query() = q;
    auto ctx = Ctx();
    auto reader = stub_->RunQuery(ctx.get(), req);
    fsv1::RunQueryResponse resp;
    std::vector<std::string> ids;
    while (reader->Read(&resp))
      if (resp.has_document()) ids.push_back(resp.document().name().substr(resp.document().name().rfind('/') + 1));
    grpc::Status s = reader->Finish();
    if (status) *status = s;
    return ids;
  }

  std::filesystem::path dir_;
  vantor::cloud::Server server_;
  int port_ = 0;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<fsv1::Firestore::Stub> stub_;
};

}  // namespace cloudtest
