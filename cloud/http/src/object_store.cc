#include "vantor/cloud/object_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "vantor/cloud/private_files.h"

namespace vantor::cloud::files {

namespace fs = std::filesystem;

namespace {

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms and surrogates are refused.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n;
  }
  return true;
}

std::string ReadFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::system_error(EINVAL, std::generic_category(), "not a regular file");
  }
  std::string out;
  out.resize(static_cast<size_t>(st.st_size));
  size_t off = 0;
  while (off < out.size()) {
    ssize_t n = ::read(fd, out.data() + off, out.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(off);
  return out;
}

void WriteFileAtomic(const fs::path& tmp_dir, const fs::path& target, std::string_view bytes) {
  // The storage folder holds the tmp folder and every object's folder; each new one is private.
  try {
    MakePrivateFolders(tmp_dir.parent_path(), target.parent_path());
  } catch (const std::exception&) {
    throw std::runtime_error("storage: cannot make the object's folder");
  }
  std::random_device rd;
  const fs::path tmp = tmp_dir / ("w" + std::to_string(rd()) + std::to_string(rd()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(std::string("storage: cannot write: ") + std::strerror(errno));
  size_t off = 0;
  bool ok = true;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    off += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("storage: cannot write the object");
  }
}

std::string Md5Base64(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
  std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), md, len, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string Hex(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<std::string> NormalizeObjectName(std::string_view name) {
  if (name.empty() || name.size() > 1024 || !ValidUtf8(name)) return std::nullopt;
  if (name.front() == '/') return std::nullopt;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\' || c == '%') return std::nullopt;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view seg =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(name);
}

ObjectStore::ObjectStore(const fs::path& data_dir, std::shared_ptr<auth::KeyStore> keys, std::string bucket)
    : keys_(std::move(keys)), bucket_(std::move(bucket)), now_(SystemNow) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  const fs::path root = data_dir / "storage";
  for (const char* part : {"o", "m", "tmp"}) MakePrivateFolders(data_dir, root / part);
  objects_ = fs::canonical(root / "o");
  meta_ = fs::canonical(root / "m");
}

void ObjectStore::SetClock(std::function<int64_t()> now) { now_ = now ? std::move(now) : SystemNow; }
int64_t ObjectStore::Now() const { return now_(); }

void ObjectStore::SetPublicBase(std::string base_url) {
  std::lock_guard lock(mu_);
  base_url_ = std::move(base_url);
}

fs::path ObjectStore::ObjectPath(const std::string& name) const {
  fs::path p = objects_ / name;
  // The name is already clean; this guards against a folder swapped for a link on disk.
  fs::path real = fs::weakly_canonical(p);
  auto rel = real.lexically_relative(objects_);
  if (rel.empty() || *rel.begin() == "..")
    throw std::invalid_argument("storage: object path leaves the store");
  return p;
}

fs::path ObjectStore::MetaPath(const std::string& name) const {
  fs::path p = meta_ / name;
  fs::path real = fs::weakly_canonical(p);
  auto rel = real.lexically_relative(meta_);
  if (rel.empty() || *rel.begin() == "..")
    throw std::invalid_argument("storage: object path leaves the store");
  return p;
}

ObjectInfo ObjectStore::Put(std::string_view name, std::string_view bytes, std::string_view content_type) {
  auto clean = NormalizeObjectName(name);
  if (!clean) throw std::invalid_argument("storage: refused object name");
  ObjectInfo info;
  info.name = *clean;
  info.content_type = content_type.empty() ? "application/octet-stream" : std::string(content_type);
  info.size = bytes.size();
  info.generation = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  info.md5_base64 = Md5Base64(bytes);
  nlohmann::json meta = {{"contentType", info.content_type},
                         {"generation", info.generation},
                         {"size", info.size},
                         {"md5Hash", info.md5_base64}};
  std::lock_guard lock(mu_);
  const fs::path tmp = objects_.parent_path() / "tmp";
  WriteFileAtomic(tmp, ObjectPath(info.name), bytes);
  WriteFileAtomic(tmp, MetaPath(info.name), meta.dump());
  return info;
}

std::optional<ObjectInfo> ObjectStore::Stat(std::string_view name) const {
  auto clean = NormalizeObjectName(name);
  if (!clean) return std::nullopt;
  std::lock_guard lock(mu_);
  try {
    struct stat st {};
    if (::lstat(ObjectPath(*clean).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    ObjectInfo info;
    info.name = *clean;
    info.size = static_cast<uint64_t>(st.st_size);
    auto meta = nlohmann::json::parse(ReadFile(MetaPath(*clean)), nullptr, false);
    if (meta.is_object()) {
      info.content_type = meta.value("contentType", "application/octet-stream");
      info.generation = meta.value("generation", int64_t{0});
      info.md5_base64 = meta.value("md5Hash", "");
    }
    return info;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> ObjectStore::Read(std::string_view name, ObjectInfo* info) const {
  auto st = Stat(name);
  if (!st) return std::nullopt;
  std::lock_guard lock(mu_);
  try {
    std::string bytes = ReadFile(ObjectPath(st->name));
    if (info) *info = *st;
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool ObjectStore::Delete(std::string_view name) {
  auto clean = NormalizeObjectName(name);
  if (!clean) return false;
  std::lock_guard lock(mu_);
  try {
    struct stat st {};
    const fs::path p = ObjectPath(*clean);
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    bool removed = ::unlink(p.c_str()) == 0;
    ::unlink(MetaPath(*clean).c_str());
    return removed;
  } catch (const std::exception&) {
    return false;
  }
}

std::string ObjectStore::EncodeName(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string ObjectStore::LinkSignature(std::string_view name, int64_t expires) const {
  std::string msg = "v1\n" + bucket_ + "\n" + std::string(name) + "\n" + std::to_string(expires);
  return Hex(keys_->Hmac(msg));
}

std::string ObjectStore::SignedUrl(std::string_view name, std::chrono::seconds ttl) const {
  auto clean = NormalizeObjectName(name);
  if (!clean) throw std::invalid_argument("storage: refused object name");
  if (ttl.count() <= 0) throw std::invalid_argument("storage: a link needs a positive lifetime");
  const int64_t expires = Now() + ttl.count();
  std::string base;
  {
    std::lock_guard lock(mu_);
    base = base_url_;
  }
  return base + "/v0/b/" + EncodeName(bucket_) + "/o/" + EncodeName(*clean) +
         "?alt=media&expires=" + std::to_string(expires) + "&sig=" + LinkSignature(*clean, expires);
}

bool ObjectStore::VerifyLink(std::string_view name, int64_t expires, std::string_view sig_hex) const {
  if (expires <= Now()) return false;
  const std::string want = LinkSignature(name, expires);
  if (sig_hex.size() != want.size()) return false;
  return sodium_memcmp(want.data(), sig_hex.data(), want.size()) == 0;
}

}  // namespace vantor::cloud::files
