// What the session tests share: a registered pharmacy on a device, the backend's own view of a
// session secret, and waiting for a failure.
#pragma once

#include <QString>

#include <exception>
#include <optional>

#include "core/functions/failures.h"
#include "test_cloud.h"

namespace vantor::testing {

// The answer a login or registration gives, rebuilt from what the registration returned.
Json sessionAnswer(const TestCloud::Pharmacy& pharmacy);

// Whether the backend accepts `secret` for the pharmacy on `deviceId` now. Asking spends the
// secret, so this ends what it checks.
bool backendAcceptsSecret(TestCloud& cloud, const TestCloud::Pharmacy& pharmacy, const QString& secret);

// Runs a task and gives its failure (empty when it succeeded).
std::exception_ptr failureOf(QCoro::Task<> task);

// The pharmacy the tests register.
TestCloud::PharmacySeed pharmacySeed();

}  // namespace vantor::testing
