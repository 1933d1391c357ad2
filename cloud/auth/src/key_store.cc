// The signing key on disk: one PEM file, created exclusively with mode 0600 at first start.
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "vantor/cloud/tokens.h"

namespace vantor::cloud::auth {

struct KeyStore::Pkey {
  EVP_PKEY* key = nullptr;
  ~Pkey() { EVP_PKEY_free(key); }
};

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("signing key: " + what); }

std::string ReadWhole(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(std::string("read failed: ") + std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (1u << 20)) Fail("key file is too large");
  }
  return out;
}

void WriteWhole(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(std::string("write failed: ") + std::strerror(errno));
    }
    off += static_cast<size_t>(n);
  }
}

std::string PemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) Fail("out of memory");
  if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    BIO_free(bio);
    Fail("cannot encode the key");
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  return pem;
}

EVP_PKEY* ParsePem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) Fail("out of memory");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) Fail("the key file does not hold a private key");
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) < 2048) {
    EVP_PKEY_free(key);
    Fail("the key file does not hold an RSA key of at least 2048 bits");
  }
  return key;
}

std::string PublicDer(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  if (len <= 0) Fail("cannot encode the public key");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::string PrivateDer(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int len = i2d_PrivateKey(key, &der);
  if (len <= 0) Fail("cannot encode the private key");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_cleanse(der, static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

std::string HmacRaw(const std::string& key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

KeyStore::~KeyStore() { sodium_memzero(hmac_key_.data(), hmac_key_.size()); }

std::shared_ptr<KeyStore> KeyStore::LoadOrCreate(const std::filesystem::path& data_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  const fs::path dir = data_dir / "keys";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot make " + dir.string());
  struct stat dst {};
  if (::lstat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) Fail(dir.string() + " is not a folder");
  if (dst.st_uid != ::geteuid()) Fail(dir.string() + " belongs to another user");
  if ((dst.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);

  std::shared_ptr<KeyStore> store(new KeyStore);
  store->pkey_ = std::make_unique<Pkey>();
  store->path_ = dir / "signing_key.pem";
  const char* path = store->path_.c_str();

  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      Fail(store->path_.string() + " is not a regular file");
    }
    if (st.st_uid != ::geteuid()) {
      ::close(fd);
      Fail(store->path_.string() + " belongs to another user");
    }
    // Someone widened the mode: narrow it again before using the key.
    if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) {
      ::close(fd);
      Fail("cannot restore mode 0600 on " + store->path_.string());
    }
    std::string pem = ReadWhole(fd);
    ::close(fd);
    store->pkey_->key = ParsePem(pem);
    sodium_memzero(pem.data(), pem.size());
  } else if (errno == ENOENT) {
    // A folder whose key was made before must not quietly get a new one: every token and every
    // stored link the old key signed would be refused from then on.
    if (fs::exists(data_dir / "signing_key.initialized", ec))
      Fail(store->path_.string() +
           " is missing, but this data folder had a signing key: restore the file from a backup (a new key "
           "would void every sign-in and every stored image link), or start with a new data folder");
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) Fail("cannot generate an RSA key");
    store->pkey_->key = key;
    std::string pem = PemOf(key);
    // Written beside and renamed, so that a crash never leaves a half key in place.
    const fs::path tmp = dir / ("signing_key.pem.tmp" + std::to_string(::getpid()));
    int wfd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (wfd < 0) Fail("cannot create " + tmp.string() + ": " + std::strerror(errno));
    ::fchmod(wfd, 0600);  // whatever the umask
    WriteWhole(wfd, pem);
    sodium_memzero(pem.data(), pem.size());
    if (::fsync(wfd) != 0) {
      ::close(wfd);
      ::unlink(tmp.c_str());
      Fail("fsync failed");
    }
    ::close(wfd);
    // link() fails when another process made the key meanwhile: then use that one.
    if (::link(tmp.c_str(), path) != 0) {
      ::unlink(tmp.c_str());
      if (errno != EEXIST) Fail(std::string("cannot store the key: ") + std::strerror(errno));
      return LoadOrCreate(data_dir);
    }
    ::unlink(tmp.c_str());
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  } else {
    Fail("cannot open " + store->path_.string() + ": " + std::strerror(errno));
  }

  // From now on, the key's loss is noticed.
  if (!fs::exists(data_dir / "signing_key.initialized", ec)) {
    int mfd = ::open((data_dir / "signing_key.initialized").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (mfd >= 0) ::close(mfd);
  }

  unsigned char digest[SHA256_DIGEST_LENGTH];
  std::string pub = PublicDer(store->pkey_->key);
  SHA256(reinterpret_cast<const unsigned char*>(pub.data()), pub.size(), digest);
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    store->key_id_ += hex[digest[i] >> 4];
    store->key_id_ += hex[digest[i] & 15];
  }
  std::string priv = PrivateDer(store->pkey_->key);
  store->hmac_key_ = HmacRaw(priv, "vantor-cloud storage links v1");
  sodium_memzero(priv.data(), priv.size());
  return store;
}

std::string KeyStore::SignRs256(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) throw std::runtime_error("out of memory");
  std::string sig;
  size_t len = 0;
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey_->key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("signing failed");
  return sig;
}

bool KeyStore::VerifyRs256(std::string_view data, std::string_view signature) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey_->key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

std::string KeyStore::Hmac(std::string_view data) const { return HmacRaw(hmac_key_, data); }

}  // namespace vantor::cloud::auth
