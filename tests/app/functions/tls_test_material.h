// A throw-away certificate for 127.0.0.1, made with the openssl tool when a test needs one, and
// a scope in which this process trusts it.
#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace vantor::testing {

struct TlsMaterial {
  QSslConfiguration server;  // certificate and private key for a QSslServer
  QSslCertificate certificate;
};

// Nothing, with the reason in `error`, when the certificate cannot be made.
std::optional<TlsMaterial> makeLoopbackTlsMaterial(QString* error);

// Adds the certificate to the process's trusted authorities for the scope's lifetime.
class TrustCertificate {
 public:
  explicit TrustCertificate(const QSslCertificate& certificate);
  ~TrustCertificate();
  TrustCertificate(const TrustCertificate&) = delete;
  TrustCertificate& operator=(const TrustCertificate&) = delete;

 private:
  QSslConfiguration saved_;
};

}  // namespace vantor::testing
