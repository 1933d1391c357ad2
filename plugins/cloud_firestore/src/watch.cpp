// Live queries and documents. All listeners share one Listen stream; each listener is one
// target on it. Changes of a target are held back until the stream reports a consistent point
// (a NO_CHANGE for no target, with a read time) and the target is current; only then is the
// listener's result compared with what it last saw, and a snapshot raised when they differ.
// After a drop the stream is opened again after a growing delay and every target is added again
// with its last consistent resume token; a result that comes back unchanged raises nothing.
// Listeners that ask for metadata changes also hear when the stream cannot keep them current
// (it dropped, or stalled, or waits for a token that works) and when their target is current
// again.
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <set>
#include <unordered_map>

#include "core.h"

namespace vantor::firestore::detail {

// ---- the stream ----

// One version of a document in a result, decoded once (on the stream's thread, as it arrives)
// for every target and every snapshot that shows it.
struct Entry {
  fsv1::Document doc;
  DocumentSnapshot snapshot;
};
using EntryPtr = std::shared_ptr<const Entry>;

// A message of the stream as the UI thread gets it: a changed document comes out of the message
// already decoded.
struct Incoming {
  fsv1::ListenResponse response;
  EntryPtr document;  // for a document change
};

class ListenReactor;

// What the UI thread holds of the stream: the queue of requests and a way to cancel it. The
// reactor keeps a hold on the call until it stops writing, so that a write can start at any time
// until then.
class ListenStream {
 public:
  void send(fsv1::ListenRequest request);
  // When the stream last received a message (steady clock, ns; 0: never), as the stream's
  // thread saw it arrive: a UI thread that is busy for a while does not make it look silent.
  int64_t heard() const { return heard_.load(std::memory_order_relaxed); }
  void cancel();
  // Hands versions of documents that no snapshot shows any more to the stream's thread, which
  // frees them with its next message (or when the call ends); a closed stream frees them here.
  void retire(std::vector<EntryPtr> entries);

 private:
  friend class ListenReactor;
  std::mutex mu_;
  ListenReactor* reactor_ = nullptr;       // null once the call is done
  std::deque<fsv1::ListenRequest> queue_;  // front: being written
  bool writing_ = false;
  bool closing_ = false;
  bool holdReleased_ = false;
  std::vector<EntryPtr> retired_;
  std::atomic<int64_t> heard_{0};
};

static int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class ListenReactor final : public grpc::ClientBidiReactor<fsv1::ListenRequest, fsv1::ListenResponse> {
 public:
  ListenReactor(std::shared_ptr<ListenStream> stream, std::function<void(std::function<void(Core&)>)> post,
                std::shared_ptr<Tracker> tracker, int generation, DatabaseName db)
      : stream_(std::move(stream)),
        post_(std::move(post)),
        tracker_(std::move(tracker)),
        generation_(generation),
        db_(std::move(db)) {
    stream_->reactor_ = this;
  }

  grpc::ClientContext ctx;

  void begin(fsv1::Firestore::Stub* stub) {
    // The stream waits for a connection rather than failing while there is none: it starts as
    // soon as the server answers again, and a server that does not answer collects no pile of
    // attempts (the channel tries one connection at a time).
    ctx.set_wait_for_ready(true);
    stub->async()->Listen(&ctx, this);
    AddHold();
    StartRead(&response_);
    StartCall();
  }

  void OnReadDone(bool ok) override {
    if (ok) {
      stream_->heard_.store(steadyNow(), std::memory_order_relaxed);
      auto incoming = std::make_shared<Incoming>();
      incoming->response.Swap(&response_);
      if (incoming->response.has_document_change()) {
        // Decoded here rather than on the UI thread, which then only places the document.
        auto entry = std::make_shared<Entry>();
        entry->doc.Swap(incoming->response.mutable_document_change()->mutable_document());
        entry->snapshot = decodeDocument(entry->doc, db_);
        incoming->document = std::move(entry);
      }
      const int generation = generation_;
      post_([generation, incoming](Core& core) {
        if (core.watch) core.watch->onResponse(generation, *incoming);
      });
      StartRead(&response_);
      takeRetired();
      return;
    }
    bool release = false;
    std::vector<EntryPtr> retired;
    {
      std::lock_guard lock(stream_->mu_);
      stream_->closing_ = true;
      release = !stream_->writing_ && !stream_->holdReleased_;
      stream_->holdReleased_ |= release;
      retired.swap(stream_->retired_);
    }
    retired.clear();
    if (release) RemoveHold();
  }

  void OnWriteDone(bool ok) override {
    const fsv1::ListenRequest* next = nullptr;
    bool release = false;
    {
      std::lock_guard lock(stream_->mu_);
      stream_->queue_.pop_front();
      if (!ok) stream_->closing_ = true;
      if (!stream_->closing_ && !stream_->queue_.empty()) {
        next = &stream_->queue_.front();
      } else {
        stream_->writing_ = false;
        release = stream_->closing_ && !stream_->holdReleased_;
        stream_->holdReleased_ |= release;
      }
    }
    if (next) StartWrite(next);
    if (release) RemoveHold();
  }

  void OnDone(const grpc::Status& status) override {
    std::vector<EntryPtr> retired;
    {
      std::lock_guard lock(stream_->mu_);
      stream_->reactor_ = nullptr;
      stream_->closing_ = true;
      retired.swap(stream_->retired_);
    }
    retired.clear();
    const int generation = generation_;
    post_([generation, status](Core& core) {
      if (core.watch) core.watch->onClosed(generation, status);
    });
    auto tracker = tracker_;
    tracker->detach(&ctx);
    delete this;  // with the context, before the client may go
    tracker->done();
  }

 private:
  // Frees what the UI thread retired since the last message.
  void takeRetired() {
    std::vector<EntryPtr> retired;
    {
      std::lock_guard lock(stream_->mu_);
      retired.swap(stream_->retired_);
    }
  }

  std::shared_ptr<ListenStream> stream_;
  std::function<void(std::function<void(Core&)>)> post_;
  std::shared_ptr<Tracker> tracker_;
  int generation_;
  DatabaseName db_;
  fsv1::ListenResponse response_;
};

void ListenStream::send(fsv1::ListenRequest request) {
  ListenReactor* reactor = nullptr;
  const fsv1::ListenRequest* first = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!reactor_ || closing_) return;
    queue_.push_back(std::move(request));
    if (!writing_) {
      writing_ = true;
      first = &queue_.front();
      reactor = reactor_;
    }
  }
  // The hold cannot be released while `writing_` is set, so the reactor is still there.
  if (reactor) reactor->StartWrite(first);
}

void ListenStream::retire(std::vector<EntryPtr> entries) {
  std::lock_guard lock(mu_);
  if (!reactor_ || closing_) return;  // freed on the way out
  if (retired_.empty())
    retired_.swap(entries);
  else
    retired_.insert(retired_.end(), std::make_move_iterator(entries.begin()),
                    std::make_move_iterator(entries.end()));
}

void ListenStream::cancel() {
  std::lock_guard lock(mu_);
  if (reactor_) reactor_->ctx.TryCancel();
}

// ---- the listeners ----

struct Watch::Listener {
  int id = 0;
  DocumentReference document;  // a document listener, or
  std::optional<Query> query;  // a query listener
  std::optional<DocumentOrder> order;
  DocumentListener onDocument;
  QueryListener onQuery;
  ErrorListener onError;
  fsv1::Target target;  // without id and resume token
  bool broken = false;  // could not be encoded; its error is on its way
  bool metadataChanges = false;
  bool toldFromCache = false;  // its last snapshot said that it is not current

  int32_t targetId = 0;  // 0: not on the stream
  bool current = false;  // the stream has sent the target's whole result
  bool reset = false;    // the next consistent result replaces `synced` instead of changing it
  std::string resumeToken;
  std::string pendingToken;
  std::map<std::string, EntryPtr> synced;   // at the last consistent point
  std::map<std::string, EntryPtr> pending;  // since then; null: left

  bool emitted = false;
  std::vector<EntryPtr> view;  // what the last snapshot showed, in the query's order
  std::unordered_map<std::string, EntryPtr> viewByName;
  // Documents whose entry changed (or left) since the last snapshot; `rebuild`: compare the
  // whole result instead (after a reset).
  std::set<std::string> dirty;
  bool rebuild = false;
};

Watch::Watch(Core* core) : core_(core), backoff_(core->options.reconnectInitial) {
  reconnectTimer_ = new QTimer();
  reconnectTimer_->setSingleShot(true);
  QObject::connect(reconnectTimer_, &QTimer::timeout, [this] {
    if (!listeners_.empty() && !stream_) openStream();
  });
  watchdog_ = new QTimer();
  watchdog_->setSingleShot(true);
  QObject::connect(watchdog_, &QTimer::timeout, [this] { checkStream(); });
}

Watch::~Watch() {
  delete watchdog_;
  delete reconnectTimer_;
}

void Watch::shutdown() {
  reconnectTimer_->stop();
  listeners_.clear();
  closeStream();
}

int Watch::enrol(std::unique_ptr<Listener> l, std::optional<FirestoreException> error) {
  const int id = nextListenerId_++;
  l->id = id;
  l->broken = error.has_value();
  listeners_[id] = std::move(l);
  if (error) {
    // A target that cannot even be encoded fails on the next turn, like any other failure.
    core_->uiPoster()([id, e = *error](Core& core) {
      if (core.watch) core.watch->fail(id, e);
    });
  } else {
    start(*listeners_[id]);
    // Added while the stream is known to be down: it hears so on the next turn (unless the
    // stream is back by then).
    if (notLive_ && listeners_[id]->metadataChanges)
      core_->uiPoster()([id](Core& core) {
        if (core.watch && core.watch->notLive_) core.watch->tellMetadata(id, true);
      });
  }
  return id;
}

int Watch::addDocument(const DocumentReference& ref, DocumentListener onSnapshot, ErrorListener onError,
                       ListenOptions options) {
  auto l = std::make_unique<Listener>();
  l->metadataChanges = options.includeMetadataChanges;
  l->document = ref;
  l->onDocument = std::move(onSnapshot);
  l->onError = std::move(onError);
  std::optional<FirestoreException> error;
  try {
    checkDocument(ref);
    l->target.mutable_documents()->add_documents(core_->db.full(ref.path()));
  } catch (const FirestoreException& e) {
    error = e;
  }
  return enrol(std::move(l), std::move(error));
}

int Watch::addQuery(const Query& query, QueryListener onSnapshot, ErrorListener onError,
                    ListenOptions options) {
  auto l = std::make_unique<Listener>();
  l->metadataChanges = options.includeMetadataChanges;
  l->query = query;
  l->order.emplace(query);
  l->onQuery = std::move(onSnapshot);
  l->onError = std::move(onError);
  std::optional<FirestoreException> error;
  try {
    EncodedQuery q = encodeQuery(query, core_->db);
    l->target.mutable_query()->set_parent(q.parent);
    *l->target.mutable_query()->mutable_structured_query() = std::move(q.query);
  } catch (const FirestoreException& e) {
    error = e;
  }
  return enrol(std::move(l), std::move(error));
}

void Watch::start(Listener& l) {
  if (stream_)
    sendAdd(l);
  else if (!reconnectTimer_->isActive())
    openStream();
  // Otherwise the stream opens when the delay has passed, with this target among the others.
}

void Watch::remove(int listenerId) {
  auto it = listeners_.find(listenerId);
  if (it == listeners_.end()) return;
  if (it->second->targetId) {
    targets_.erase(it->second->targetId);
    sendRemove(it->second->targetId);
  }
  listeners_.erase(it);
  if (listeners_.empty()) {
    reconnectTimer_->stop();
    closeStream();
  }
}

void Watch::restart() {
  if (stream_) {
    closeStream();
    openStream();
  } else if (reconnectTimer_->isActive()) {
    // Waiting to open again, perhaps for want of a token: a new one may be what it waited for.
    reconnectTimer_->stop();
    openStream();
  }
}

void Watch::openStream(bool forceRefresh) {
  // From now on an answer is due, token refresh included.
  expectAnswer();
  if (!core_->refresher) return openStreamNow();
  if (refreshing_ && !forceRefresh) return;  // it opens when the refresher answers
  refreshing_ = true;
  const int asked = ++refreshGeneration_;
  QFuture<QString> fresh;
  try {
    fresh = core_->refresher(forceRefresh);
  } catch (const std::exception&) {
    fresh = QtFuture::makeReadyFuture(QString());
  }
  // The timer is the context: the answer is dropped when the watch is gone.
  fresh.then(reconnectTimer_, [this, asked, forceRefresh](QFuture<QString> done) {
    if (asked != refreshGeneration_) return;
    refreshing_ = false;
    bool refreshed = true;
    try {
      done.waitForFinished();
    } catch (const std::exception&) {
      refreshed = false;
    }
    if (listeners_.empty() || stream_) return;
    // The refresher could not be reached (the sign-in service is down, say): a stream opened
    // without a token that works would be refused, and every listener with it. The listeners
    // wait, not current, and the refresher is asked again after the next pause, however long
    // the token has been out meanwhile. A token that is still good, and that the server has not
    // just refused, opens the stream now.
    const bool usable = !forceRefresh && core_->token && !core_->token().isEmpty();
    if (!refreshed && !usable) return streamDown();
    openStreamNow();
  });
}

void Watch::openStreamNow() {
  ++generation_;
  stream_ = std::make_shared<ListenStream>();
  auto* reactor = new ListenReactor(stream_, core_->uiPoster(), core_->tracker, generation_, core_->db);
  core_->prepare(&reactor->ctx, false);
  core_->tracker->add(&reactor->ctx);
  reactor->begin(core_->stub.get());
  for (auto& [id, l] : listeners_)
    if (!l->broken) sendAdd(*l);
}

void Watch::closeStream() {
  refreshing_ = false;
  ++refreshGeneration_;
  askedAt_ = 0;
  stalled_ = false;
  watchdog_->stop();
  if (listeners_.empty()) notLive_ = false;  // whoever listens next starts afresh
  if (stream_) {
    stream_->cancel();
    stream_.reset();
    ++generation_;  // whatever the old stream still says is ignored
  }
  targets_.clear();
  for (auto& [id, l] : listeners_) {
    l->targetId = 0;
    l->current = false;
    l->pending.clear();
    l->pendingToken.clear();
  }
}

void Watch::scheduleReconnect() {
  reconnectTimer_->start(backoff_);
  backoff_ = std::min(core_->options.reconnectMax, backoff_ + backoff_ / 2);
}

void Watch::sendAdd(Listener& l) {
  l.targetId = nextTargetId_;
  nextTargetId_ += 2;
  targets_[l.targetId] = l.id;
  l.current = false;
  l.pending.clear();
  l.pendingToken.clear();
  fsv1::ListenRequest req;
  req.set_database(core_->db.name());
  fsv1::Target* t = req.mutable_add_target();
  *t = l.target;
  t->set_target_id(l.targetId);
  if (!l.reset && !l.resumeToken.empty()) t->set_resume_token(l.resumeToken);
  stream_->send(std::move(req));
  expectAnswer();
}

void Watch::sendRemove(int targetId) {
  if (!stream_) return;
  fsv1::ListenRequest req;
  req.set_database(core_->db.name());
  req.set_remove_target(targetId);
  stream_->send(std::move(req));
}

Watch::Listener* Watch::byTarget(int32_t targetId) {
  auto t = targets_.find(targetId);
  if (t == targets_.end()) return nullptr;
  auto l = listeners_.find(t->second);
  return l == listeners_.end() ? nullptr : l->second.get();
}

void Watch::onResponse(int generation, const Incoming& incoming) {
  if (generation != generation_ || !stream_) return;
  const fsv1::ListenResponse& r = incoming.response;
  backoff_ = core_->options.reconnectInitial;  // the stream works
  authRetried_ = false;
  if (askedAt_ != 0) {
    // Answered: the next question is due after the next silence.
    askedAt_ = 0;
    armWatchdog();
  }
  if (notLive_) streamAnswers();
  switch (r.response_type_case()) {
    case fsv1::ListenResponse::kTargetChange: {
      const auto& tc = r.target_change();
      switch (tc.target_change_type()) {
        case fsv1::TargetChange::NO_CHANGE:
          if (tc.target_ids().empty()) {
            if (!tc.resume_token().empty())
              for (auto& [id, l] : listeners_)
                if (l->current) l->pendingToken = tc.resume_token();
            if (tc.has_read_time()) consistentPoint();
          } else if (!tc.resume_token().empty()) {
            for (int32_t id : tc.target_ids())
              if (Listener* l = byTarget(id)) l->pendingToken = tc.resume_token();
          }
          break;
        case fsv1::TargetChange::ADD:
          break;
        case fsv1::TargetChange::CURRENT:
          for (int32_t id : tc.target_ids())
            if (Listener* l = byTarget(id)) {
              l->current = true;
              if (!tc.resume_token().empty()) l->pendingToken = tc.resume_token();
            }
          break;
        case fsv1::TargetChange::RESET:
          for (int32_t id : tc.target_ids())
            if (Listener* l = byTarget(id)) {
              l->reset = true;
              l->current = false;
              l->pending.clear();
            }
          break;
        case fsv1::TargetChange::REMOVE:
          if (tc.has_cause() && tc.cause().code() != 0) {
            const FirestoreException error(codeName(static_cast<grpc::StatusCode>(tc.cause().code())),
                                           QString::fromStdString(tc.cause().message()));
            std::vector<int> failed;
            for (int32_t id : tc.target_ids())
              if (auto t = targets_.find(id); t != targets_.end()) {
                failed.push_back(t->second);
                targets_.erase(t);
              }
            for (int id : failed) {
              if (auto l = listeners_.find(id); l != listeners_.end()) l->second->targetId = 0;
              fail(id, error);
            }
          }
          break;
        default:
          break;
      }
      break;
    }
    case fsv1::ListenResponse::kDocumentChange: {
      if (!incoming.document) break;
      const auto& dc = r.document_change();
      const std::string& name = incoming.document->doc.name();
      for (int32_t id : dc.target_ids())
        if (Listener* l = byTarget(id)) l->pending[name] = incoming.document;
      for (int32_t id : dc.removed_target_ids())
        if (Listener* l = byTarget(id)) l->pending[name] = nullptr;
      break;
    }
    case fsv1::ListenResponse::kDocumentDelete:
      for (int32_t id : r.document_delete().removed_target_ids())
        if (Listener* l = byTarget(id)) l->pending[r.document_delete().document()] = nullptr;
      break;
    case fsv1::ListenResponse::kDocumentRemove:
      for (int32_t id : r.document_remove().removed_target_ids())
        if (Listener* l = byTarget(id)) l->pending[r.document_remove().document()] = nullptr;
      break;
    case fsv1::ListenResponse::kFilter: {
      Listener* l = byTarget(r.filter().target_id());
      if (!l) break;
      // The number of documents the target holds on the server. When ours differs, documents
      // left the result while we were away without our hearing of it: listen afresh.
      std::set<std::string> names;
      if (!l->reset)
        for (const auto& [name, doc] : l->synced) names.insert(name);
      for (const auto& [name, doc] : l->pending) {
        if (doc)
          names.insert(name);
        else
          names.erase(name);
      }
      if (static_cast<int64_t>(names.size()) != r.filter().count()) {
        targets_.erase(l->targetId);
        sendRemove(l->targetId);
        l->reset = true;
        l->resumeToken.clear();
        sendAdd(*l);
      }
      break;
    }
    default:
      break;
  }
}

void Watch::consistentPoint() {
  std::vector<int> ready;
  for (auto& [id, l] : listeners_) {
    if (!l->current || l->targetId == 0) continue;
    // After a reset the result is sent whole again; versions already known are kept as they
    // were, so that they do not show as changed.
    std::map<std::string, EntryPtr> known;
    if (l->reset) {
      known.swap(l->synced);
      l->reset = false;
      l->rebuild = true;
    }
    for (auto& [name, arrived] : l->pending) {
      if (!arrived) {
        if (l->synced.erase(name)) l->dirty.insert(name);
        continue;
      }
      EntryPtr& entry = l->synced[name];
      if (!entry)
        if (auto k = known.find(name); k != known.end()) entry = k->second;
      if (entry && sameDocument(entry->doc, arrived->doc)) continue;  // sent again, unchanged
      entry = std::move(arrived);
      l->dirty.insert(name);
    }
    l->pending.clear();
    if (!l->pendingToken.empty()) l->resumeToken = std::move(l->pendingToken);
    l->pendingToken.clear();
    ready.push_back(id);
  }
  // A callback may remove listeners, its own included: look each one up again.
  for (int id : ready) deliver(id);
}

void Watch::deliver(int listenerId) {
  auto it = listeners_.find(listenerId);
  if (it == listeners_.end()) return;
  Listener& l = *it->second;
  const DatabaseName& db = core_->db;

  if (!l.query) {
    auto found = l.synced.find(db.full(l.document.path()));
    const EntryPtr now = found == l.synced.end() ? nullptr : found->second;
    if (l.emitted) {
      const EntryPtr before = l.view.empty() ? nullptr : l.view.front();
      // Entries are replaced only when the document changed.
      if (now == before) return tellMetadata(listenerId, false);
    }
    l.emitted = true;
    l.toldFromCache = false;
    l.view.clear();
    if (now) l.view.push_back(now);
    const DocumentSnapshot snap = now ? now->snapshot : missingDocument(l.document);
    DocumentListener callback = l.onDocument;  // the listener may go away during the call
    if (callback) callback(snap);
    return;
  }

  const DocumentOrder& order = *l.order;
  auto less = [&order](const EntryPtr& a, const EntryPtr& b) { return order(a->doc, b->doc); };
  const int limit = l.query->limitCount();
  QuerySnapshot snap;
  if (l.emitted && !l.rebuild && limit < 0) {
    // Only the documents that changed are placed; the rest of the ordered result keeps its
    // order and is only carried over, so a snapshot costs one pass over the result and
    // O(changes · log n) comparisons at most.
    if (l.dirty.empty()) return tellMetadata(listenerId, false);  // the same result as last time
    struct Departure {
      const Entry* entry;
      bool removed;       // or modified: its old version leaves its place
      int oldIndex = -1;  // once the removals before it are done
      size_t kept = 0;    // how many staying documents come before it
    };
    std::vector<Departure> departing;
    std::vector<std::pair<EntryPtr, EntryPtr>> arriving;  // new entry, old entry (null: added)
    for (const auto& name : l.dirty) {
      auto now = l.synced.find(name);
      auto was = l.viewByName.find(name);
      const EntryPtr before = was == l.viewByName.end() ? nullptr : was->second;
      const EntryPtr after = now == l.synced.end() ? nullptr : now->second;
      if (before && before != after) departing.push_back({before.get(), !after});
      if (after && after != before) arriving.emplace_back(after, before);
    }
    l.dirty.clear();
    if (departing.empty() && arriving.empty()) return tellMetadata(listenerId, false);
    auto byEntry = [](const Departure& a, const Departure& b) { return a.entry < b.entry; };
    std::sort(departing.begin(), departing.end(), byEntry);
    auto departureOf = [&](const Entry* e) -> Departure* {
      if (departing.empty() || e < departing.front().entry || e > departing.back().entry) return nullptr;
      auto it = std::lower_bound(departing.begin(), departing.end(), Departure{e, false}, byEntry);
      return it != departing.end() && it->entry == e ? &*it : nullptr;
    };

    // Removals first, in the old order, each against the list as the previous ones left it;
    // a modification's old index is its place after the removals. The staying documents close
    // up at the front of the list, in place.
    std::vector<EntryPtr>& view = l.view;
    std::vector<EntryPtr> retired;  // the versions that leave, freed off this thread
    retired.reserve(departing.size());
    int removedSoFar = 0;
    size_t kept = 0;
    for (size_t i = 0; i < view.size(); ++i) {
      Departure* d = departureOf(view[i].get());
      if (!d) {
        if (kept != i) view[kept] = std::move(view[i]);
        ++kept;
        continue;
      }
      d->oldIndex = static_cast<int>(i) - removedSoFar;
      d->kept = kept;
      if (d->removed) {
        DocumentChange change;
        change.type = DocumentChange::Type::Removed;
        change.document = view[i]->snapshot;
        change.oldIndex = d->oldIndex;
        snap.changes.push_back(std::move(change));
        l.viewByName.erase(view[i]->doc.name());
        ++removedSoFar;
      }
      retired.push_back(std::move(view[i]));
    }

    // Then additions and modifications in the new order. Each goes where it sorts among the
    // staying documents; a modification that did not move is confirmed by its two neighbours.
    std::sort(arriving.begin(), arriving.end(),
              [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    std::vector<size_t> place(arriving.size());
    size_t from = 0;
    for (size_t j = 0; j < arriving.size(); ++j) {
      const EntryPtr& now = arriving[j].first;
      size_t at = kept + 1;
      if (const Departure* d = arriving[j].second ? departureOf(arriving[j].second.get()) : nullptr) {
        const size_t h = d->kept;
        if (h >= from && (h == 0 || less(view[h - 1], now)) && (h == kept || less(now, view[h]))) at = h;
      }
      if (at > kept)
        at = static_cast<size_t>(std::lower_bound(view.begin() + static_cast<std::ptrdiff_t>(from),
                                                  view.begin() + static_cast<std::ptrdiff_t>(kept), now,
                                                  less) -
                                 view.begin());
      place[j] = from = at;
    }
    for (size_t j = 0; j < arriving.size(); ++j) {
      auto& [now, before] = arriving[j];
      DocumentChange change;
      change.type = before ? DocumentChange::Type::Modified : DocumentChange::Type::Added;
      change.document = now->snapshot;
      change.oldIndex = before ? departureOf(before.get())->oldIndex : -1;
      change.newIndex = static_cast<int>(place[j] + j);
      snap.changes.push_back(std::move(change));
      l.viewByName[now->doc.name()] = now;
      before.reset();
    }
    // The staying documents make room for the arriving ones, from the back, in place.
    view.resize(kept + arriving.size());
    size_t read = kept;
    size_t write = view.size();
    for (size_t j = arriving.size(); j-- > 0;) {
      while (read > place[j]) view[--write] = std::move(view[--read]);
      view[--write] = std::move(arriving[j].first);
    }
    arriving.clear();
    retire(std::move(retired));

    snap.documents.reserve(static_cast<qsizetype>(l.view.size()));
    for (const auto& e : l.view) snap.documents.push_back(e->snapshot);
    l.toldFromCache = false;
    QueryListener callback = l.onQuery;
    if (callback) callback(snap);
    return;
  }

  // The whole result, ordered: at the first snapshot, after a reset, and for a query with a
  // limit (whose cut moves with the order).
  std::vector<EntryPtr> next;
  next.reserve(l.synced.size());
  for (const auto& [name, entry] : l.synced) next.push_back(entry);
  std::sort(next.begin(), next.end(), less);
  if (limit >= 0 && static_cast<int>(next.size()) > limit) next.resize(static_cast<size_t>(limit));
  l.dirty.clear();
  l.rebuild = false;

  std::unordered_map<std::string, const Entry*> nextByName;
  for (const auto& e : next) nextByName[e->doc.name()] = e.get();
  // Removals first, against the old order; then additions and modifications in the new order.
  std::vector<EntryPtr> working = l.view;
  for (const auto& e : l.view) {
    if (nextByName.count(e->doc.name())) continue;
    const auto pos = std::lower_bound(working.begin(), working.end(), e, less);
    DocumentChange change;
    change.type = DocumentChange::Type::Removed;
    change.document = e->snapshot;
    change.oldIndex = static_cast<int>(pos - working.begin());
    working.erase(pos);
    snap.changes.push_back(std::move(change));
  }
  snap.documents.reserve(static_cast<qsizetype>(next.size()));
  for (size_t i = 0; i < next.size(); ++i) {
    const EntryPtr& e = next[i];
    snap.documents.push_back(e->snapshot);
    auto old = l.viewByName.find(e->doc.name());
    if (old == l.viewByName.end()) {
      DocumentChange change;
      change.type = DocumentChange::Type::Added;
      change.document = e->snapshot;
      change.newIndex = static_cast<int>(i);
      snap.changes.push_back(std::move(change));
    } else if (old->second != e) {
      DocumentChange change;
      change.type = DocumentChange::Type::Modified;
      change.document = e->snapshot;
      change.oldIndex = static_cast<int>(std::lower_bound(working.begin(), working.end(), old->second, less) -
                                         working.begin());
      change.newIndex = static_cast<int>(i);
      snap.changes.push_back(std::move(change));
    }
  }
  if (snap.changes.isEmpty() && l.emitted) {
    bool reordered = next.size() != l.view.size();
    for (size_t i = 0; i < next.size() && !reordered; ++i) reordered = next[i] != l.view[i];
    if (!reordered) return tellMetadata(listenerId, false);  // the same result as last time
  }
  l.emitted = true;
  l.toldFromCache = false;
  working.clear();
  std::vector<EntryPtr> retired = std::exchange(l.view, std::move(next));
  l.viewByName.clear();
  for (const auto& e : l.view) l.viewByName[e->doc.name()] = e;
  retire(std::move(retired));
  QueryListener callback = l.onQuery;
  if (callback) callback(snap);
}

void Watch::retire(std::vector<EntryPtr> entries) {
  if (stream_) stream_->retire(std::move(entries));
}

void Watch::fail(int listenerId, const FirestoreException& error) {
  auto it = listeners_.find(listenerId);
  if (it == listeners_.end()) return;
  ErrorListener callback = it->second->onError;
  if (it->second->targetId) {
    targets_.erase(it->second->targetId);
    sendRemove(it->second->targetId);
  }
  listeners_.erase(it);
  if (listeners_.empty()) {
    reconnectTimer_->stop();
    closeStream();
  }
  if (callback) callback(error);
}

void Watch::onClosed(int generation, const grpc::Status& status) {
  if (generation != generation_) return;
  stream_.reset();
  ++generation_;
  // Targets that had not reached their first result on this stream fail with a refusal; every
  // other target waits for the next stream.
  std::vector<int> refused;
  for (auto& [id, l] : listeners_) {
    if (l->targetId && !l->current && !status.ok() && isPermanent(status.error_code())) refused.push_back(id);
    l->targetId = 0;
    l->current = false;
    l->pending.clear();
    l->pendingToken.clear();
  }
  targets_.clear();
  // Refused as unauthenticated: the token may have run out while the stream was away (or
  // while the computer slept). Once, it is refreshed and the stream opens again before any
  // listener fails.
  if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED && core_->refresher && !authRetried_ &&
      !listeners_.empty()) {
    authRetried_ = true;
    reconnectTimer_->stop();
    openStream(/*forceRefresh=*/true);
    return;
  }
  const FirestoreException error = toException(status);
  for (int id : refused) fail(id, error);
  streamDown();
}

// No stream is there to answer until the next one opens; the listeners hear that what they show
// is not current now, and the stream opens again after a pause.
void Watch::streamDown() {
  askedAt_ = 0;
  stalled_ = false;
  watchdog_->stop();
  if (!listeners_.empty()) streamNotLive();
  if (!listeners_.empty() && !stream_ && !reconnectTimer_->isActive()) scheduleReconnect();
}

// ---- whether the stream keeps its listeners current ----
//
// A stream that dropped says so at once. One that stays open but says nothing cannot be told
// from a quiet one, so the stream is asked: after `probeAfter` without a message, a target that
// names the database itself, which servers refuse at once without reading anything (a REMOVE
// with its cause). Whatever arrives next is an answer. No answer within `answerTimeout` of a
// question (the stream's opening, a target added, a probe): the stream is stalled, and its
// listeners are not current until it answers again. Meanwhile the channel's pings find out
// whether the connection itself is dead, and drop it if so; the stream then opens again as soon
// as a connection works.

void Watch::expectAnswer() {
  if (askedAt_ == 0) askedAt_ = steadyNow();
  if (!stalled_) armWatchdog();
}

void Watch::armWatchdog() {
  if (listeners_.empty() || stalled_) {
    watchdog_->stop();
    return;
  }
  const auto ns = [](std::chrono::milliseconds d) { return static_cast<int64_t>(d.count()) * 1000000; };
  int64_t due;
  if (askedAt_ != 0) {
    due = askedAt_ + ns(core_->options.answerTimeout);
  } else if (stream_) {
    due = std::max(stream_->heard(), lastProbe_) + ns(core_->options.probeAfter);
  } else {
    watchdog_->stop();
    return;
  }
  const int64_t wait = std::max<int64_t>(0, due - steadyNow());
  watchdog_->start(static_cast<int>(std::min<int64_t>(wait / 1000000 + 1, std::numeric_limits<int>::max())));
}

void Watch::checkStream() {
  if (listeners_.empty()) return;
  const int64_t now = steadyNow();
  const auto ns = [](std::chrono::milliseconds d) { return static_cast<int64_t>(d.count()) * 1000000; };
  const int64_t heard = stream_ ? stream_->heard() : 0;
  if (askedAt_ != 0) {
    // An answer that arrived but waits for this thread counts as one.
    if (heard < askedAt_ && now - askedAt_ >= ns(core_->options.answerTimeout)) {
      stalled_ = true;
      streamNotLive();
      return armWatchdog();  // stops it: what comes next is an answer or the stream's end
    }
  } else if (stream_ && now - std::max(heard, lastProbe_) >= ns(core_->options.probeAfter)) {
    sendProbe();
    return;
  }
  armWatchdog();
}

void Watch::sendProbe() {
  fsv1::ListenRequest req;
  req.set_database(core_->db.name());
  fsv1::Target* t = req.mutable_add_target();
  t->set_target_id(nextProbeId_);
  nextProbeId_ = nextProbeId_ > (1 << 30) ? 1 : nextProbeId_ + 2;
  t->mutable_documents()->add_documents(core_->db.name() + "/documents");
  lastProbe_ = steadyNow();
  stream_->send(std::move(req));
  expectAnswer();
}

void Watch::streamNotLive() {
  notLive_ = true;
  std::vector<int> told;
  for (auto& [id, l] : listeners_)
    if (l->metadataChanges && !l->toldFromCache) told.push_back(id);
  // A callback may remove listeners, its own included: look each one up again.
  for (int id : told) tellMetadata(id, true);
}

void Watch::streamAnswers() {
  notLive_ = false;
  const bool wasStalled = std::exchange(stalled_, false);
  if (wasStalled) armWatchdog();
  // On the same stream, a target that stayed current and has nothing pending shows what the
  // database holds: everything it sent before this answer has arrived. After a new stream
  // opened, targets are current again at their next consistent point.
  std::vector<int> current;
  for (auto& [id, l] : listeners_)
    if (l->toldFromCache && l->targetId && l->current && !l->reset && l->pending.empty())
      current.push_back(id);
  for (int id : current) tellMetadata(id, false);
}

void Watch::tellMetadata(int listenerId, bool fromCache) {
  auto it = listeners_.find(listenerId);
  if (it == listeners_.end()) return;
  Listener& l = *it->second;
  if (!l.metadataChanges || l.toldFromCache == fromCache) return;
  l.toldFromCache = fromCache;
  if (!l.query) {
    DocumentSnapshot snap = l.view.empty() ? missingDocument(l.document) : l.view.front()->snapshot;
    snap.setMetadata(SnapshotMetadata{fromCache});
    DocumentListener callback = l.onDocument;
    if (callback) callback(snap);
    return;
  }
  QuerySnapshot snap;
  snap.metadata.fromCache = fromCache;
  snap.documents.reserve(static_cast<qsizetype>(l.view.size()));
  for (const auto& e : l.view) snap.documents.push_back(e->snapshot);
  QueryListener callback = l.onQuery;
  if (callback) callback(snap);
}

}  // namespace vantor::firestore::detail
