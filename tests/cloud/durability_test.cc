// Durability: the real `vantor-cloud serve` process is killed with SIGKILL right after a
// commit was answered; a new process on the same data folder serves the committed data.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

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

}  // namespace
}  // namespace cloudtest
