// File storage of the local cloud: objects under <data_dir>/storage, named as Cloud Storage
// for Firebase names them ("pharmacies/<uid>/image.jpg"). Uploads come only from the server's
// own code (its functions); clients read through short-lived signed links or, for their own
// pharmacy folder, with their ID token, and delete only their own pharmacy objects.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vantor/cloud/tokens.h"

namespace vantor::cloud::files {

struct ObjectInfo {
  std::string name;  // the object's path
  std::string content_type;
  uint64_t size = 0;
  int64_t generation = 0;  // microseconds since the epoch of the last write
  std::string md5_base64;
};

// A validated object name, or nullopt. Refused: empty names, names over 1024 bytes or not
// UTF-8, a leading "/", empty segments, "." or ".." segments, backslashes, control characters
// and "%" (a name that still holds an escape after the one decoding step is refused rather
// than decoded again).
std::optional<std::string> NormalizeObjectName(std::string_view name);

class ObjectStore {
 public:
  // Objects live in <data_dir>/storage/o, their metadata in <data_dir>/storage/m.
  ObjectStore(const std::filesystem::path& data_dir, std::shared_ptr<auth::KeyStore> keys,
              std::string bucket);

  // Writes the object whole (a crash leaves the old one or the new one, never half). Throws
  // std::invalid_argument for a refused name, std::runtime_error when the disk write fails.
  ObjectInfo Put(std::string_view name, std::string_view bytes, std::string_view content_type);
  std::optional<ObjectInfo> Stat(std::string_view name) const;
  // The bytes, or nullopt when there is no such object (or the name is refused).
  std::optional<std::string> Read(std::string_view name, ObjectInfo* info = nullptr) const;
  // True when an object was removed.
  bool Delete(std::string_view name);

  // An absolute link that downloads the object until now + ttl without a token:
  // <base>/v0/b/<bucket>/o/<encoded name>?alt=media&expires=<unix seconds>&sig=<hex HMAC>.
  // The base is set by the HTTP server when it starts. Throws std::invalid_argument for a
  // refused name or a ttl that is not positive.
  std::string SignedUrl(std::string_view name, std::chrono::seconds ttl) const;
  // Checks a link's expiry and signature in constant time.
  bool VerifyLink(std::string_view name, int64_t expires, std::string_view sig_hex) const;

  void SetPublicBase(std::string base_url);  // "http://127.0.0.1:47081"
  const std::string& bucket() const { return bucket_; }
  // Seconds since the epoch; tests move it.
  void SetClock(std::function<int64_t()> now);

  // Percent-encodes a name for a URL path segment (every "/" becomes %2F).
  static std::string EncodeName(std::string_view name);

 private:
  std::string LinkSignature(std::string_view name, int64_t expires) const;
  std::filesystem::path ObjectPath(const std::string& name) const;
  std::filesystem::path MetaPath(const std::string& name) const;
  int64_t Now() const;

  std::filesystem::path objects_;
  std::filesystem::path meta_;
  std::shared_ptr<auth::KeyStore> keys_;
  std::string bucket_;
  std::string base_url_;
  std::function<int64_t()> now_;
  mutable std::mutex mu_;
};

}  // namespace vantor::cloud::files
