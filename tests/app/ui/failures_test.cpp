#include <gtest/gtest.h>

#include "core/functions/error_messages.h"
#include "core/functions/failures.h"
#include "ui/failures.h"
#include "vantor/backend/backend_error.h"
#include "vantor/firestore/firestore.h"

namespace vantor {
namespace {

std::exception_ptr translated(std::exception_ptr failure) { return asModuleFailure(failure); }

TEST(BackendFailures, BecomeTheModulesFailureKinds) {
  const struct {
    backend::BackendError error;
    const char* kind;
  } cases[] = {
      {{"firebase_auth", "user-disabled", "disabled"}, "authentication"},
      {{"firebase_auth", "network-request-failed", "offline"}, "authentication"},
      {{"cloud_functions", "already-exists", "taken"}, "functions"},
      {{"firebase_storage", "object-not-found", "gone"}, "library"},
      {{"cloud_firestore", "permission-denied", "no"}, "library"},
  };
  for (const auto& c : cases) {
    const std::exception_ptr failure = translated(std::make_exception_ptr(c.error));
    try {
      std::rethrow_exception(failure);
    } catch (const FunctionsClientError& e) {
      EXPECT_STREQ(c.kind, "functions") << c.error.what();
      EXPECT_EQ(e.code(), c.error.code());
    } catch (const AuthenticationError& e) {
      EXPECT_STREQ(c.kind, "authentication") << c.error.what();
      EXPECT_EQ(e.code(), c.error.code());
      EXPECT_EQ(e.message(), c.error.message());
    } catch (const BackendLibraryError& e) {
      EXPECT_STREQ(c.kind, "library") << c.error.what();
      EXPECT_EQ(e.code(), c.error.code());
    } catch (...) {
      ADD_FAILURE() << "not translated: " << c.error.what();
    }
  }
}

TEST(BackendFailures, KeepTheFunctionsDetailsAndPassOthersThrough) {
  const QVariantMap details{{"reason", "account_unavailable"}, {"attempts", 3}};
  try {
    std::rethrow_exception(translated(std::make_exception_ptr(
        backend::BackendError("cloud_functions", "failed-precondition", "", details))));
  } catch (const FunctionsClientError& e) {
    ASSERT_TRUE(e.details().has_value());
    EXPECT_EQ((*e.details())["reason"], "account_unavailable");
    EXPECT_EQ((*e.details())["attempts"], 3);
    EXPECT_FALSE(e.optionalMessage().has_value());  // an empty message counts as absent
  }
  try {
    std::rethrow_exception(translated(std::make_exception_ptr(PlainError("callable-internal: boom"))));
  } catch (const PlainError& e) {
    EXPECT_EQ(e.text(), "callable-internal: boom");
  }
}

TEST(BackendFailures, DatabaseFailuresAreReadByTheirCode) {
  const std::exception_ptr failure = translated(std::make_exception_ptr(firestore::FirestoreException(
      firestore::code::kPermissionDenied, "Missing or insufficient permissions.")));
  try {
    std::rethrow_exception(failure);
  } catch (const BackendLibraryError& e) {
    EXPECT_EQ(e.code(), "permission-denied");
  } catch (...) {
    ADD_FAILURE() << "not translated";
  }
  EXPECT_EQ(userFailureMessage(std::make_exception_ptr(
                firestore::FirestoreException(firestore::code::kUnavailable, "down"))),
            vantorErrorMessage(std::make_exception_ptr(BackendLibraryError("unavailable", "down"))));
}

}  // namespace
}  // namespace vantor
