/*
 * Makes a self-signed certificate by running the openssl tool in a temporary folder, then loads
 * the key and certificate into Qt's TLS types. The files vanish with the folder when the function
 * returns, so both are read into memory first. A separate scope object puts a certificate into the
 * process-wide default TLS configuration and restores the earlier one when it ends.
 */
#include "tls_test_material.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QTemporaryDir>

namespace vantor::testing {

std::optional<TlsMaterial> makeLoopbackTlsMaterial(QString* error) {
  QTemporaryDir dir;
  if (!dir.isValid()) {
    *error = QStringLiteral("no temporary folder");
    return std::nullopt;
  }
  const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
  const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
  QProcess openssl;
  // -nodes leaves the key unencrypted, so QSslKey can load it without a passphrase. The
  // subjectAltName entry lets a client that connects by address match the certificate to
  // 127.0.0.1.
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                 QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                 QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath});
  // waitForFinished also returns false when the tool could not be started, so a machine without
  // openssl ends here too.
  if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
    *error = QStringLiteral("openssl could not make a certificate: ") +
             QString::fromLocal8Bit(openssl.readAllStandardError()) + openssl.errorString();
    return std::nullopt;
  }
  QFile keyFile(keyPath);
  QFile certFile(certPath);
  if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read the certificate files");
    return std::nullopt;
  }
  const QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
  const QSslCertificate certificate(certFile.readAll(), QSsl::Pem);
  if (key.isNull() || certificate.isNull()) {
    *error = QStringLiteral("the certificate files do not parse");
    return std::nullopt;
  }
  TlsMaterial material;
  material.certificate = certificate;
  material.server = QSslConfiguration::defaultConfiguration();
  material.server.setLocalCertificate(certificate);
  material.server.setPrivateKey(key);
  // The server does not ask its clients for a certificate.
  material.server.setPeerVerifyMode(QSslSocket::VerifyNone);
  return material;
}

// The previous default is saved before the change. Nested scopes must end in reverse order, or an
// outer one's certificate would come back after it ended.
TrustCertificate::TrustCertificate(const QSslCertificate& certificate)
    : saved_(QSslConfiguration::defaultConfiguration()) {
  QSslConfiguration trusting = saved_;
  trusting.addCaCertificate(certificate);
  QSslConfiguration::setDefaultConfiguration(trusting);
}

TrustCertificate::~TrustCertificate() { QSslConfiguration::setDefaultConfiguration(saved_); }

}  // namespace vantor::testing
