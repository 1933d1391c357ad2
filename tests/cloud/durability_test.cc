// Durability: the real `vantor-cloud serve` process is killed with SIGKILL right after a
// commit was answered; a new process on the same data folder serves the committed data. On a
// full disk the server, in process (as the program embeds it) and as `vantor-cloud serve`,
// refuses the commits it cannot keep, says so, and keeps its data whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "small_disk.h"
#include "support.h"

namespace cloudtest {
namespace {

// A child `vantor-cloud serve` on a free port; the address comes from its first stdout line.
class Process {
 public:
  explicit Process(const std::string& data) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execl(VANTOR_CLOUD_EXE, VANTOR_CLOUD_EXE, "serve", "--database-only", "--port", "0", "--data", data.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[256] = {0};
    if (out && fgets(line, sizeof line, out)) address_ = std::string(line, strcspn(line, "\n"));
    if (out) fclose(out);
  }
  ~Process() {
    if (pid_ > 0) Signal(SIGKILL);
  }
  // Sends a signal and waits for the process; returns its wait status.
  int Signal(int sig) {
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

TEST(DurabilityTest, AnsweredCommitSurvivesSigkill) {
  auto dir = TempDir("durable");
  const std::string data = (dir / "data").string();
  fsv1::CommitResponse resp;
  {
    Process p(data);
    ASSERT_FALSE(p.address().empty()) << "vantor-cloud serve printed no address";
    auto stub = fsv1::Firestore::NewStub(grpc::CreateChannel(p.address(), grpc::InsecureChannelCredentials()));
    for (int i = 0; i < 20; ++i) {
      fsv1::CommitRequest req;
      req.set_database(kDb);
      *req.add_writes() = Set("orders/o" + std::to_string(i), {{"i", Int(i)}, {"status", Str("pending")}});
      if (i == 19) *req.add_writes() = Delete("orders/o0");
      grpc::ClientContext ctx;
      ASSERT_TRUE(stub->Commit(&ctx, req, &resp).ok());
    }
    int status = p.Signal(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  {
    Process p(data);
    ASSERT_FALSE(p.address().empty());
    auto stub = fsv1::Firestore::NewStub(grpc::CreateChannel(p.address(), grpc::InsecureChannelCredentials()));
    fsv1::BatchGetDocumentsRequest req;
    req.set_database(kDb);
    for (int i = 0; i < 20; ++i) req.add_documents(Name("orders/o" + std::to_string(i)));
    grpc::ClientContext ctx;
    auto reader = stub->BatchGetDocuments(&ctx, req);
    fsv1::BatchGetDocumentsResponse r;
    int found = 0, missing = 0;
    while (reader->Read(&r)) {
      if (r.has_found()) {
        ++found;
        EXPECT_EQ(r.found().fields().at("status").string_value(), "pending");
      } else {
        ++missing;
        EXPECT_EQ(r.missing(), Name("orders/o0"));
      }
      // Read times never go back behind an answered commit.
      EXPECT_GE(r.read_time().seconds() * 1000000000LL + r.read_time().nanos(),
                resp.commit_time().seconds() * 1000000000LL + resp.commit_time().nanos());
    }
    EXPECT_TRUE(reader->Finish().ok());
    EXPECT_EQ(found, 19);
    EXPECT_EQ(missing, 1);
    // A second server cannot take the same data folder.
    vantor::cloud::Server second;
    EXPECT_THROW(second.Start("127.0.0.1", 0, data), std::runtime_error);
    // SIGTERM stops it cleanly.
    int status = p.Signal(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::filesystem::remove_all(dir);
}

// One server on a data folder: in this process, or a `vantor-cloud serve` child.
class AnyServer {
 public:
  AnyServer(bool in_process, const std::string& data) {
    if (in_process) {
      in_process_.emplace();
      address_ = "127.0.0.1:" + std::to_string(in_process_->Start("127.0.0.1", 0, data));
    } else {
      child_.emplace(data);
      address_ = child_->address();
    }
  }
  std::unique_ptr<fsv1::Firestore::Stub> Stub() const {
    return fsv1::Firestore::NewStub(grpc::CreateChannel(address_, grpc::InsecureChannelCredentials()));
  }
  const std::string& address() const { return address_; }

 private:
  std::optional<vantor::cloud::Server> in_process_;
  std::optional<Process> child_;
  std::string address_;
};

grpc::Status CommitOne(fsv1::Firestore::Stub& stub, const std::string& path, const std::string& payload) {
  fsv1::CommitRequest req;
  req.set_database(kDb);
  *req.add_writes() = Set(path, {{"payload", Str(payload)}});
  fsv1::CommitResponse resp;
  grpc::ClientContext ctx;
  return stub.Commit(&ctx, req, &resp);
}

// Which of `paths` the server holds.
std::vector<std::string> Held(fsv1::Firestore::Stub& stub, const std::vector<std::string>& paths) {
  fsv1::BatchGetDocumentsRequest req;
  req.set_database(kDb);
  for (const auto& path : paths) req.add_documents(Name(path));
  grpc::ClientContext ctx;
  auto reader = stub.BatchGetDocuments(&ctx, req);
  std::vector<std::string> held;
  fsv1::BatchGetDocumentsResponse r;
  while (reader->Read(&r))
    if (r.has_found()) held.push_back(r.found().name().substr(kRoot.size() + 1));
  EXPECT_TRUE(reader->Finish().ok());
  std::sort(held.begin(), held.end());
  return held;
}

TEST(DurabilityTest, AFullDiskRefusesCommitsAndKeepsTheData) {
  for (const bool in_process : {true, false}) {
    SCOPED_TRACE(in_process ? "in process" : "vantor-cloud serve");
    vantortest::SmallDisk disk(8 * 1024 * 1024);
    if (!disk.absent().empty()) GTEST_SKIP() << disk.absent();
    const std::string data = (disk.path() / "data").string();
    const std::string payload(32 * 1024, 'p');
    std::vector<std::string> answered;
    std::string refused;
    {
      AnyServer server(in_process, data);
      ASSERT_FALSE(server.address().empty());
      auto stub = server.Stub();
      for (int i = 0; i < 5; ++i) {
        const std::string path = "orders/before" + std::to_string(i);
        ASSERT_TRUE(CommitOne(*stub, path, payload).ok());
        answered.push_back(path);
      }
      disk.Fill();
      // What room the database file kept may take a few more; then every commit is refused.
      for (int i = 0; i < 200 && refused.empty(); ++i) {
        const std::string path = "orders/full" + std::to_string(i);
        const grpc::Status status = CommitOne(*stub, path, payload);
        if (status.ok()) {
          answered.push_back(path);
        } else {
          refused = path;
          EXPECT_FALSE(status.error_message().empty());
        }
      }
      ASSERT_FALSE(refused.empty()) << "no commit was refused on a full disk";
      // Refused, not half made: what was answered is there, what was refused is not.
      std::vector<std::string> asked = answered;
      asked.push_back(refused);
      std::sort(answered.begin(), answered.end());
      EXPECT_EQ(Held(*stub, asked), answered);

      disk.Free();
      ASSERT_TRUE(CommitOne(*stub, "orders/after", payload).ok());
      answered.push_back("orders/after");
    }
    // A new server on the same folder finds every answered commit.
    AnyServer again(in_process, data);
    auto stub = again.Stub();
    std::sort(answered.begin(), answered.end());
    std::vector<std::string> asked = answered;
    asked.push_back(refused);
    EXPECT_EQ(Held(*stub, asked), answered);
  }
}

}  // namespace
}  // namespace cloudtest

int main(int argc, char** argv) {
  vantortest::EnterPrivateMounts();  // before any thread starts
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
