// Shared pieces of the document database client's tests: a local cloud on a free loopback port
// with a fresh data folder, the same against each of the two servers (our own and Google's
// emulator), a client whose results arrive through the Qt event loop of this (the UI) thread,
// and helpers that run that loop until something happens.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "client.h"
#include "firestore_servers.h"
#include "vantor/cloud/server.h"
#include "vantor/firestore/firestore.h"

// Texts in test failures as themselves.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace fstest {

using namespace vantor::firestore;
namespace fsv1 = google::firestore::v1;

inline const std::string kProject = "vantor-local";
inline const std::string kDb = "projects/vantor-local/databases/(default)";
inline std::string Name(const std::string& path) { return kDb + "/documents/" + path; }

inline std::filesystem::path TempDir() {
  std::random_device rd;
  auto dir =
      std::filesystem::temp_directory_path() / ("vantor-fsc-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs the event loop until `done` holds or `ms` have passed; returns whether it holds.
inline bool SpinUntil(const std::function<bool()>& done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Runs the event loop for `ms` whatever happens (to see that nothing more arrives).
inline void SpinFor(int ms) {
  SpinUntil([] { return false; }, ms);
}

template <typename T>
T Await(QFuture<T> future) {
  EXPECT_TRUE(SpinUntil([&] { return future.isFinished(); })) << "the future did not finish";
  if constexpr (std::is_void_v<T>) {
    future.waitForFinished();  // throws the stored failure
  } else {
    return future.result();
  }
}

// The code of the failure a future ends with; "" when it succeeds.
template <typename T>
QString FailureCode(QFuture<T> future) {
  try {
    if constexpr (std::is_void_v<T>)
      Await(future);
    else
      (void)Await(future);
  } catch (const FirestoreException& e) {
    return e.code();
  }
  return {};
}

inline bool OnUiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Counts the posts that the client makes, and checks each one from the worker threads arrives
// on this thread.
inline std::function<void(std::function<void()>)> UiPoster() {
  return [](std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  };
}

inline std::unique_ptr<Firestore> MakeClient(
    const std::string& endpoint, const std::string& project,
    std::chrono::milliseconds reconnect = std::chrono::milliseconds(100)) {
  ClientOptions options;
  options.endpoint = endpoint;
  options.projectId = project;
  options.poster = UiPoster();
  options.callTimeout = std::chrono::milliseconds(5000);
  options.reconnectInitial = reconnect;
  options.reconnectMax = reconnect * 4;
  return createGrpcFirestore(std::move(options));
}
inline std::unique_ptr<Firestore> MakeClient(
    int port, std::chrono::milliseconds reconnect = std::chrono::milliseconds(100)) {
  return MakeClient("127.0.0.1:" + std::to_string(port), kProject, reconnect);
}

// A local cloud with a fresh data folder and a client of it.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir();
    StartServer(0);
    db_ = MakeClient(port_);
  }
  void TearDown() override {
    db_.reset();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  virtual std::shared_ptr<vantor::cloud::AccessHook> Access() { return nullptr; }
  void StartServer(int port) {
    vantor::cloud::ServerOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    options.data_dir = dir_.string();
    options.access = Access();
    server_ = std::make_unique<vantor::cloud::Server>();
    port_ = server_->Start(options);
  }

  // A write straight into the server, as another client would make it.
  void ServerSet(const std::string& path, const std::map<std::string, fsv1::Value>& fields) {
    fsv1::CommitRequest req;
    req.set_database(kDb);
    auto* doc = req.add_writes()->mutable_update();
    doc->set_name(Name(path));
    for (const auto& [k, v] : fields) (*doc->mutable_fields())[k] = v;
    fsv1::CommitResponse resp;
    ASSERT_TRUE(server_->Commit(req, &resp).ok());
  }
  void ServerDelete(const std::string& path) {
    fsv1::CommitRequest req;
    req.set_database(kDb);
    req.add_writes()->set_delete_(Name(path));
    fsv1::CommitResponse resp;
    ASSERT_TRUE(server_->Commit(req, &resp).ok());
  }

  std::filesystem::path dir_;
  std::unique_ptr<vantor::cloud::Server> server_;
  int port_ = 0;
  std::unique_ptr<Firestore> db_;
};

using vantortest::DatabaseServer;
using vantortest::FirestoreServer;

// A test of a suite derived from this one runs against each server in turn: our own local cloud
// (without access rules) and Google's emulator, each in a project of the test's own. A test that
// needs the emulator skips with one line where it is not there.
class ServerTest : public ::testing::TestWithParam<FirestoreServer> {
 protected:
  void SetUp() override {
    std::string absent;
    server_ = DatabaseServer::Open(GetParam(), &absent, "client");
    if (!server_) GTEST_SKIP() << absent;
    db_ = MakeClient(server_->address(), server_->project());
  }
  void TearDown() override {
    db_.reset();
    server_.reset();
  }

  bool OnGoogle() const { return server_->isGoogle(); }
  std::string Name(const std::string& path) const { return server_->name(path); }
  // A write straight into the server, as another client would make it.
  void ServerSet(const std::string& path, const std::map<std::string, fsv1::Value>& fields) {
    ASSERT_NO_THROW(server_->Set(path, fields));
  }
  void ServerDelete(const std::string& path) { ASSERT_NO_THROW(server_->Delete(path)); }
  void ServerCommit(fsv1::CommitRequest request) {
    const grpc::Status status = server_->Commit(std::move(request));
    ASSERT_TRUE(status.ok()) << status.error_message();
  }

  std::unique_ptr<DatabaseServer> server_;
  std::unique_ptr<Firestore> db_;
};

inline std::string ServerParamName(const ::testing::TestParamInfo<FirestoreServer>& info) {
  return vantortest::ServerName(info.param);
}
inline const auto kBothServers =
    ::testing::Values(FirestoreServer::VantorCloud, FirestoreServer::GoogleEmulator);

inline fsv1::Value IntValue(int64_t i) {
  fsv1::Value v;
  v.set_integer_value(i);
  return v;
}
inline fsv1::Value StrValue(const std::string& s) {
  fsv1::Value v;
  v.set_string_value(s);
  return v;
}

inline QStringList Ids(const QuerySnapshot& snap) {
  QStringList ids;
  for (const auto& d : snap.documents) ids << d.id();
  return ids;
}

}  // namespace fstest
