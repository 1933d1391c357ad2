// The client's shared core: the channel and stub, the calls in flight, the hand-over of results
// to the UI thread, and the live-query state. Everything but the call plumbing is UI-thread only.
#pragma once

#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include <QCoreApplication>
#include <QPromise>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "client.h"
#include "codec.h"

class QTimer;

namespace vantor::firestore::detail {

using Poster = std::function<void(std::function<void()>)>;

// The calls in flight, so that the client can cancel them and wait for gRPC to let go of them
// before it goes away.
class Tracker {
 public:
  void add(grpc::ClientContext* ctx);
  // The call is over: no more cancelling it. Then its context is destroyed, then done().
  void detach(grpc::ClientContext* ctx);
  void done();
  void cancelAllAndWait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<grpc::ClientContext*> live_;
  int dying_ = 0;  // detached, not yet destroyed
  bool closing_ = false;
};

class ListenStream;
struct Entry;
struct Incoming;
struct Core;

// Live queries and documents over one shared Listen stream.
class Watch {
 public:
  explicit Watch(Core* core);
  ~Watch();

  int addDocument(const DocumentReference& ref, DocumentListener onSnapshot, ErrorListener onError,
                  ListenOptions options);
  int addQuery(const Query& query, QueryListener onSnapshot, ErrorListener onError, ListenOptions options);
  void remove(int listenerId);
  // Opens the stream again (with the current token), resuming every target where it stood.
  void restart();

  // From the stream, on the UI thread.
  void onResponse(int generation, const Incoming& incoming);
  void onClosed(int generation, const grpc::Status& status);
  void shutdown();

 private:
  struct Listener;
  void start(Listener& l);
  // Files a new listener under a fresh id and starts it (or fails it when its target is bad).
  int enrol(std::unique_ptr<Listener> l, std::optional<FirestoreException> error);
  // Opens the stream once the token refresher (if any) has answered.
  void openStream(bool forceRefresh = false);
  void openStreamNow();
  void closeStream();
  // There is no stream now: its listeners are not current, and it opens again after a pause.
  void streamDown();
  void scheduleReconnect();
  void sendAdd(Listener& l);
  void sendRemove(int targetId);
  void consistentPoint();
  void deliver(int listenerId);
  // Versions of documents no snapshot shows any more, freed on the stream's thread.
  void retire(std::vector<std::shared_ptr<const Entry>> entries);
  void fail(int listenerId, const FirestoreException& error);
  Listener* byTarget(int32_t targetId);

  // Whether the stream keeps its listeners current. An answer is awaited
  // after the stream opens, after each target added and after each probe; a stream silent for
  // a while is probed. No answer in time: the stream is stalled, and the listeners that asked
  // hear that what they show is not current, as they do when the stream drops.
  void expectAnswer();
  void checkStream();
  void armWatchdog();
  void sendProbe();
  // The stream dropped or stalled: listeners that asked for metadata changes hear it once.
  void streamNotLive();
  // The stalled stream answers again: listeners whose targets are current with nothing
  // pending are current again.
  void streamAnswers();
  // Tells one listener that it is (not) current, with the documents it last had.
  void tellMetadata(int listenerId, bool fromCache);
  Core* core_;
  std::map<int, std::unique_ptr<Listener>> listeners_;
  std::map<int32_t, int> targets_;  // target id on the stream -> listener id
  int nextListenerId_ = 1;
  int32_t nextTargetId_ = 2;
  std::shared_ptr<ListenStream> stream_;
  int generation_ = 0;
  QTimer* reconnectTimer_ = nullptr;
  std::chrono::milliseconds backoff_;
  bool refreshing_ = false;    // the refresher is asked; the stream opens when it answers
  int refreshGeneration_ = 0;  // answers of an earlier ask are ignored
  bool authRetried_ = false;   // the stream was reopened after a refusal as unauthenticated

  QTimer* watchdog_ = nullptr;
  // Since when an answer is awaited (steady clock, ns); 0: none.
  int64_t askedAt_ = 0;
  int64_t lastProbe_ = 0;
  int32_t nextProbeId_ = 1;  // odd: never a listener's target
  // The listeners were told that the stream cannot keep them current (it dropped or stalled).
  bool notLive_ = false;
  bool stalled_ = false;  // on the open stream: it has not answered in time
};

struct Core : std::enable_shared_from_this<Core> {
  explicit Core(ClientOptions options);
  ~Core();

  ClientOptions options;
  DatabaseName db;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<fsv1::Firestore::Stub> stub;
  std::shared_ptr<Tracker> tracker = std::make_shared<Tracker>();
  Firestore::TokenProvider token;
  Firestore::TokenRefresher refresher;
  std::unique_ptr<Watch> watch;

  // Metadata of every call: the token, and the database the call is for.
  void prepare(grpc::ClientContext* ctx, bool withDeadline) const;

  // Runs `fn` on the UI thread unless the client is gone by then.
  std::function<void(std::function<void(Core&)>)> uiPoster() const;

  template <typename Resp, typename Req, typename Start>
  void unary(Req request, Start start, std::function<void(Core&, const grpc::Status&, Resp&)> done);

  // A call that streams its answer: `add` folds each message into the result as it arrives,
  // on gRPC's thread (documents are decoded there, while the server still sends the rest,
  // rather than on the UI thread), then `done` gets the result on the UI thread.
  template <typename Resp, typename Out, typename Req, typename Start>
  void readAll(Req request, Start start, std::function<void(Resp&, Out&)> add,
               std::function<void(Core&, const grpc::Status&, Out&)> done);
};

// ---- one-off calls ----

template <typename Resp, typename Req, typename Start>
void Core::unary(Req request, Start start, std::function<void(Core&, const grpc::Status&, Resp&)> done) {
  struct Call {
    grpc::ClientContext ctx;
    Req request;
    Resp response;
  };
  auto call = std::make_shared<Call>();
  call->request = std::move(request);
  prepare(&call->ctx, true);
  tracker->add(&call->ctx);
  auto post = uiPoster();
  auto track = tracker;
  start(stub->async(), &call->ctx, &call->request, &call->response,
        [call, post, track, done = std::move(done)](grpc::Status status) mutable {
          auto response = std::make_shared<Resp>(std::move(call->response));
          post([response, status, done = std::move(done)](Core& core) { done(core, status, *response); });
          // The context goes before the client may: a context holds the channel, and gRPC must
          // not see the channel's last reference dropped on one of its own threads.
          track->detach(&call->ctx);
          call.reset();
          track->done();
        });
}

template <typename Req, typename Resp, typename Out>
class ReadAllReactor final : public grpc::ClientReadReactor<Resp> {
 public:
  using Add = std::function<void(Resp&, Out&)>;
  using Done = std::function<void(Core&, const grpc::Status&, Out&)>;
  ReadAllReactor(std::function<void(std::function<void(Core&)>)> post, std::shared_ptr<Tracker> tracker,
                 Add add, Done done)
      : post_(std::move(post)), tracker_(std::move(tracker)), add_(std::move(add)), done_(std::move(done)) {}

  grpc::ClientContext ctx;
  Req request;  // lives as long as the call

  void begin() {
    this->StartRead(&response_);
    this->StartCall();
  }
  void OnReadDone(bool ok) override {
    if (!ok) return;
    add_(response_, *out_);
    response_.Clear();
    this->StartRead(&response_);
  }
  void OnDone(const grpc::Status& status) override {
    std::shared_ptr<Out> out = status.ok() ? std::move(out_) : std::make_shared<Out>();
    post_([out, status, done = std::move(done_)](Core& core) { done(core, status, *out); });
    auto tracker = tracker_;
    tracker->detach(&ctx);
    delete this;  // with the context, before the client may go
    tracker->done();
  }

 private:
  std::function<void(std::function<void(Core&)>)> post_;
  std::shared_ptr<Tracker> tracker_;
  Add add_;
  Done done_;
  Resp response_;
  std::shared_ptr<Out> out_ = std::make_shared<Out>();
};

template <typename Resp, typename Out, typename Req, typename Start>
void Core::readAll(Req request, Start start, std::function<void(Resp&, Out&)> add,
                   std::function<void(Core&, const grpc::Status&, Out&)> done) {
  auto* reactor = new ReadAllReactor<Req, Resp, Out>(uiPoster(), tracker, std::move(add), std::move(done));
  reactor->request = std::move(request);
  prepare(&reactor->ctx, true);
  tracker->add(&reactor->ctx);
  start(stub->async(), &reactor->ctx, &reactor->request, reactor);
  reactor->begin();
}

// ---- promises fulfilled on the UI thread ----

// A promise dropped unfulfilled (the client went away with the call in flight) fails with
// "cancelled" rather than leaving a finished future without a result. One dropped as the
// application itself goes (with the events still queued, which Qt deletes holding the lock that
// posting an event takes) is left as it is: finishing it would post to its watchers and hang the
// exit, and nobody is left to hear of it.
template <typename T>
std::shared_ptr<QPromise<T>> newPromise() {
  std::shared_ptr<QPromise<T>> p(new QPromise<T>(), [](QPromise<T>* q) {
    if (!q->future().isFinished() && (!QCoreApplication::instance() || QCoreApplication::closingDown()))
      return;
    if (!q->future().isFinished()) {
      q->setException(std::make_exception_ptr(FirestoreException(QString::fromLatin1(code::kCancelled),
                                                                 QStringLiteral("The client is closed."))));
      q->finish();
    }
    delete q;
  });
  p->start();
  return p;
}

template <typename T>
void fail(QPromise<T>& p, const FirestoreException& e) {
  p.setException(std::make_exception_ptr(e));
  p.finish();
}

template <typename T>
QFuture<T> failed(const FirestoreException& e) {
  auto p = newPromise<T>();
  fail(*p, e);
  return p->future();
}

}  // namespace vantor::firestore::detail
