// Shared pieces of the transport tests: both transports behind one switch, an identity token
// source that the test controls, and expectations on a call's outcome.
#pragma once

#include <sstream>

#include <QString>

#include <exception>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/functions/failures.h"
#include "core/functions/function_transport.h"
#include "core/functions/identity_token.h"
#include "qstring_printer.h"
#include "task_runner.h"

namespace vantor::testing {

// Lets one test body run against either transport and judge the result in one place. A test picks
// a Transport, passes it with settings to callThrough, runs the returned task and hands its
// outcome to expectOutcome together with an Expected. The two transports report the same event
// through different exception types, so a test often chooses its Expected by transport.
// FakeTokenSource supplies the identity token or a failure in its place, once the test has
// installed it.
enum class Transport { Screens, DataService };

// The words also end up in test names, so they must stay free of spaces and punctuation.
inline std::ostream& operator<<(std::ostream& out, Transport transport) {
  return out << (transport == Transport::Screens ? "Screens" : "DataService");
}

// Both transports, named after themselves in the test names.
inline auto bothTransports() { return ::testing::Values(Transport::Screens, Transport::DataService); }
inline std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
  std::ostringstream name;
  name << info.param;
  return name.str();
}

// The settings go in explicitly, so a test can set its own URL and limits without touching the
// process-wide ones.
inline QCoro::Task<Json> callThrough(Transport transport, QString name, Json data,
                                     FunctionTransportSettings settings) {
  if (transport == Transport::Screens) {
    return _callVantorFunctionOverHttps(std::move(name), std::move(data), std::move(settings));
  }
  return callCallableOverHttps(std::move(name), std::move(data), std::move(settings));
}

// Limits short enough that no test waits long, long enough that nothing times out by accident.
inline FunctionTransportSettings quickSettings(const QString& baseUrl) {
  FunctionTransportSettings settings;
  settings.baseUrl = baseUrl;
  settings.openLimit = std::chrono::seconds(3);
  settings.responseHeadLimit = std::chrono::seconds(3);
  settings.bodyLimit = std::chrono::seconds(3);
  return settings;
}

class FakeTokenSource : public IdentityTokenSource {
 public:
  std::optional<QString> token;
  // When set, it takes precedence over the token.
  std::exception_ptr failure;
  // Counts each time the token is asked for, including the times that end in the failure.
  int requests = 0;

  // The co_return makes this a coroutine even on the failing path, so the rethrown exception is
  // stored in the task and surfaces when the caller awaits it.
  QCoro::Task<std::optional<QString>> currentIdToken() override {
    ++requests;
    if (failure) std::rethrow_exception(failure);
    co_return token;
  }
};

// What a call should end in.
struct Expected {
  enum class Kind { Result, Vantor, Plain, ClientError };
  Kind kind = Kind::Result;
  QString code;                 // Vantor
  QString text;                 // Vantor: its message; Plain: its text
  Json result;                  // Result
  std::optional<Json> details;  // Vantor: the details it carries (none: absent)

  static Expected resultOf(Json value) { return {Kind::Result, {}, {}, std::move(value), {}}; }
  // Leaving out details means that the exception must carry none, which is not the same as
  // carrying a JSON null.
  static Expected vantor(const char* code, const QString& text, std::optional<Json> details = std::nullopt) {
    return {Kind::Vantor, QString::fromLatin1(code), text, {}, std::move(details)};
  }
  static Expected plain(const QString& text) { return {Kind::Plain, {}, text, {}, {}}; }
  static Expected clientError() { return {Kind::ClientError, {}, {}, {}, {}}; }
};

// Needs a non-null failure, since rethrowing a null one is undefined. The text is copied into a
// string before the exception can go away.
inline std::string describeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const VantorClientException& e) {
    return "VantorClientException " + e.code().toStdString() + ": " + e.message().toStdString();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "a failure that is no std::exception";
  }
}

// The ASSERT macros leave only this function, not the test that called it, so the caller's later
// checks still run after a mismatch. The finished flag comes first because failure and value mean
// nothing for a call that never ended.
inline void expectOutcome(const TaskOutcome<Json>& outcome, const Expected& expected) {
  ASSERT_TRUE(outcome.finished) << "the call never ended";
  switch (expected.kind) {
    case Expected::Kind::Result:
      // The description is built only if the assertion fails, that is, only when there is a
      // failure to rethrow.
      ASSERT_FALSE(outcome.failure) << "failed: " << describeFailure(outcome.failure);
      ASSERT_TRUE(outcome.value.has_value());
      // Compare the JSON text so that the key order counts too.
      EXPECT_EQ(outcome.value->dump(), expected.result.dump());
      return;
    case Expected::Kind::Vantor:
      ASSERT_TRUE(outcome.failure) << "succeeded with " << outcome.value->dump();
      try {
        std::rethrow_exception(outcome.failure);
      } catch (const VantorClientException& e) {
        EXPECT_EQ(e.code(), expected.code);
        EXPECT_EQ(e.message(), expected.text);
        // Presence is compared separately, because the comparison of contents below is skipped
        // when either side has no details.
        EXPECT_EQ(e.details().has_value(), expected.details.has_value());
        if (e.details() && expected.details) {
          EXPECT_EQ(e.details()->dump(), expected.details->dump());
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << "expected a VantorClientException, got: " << e.what();
      }
      return;
    case Expected::Kind::Plain:
      ASSERT_TRUE(outcome.failure) << "succeeded with " << outcome.value->dump();
      try {
        // A VantorClientException has its own clause so that the report can name its code; mixing
        // up the two transports' failures then shows at once.
        std::rethrow_exception(outcome.failure);
      } catch (const PlainError& e) {
        EXPECT_EQ(e.text(), expected.text);
      } catch (const VantorClientException& e) {
        ADD_FAILURE() << "expected a plain error, got VantorClientException " << e.code().toStdString();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "expected a plain error, got: " << e.what();
      }
      return;
    case Expected::Kind::ClientError:
      ASSERT_TRUE(outcome.failure) << "succeeded with " << outcome.value->dump();
      try {
        std::rethrow_exception(outcome.failure);
      } catch (const HttpsClientError&) {
      } catch (const VantorClientException& e) {
        ADD_FAILURE() << "expected an HTTPS client failure, got VantorClientException "
                      << e.code().toStdString();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "expected an HTTPS client failure, got: " << e.what();
      }
      return;
  }
}

}  // namespace vantor::testing
