// Failures of the plug-ins (authentication, document database, storage, the functions client)
// turned into the module's own failure kinds, so that the tests on failures and the messages
// that screens show treat them all alike.
#pragma once

#include <QString>
#include <exception>

namespace vantor {

// Inside a catch block: rethrows the failure in flight as one of the module's failure kinds (a
// backend plug-in's failure becomes AuthenticationError, FunctionsClientError or
// BackendLibraryError with the same code and message); any other failure goes on unchanged.
[[noreturn]] void rethrowAsModuleFailure();

// The same for a held failure.
std::exception_ptr asModuleFailure(std::exception_ptr failure);

// The Arabic message a screen shows for any failure (`vantorErrorMessage` of its module kind).
QString userFailureMessage(std::exception_ptr failure);

}  // namespace vantor
