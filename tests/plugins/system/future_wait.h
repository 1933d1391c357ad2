// Waiting for a plug-in's answer in a test: runs the event loop until the future finishes, and
// fails the test (rather than hang) when it does not within a generous bound.
#pragma once

#include <QFuture>
#include <QString>
#include <QTest>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

template <typename T>
bool waitFor(const QFuture<T>& future, int boundMs = 15000) {
  return QTest::qWaitFor([&future] { return future.isFinished(); }, boundMs);
}

// The exception the future ends with, rethrown and caught as E; fails the test otherwise.
template <typename E, typename T>
std::optional<E> failureOf(QFuture<T> future) {
  if (!waitFor(future)) {
    ADD_FAILURE() << "the future never finished";
    return std::nullopt;
  }
  try {
    (void)future.result();
  } catch (const E& error) {
    return error;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "unexpected exception: " << other.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "the future answered instead of failing";
  return std::nullopt;
}

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
