#include "scripted_database.h"

#include <QCoreApplication>
#include <QPromise>

namespace vantor::testing {

using firestore::FirestoreException;

namespace {

template <typename T>
QFuture<T> failedFuture(const QString& code) {
  QPromise<T> promise;
  promise.start();
  promise.setException(std::make_exception_ptr(FirestoreException(code, QStringLiteral("scripted failure"))));
  promise.finish();
  return promise.future();
}

// Errors reach listeners later on the UI thread, as the real client delivers them.
void later(std::function<void()> task) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

}  // namespace

void ScriptedDatabase::failDocumentReads(int count, const QString& code) {
  failingReads_ = count;
  readFailure_ = code;
}

void ScriptedDatabase::failCommits(int count, const QString& code) {
  failingCommits_ = count;
  commitFailure_ = code;
}

void ScriptedDatabase::refuseNextDocumentStreams(int count, const QString& code) {
  refusedStreams_ = count;
  streamRefusal_ = code;
}

QFuture<firestore::DocumentSnapshot> ScriptedDatabase::get(const firestore::DocumentReference& ref) {
  ++documentReads_;
  if (failingReads_ > 0) {
    --failingReads_;
    return failedFuture<firestore::DocumentSnapshot>(readFailure_);
  }
  return inner().get(ref);
}

QFuture<void> ScriptedDatabase::commit(const firestore::WriteBatch& batch) {
  if (failingCommits_ > 0) {
    --failingCommits_;
    return failedFuture<void>(commitFailure_);
  }
  committedBatchSizes_.push_back(batch.size());
  return inner().commit(batch);
}

firestore::ListenerRegistration ScriptedDatabase::listen(const firestore::DocumentReference& ref,
                                                         firestore::DocumentListener onSnapshot,
                                                         firestore::ErrorListener onError) {
  ++documentStreamsOpened_;
  auto stream = std::make_shared<Stream>();
  stream->path = ref.path();
  stream->onError = std::move(onError);
  streams_.push_back(stream);
  if (refusedStreams_ > 0) {
    --refusedStreams_;
    later([stream, code = streamRefusal_] {
      if (!stream->open) return;
      stream->open = false;
      if (stream->onError) stream->onError(FirestoreException(code, QStringLiteral("scripted refusal")));
    });
  } else {
    stream->real = inner().listen(ref, std::move(onSnapshot), [stream](const FirestoreException& failure) {
      stream->open = false;
      if (stream->onError) stream->onError(failure);
    });
  }
  return firestore::ListenerRegistration([stream] {
    stream->open = false;
    stream->real.remove();
  });
}

void ScriptedDatabase::refuseDocumentStreams(const QString& path, const QString& code) {
  for (const auto& stream : streams_) {
    if (stream->path != path || !stream->open) continue;
    stream->real.remove();
    later([stream, code] {
      if (!stream->open) return;
      stream->open = false;
      if (stream->onError) stream->onError(FirestoreException(code, QStringLiteral("scripted refusal")));
    });
  }
}

}  // namespace vantor::testing
