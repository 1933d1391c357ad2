// The two document database servers our client is held to: our own vantor-cloud, in this process
// on a fresh data folder without access rules (as `vantor-cloud serve --database-only`), and
// Google's own Firestore emulator, which runs without rules too. Each opened server is a project
// of its own, so tests never see each other's documents. Both are also reachable directly, over
// gRPC with the emulator's owner access, for writes "as another client" would make them.
//
// Needs the targets vantor_cloud and vantor_firestore_proto (and gRPC) linked.
#pragma once

#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

#include "google_emulator.h"
#include "vantor/cloud/server.h"

namespace vantortest {

enum class FirestoreServer { VantorCloud, GoogleEmulator };

inline std::string ServerName(FirestoreServer server) {
  return server == FirestoreServer::VantorCloud ? "vantor_cloud" : "google_emulator";
}
// For test names and messages.
inline void PrintTo(FirestoreServer server, std::ostream* os) { *os << ServerName(server); }

// One server for one test, in a project of its own.
class DatabaseServer {
 public:
  // Ours is started here; Google's is the one of this run. Null, with the reason in `absent`,
  // when Google's emulator is not there.
  static std::unique_ptr<DatabaseServer> Open(FirestoreServer which, std::string* absent,
                                              const std::string& tag = "test") {
    std::unique_ptr<DatabaseServer> s(new DatabaseServer);
    s->which_ = which;
    s->project_ = FreshProjectId(tag);
    if (which == FirestoreServer::GoogleEmulator) {
      const GoogleEmulator emulator = FindGoogleEmulator();
      if (emulator.address.empty()) {
        if (absent) *absent = emulator.absent;
        return nullptr;
      }
      s->address_ = emulator.address;
    } else {
      std::random_device rd;
      s->dir_ = std::filesystem::temp_directory_path() /
                ("vantor-servers-" + std::to_string(rd()) + std::to_string(rd()));
      std::filesystem::create_directories(s->dir_);
      s->ours_ = std::make_unique<vantor::cloud::Server>();
      const int port = s->ours_->Start("127.0.0.1", 0, s->dir_.string());
      s->address_ = "127.0.0.1:" + std::to_string(port);
    }
    s->stub_ = google::firestore::v1::Firestore::NewStub(
        grpc::CreateChannel(s->address_, grpc::InsecureChannelCredentials()));
    return s;
  }

  // One that runs elsewhere (a process of its own) at `address`, serving `project`.
  static std::unique_ptr<DatabaseServer> Attach(FirestoreServer which, std::string address,
                                                std::string project) {
    std::unique_ptr<DatabaseServer> s(new DatabaseServer);
    s->which_ = which;
    s->project_ = std::move(project);
    s->address_ = std::move(address);
    s->stub_ = google::firestore::v1::Firestore::NewStub(
        grpc::CreateChannel(s->address_, grpc::InsecureChannelCredentials()));
    return s;
  }

  ~DatabaseServer() {
    stub_.reset();
    if (ours_) {
      ours_->Stop();
      ours_.reset();
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  FirestoreServer which() const { return which_; }
  bool isGoogle() const { return which_ == FirestoreServer::GoogleEmulator; }
  const std::string& address() const { return address_; }
  const std::string& project() const { return project_; }
  std::string database() const { return "projects/" + project_ + "/databases/(default)"; }
  std::string root() const { return database() + "/documents"; }
  std::string name(const std::string& path) const { return root() + "/" + path; }
  // Our server, for what only it can tell (its open listen targets); null for Google's.
  vantor::cloud::Server* ours() const { return ours_.get(); }

  // Metadata of a direct call: the database, and the emulator's owner access.
  void prepare(grpc::ClientContext& ctx) const {
    ctx.AddMetadata("google-cloud-resource-prefix", database());
    ctx.AddMetadata("authorization", "Bearer owner");
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  }

  grpc::Status Commit(google::firestore::v1::CommitRequest request,
                      google::firestore::v1::CommitResponse* response = nullptr) {
    request.set_database(database());
    google::firestore::v1::CommitResponse ignored;
    grpc::ClientContext ctx;
    prepare(ctx);
    return stub_->Commit(&ctx, request, response ? response : &ignored);
  }

  // Replaces the document with these fields, as another client would; throws when refused.
  void Set(const std::string& path, const std::map<std::string, google::firestore::v1::Value>& fields) {
    google::firestore::v1::CommitRequest request;
    auto* doc = request.add_writes()->mutable_update();
    doc->set_name(name(path));
    for (const auto& [k, v] : fields) (*doc->mutable_fields())[k] = v;
    Check(Commit(std::move(request)), "set " + path);
  }
  void Delete(const std::string& path) {
    google::firestore::v1::CommitRequest request;
    request.add_writes()->set_delete_(name(path));
    Check(Commit(std::move(request)), "delete " + path);
  }

  google::firestore::v1::Firestore::Stub& stub() { return *stub_; }

 private:
  DatabaseServer() = default;
  static void Check(const grpc::Status& status, const std::string& what) {
    if (!status.ok()) throw std::runtime_error(what + ": " + status.error_message());
  }

  FirestoreServer which_ = FirestoreServer::VantorCloud;
  std::string project_;
  std::string address_;
  std::filesystem::path dir_;
  std::unique_ptr<vantor::cloud::Server> ours_;
  std::unique_ptr<google::firestore::v1::Firestore::Stub> stub_;
};

}  // namespace vantortest
