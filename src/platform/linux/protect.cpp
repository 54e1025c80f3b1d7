// Per-user data protection: AES-256-GCM under a random key of the user's own, kept in a 0600 file
// under $XDG_CONFIG_HOME/TavrinPlus/. A protected value is nonce (12 bytes), ciphertext, tag (16 bytes).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <memory>

#include "core/files.hpp"
#include "core/path.hpp"
#include "platform/linux/internal.hpp"
#include "platform/platform.hpp"

namespace tavrin::platform {

namespace {

// Protect seals a value and Unprotect opens it again, both under one key that loadKey reads from
// disk at each call. Only Protect lets loadKey create a missing key; Unprotect fails instead,
// since a new key could open no older value. The parts of a sealed value are found by offset
// alone, so these sizes belong to the stored format, and changing one makes existing values
// unreadable.
constexpr size_t keySize = 32;
constexpr size_t nonceSize = 12;
constexpr size_t tagSize = 16;

using Key = std::array<unsigned char, keySize>;

fs::path keyFile() { return linux_impl::configHome() / "TavrinPlus" / "protection.key"; }

// loadKey decides by the kind of this error whether to create a key, so the kind has to survive
// the wrapping.
core::Result<Key> readKey(const fs::path& file) {
  auto bytes = core::ReadFile(file);
  if (!bytes) return core::Fail(bytes.error().Wrap("protection key"));
  if (bytes->size() != keySize)
    return core::Failf("protection key {}: {} bytes instead of {}", core::Utf8FromPath(file), bytes->size(), keySize);
  Key key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // Wiped because the string's buffer would otherwise leave the key in freed memory.
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

// Writes a new random key under a temporary name and links it into place. Linking never replaces a
// file, so when two processes race, one key wins and both go on with it; nobody ever reads a key file
// that is still being written.
core::Result<void> createKey(const fs::path& file) {
  fs::path dir = file.parent_path();
  if (auto made = core::MakeDirs(dir.parent_path()); !made) return made;
  // Made apart from its parents to get mode 0700; a folder that already exists keeps its mode.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return core::Fail(core::ErrnoError("create", core::Utf8FromPath(dir), errno));

  Key key;
  if (RAND_bytes(key.data(), keySize) != 1) return core::Failf("protection key: no random bytes");
  // The temporary file sits beside the final one because a hard link cannot cross file systems.
  // mkostemp writes the real name into tmpl, which the later calls use.
  std::string tmpl = (dir / "protection.key.XXXXXX").string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return core::Fail(core::ErrnoError("create", tmpl, errno));
  // Holds the first failure: later steps are then skipped, but closing, wiping and unlinking still
  // run.
  core::Result<void> done;
  if (::fchmod(fd, 0600) != 0) done = core::Fail(core::ErrnoError("chmod", tmpl, errno));
  if (done && ::write(fd, key.data(), keySize) != static_cast<ssize_t>(keySize))
    done = core::Fail(core::ErrnoError("write", tmpl, errno ? errno : EIO));
  // Synced before linking, so that the final name does not appear ahead of the key's bytes on
  // disk.
  if (done && ::fsync(fd) != 0) done = core::Fail(core::ErrnoError("sync", tmpl, errno));
  ::close(fd);
  OPENSSL_cleanse(key.data(), keySize);
  // EEXIST counts as success: another process linked its key first, and ours goes away with the
  // temporary name.
  if (done && ::link(tmpl.c_str(), file.c_str()) != 0 && errno != EEXIST)
    done = core::Fail(core::ErrnoError("create", core::Utf8FromPath(file), errno));
  ::unlink(tmpl.c_str());
  return done;
}

// The user's key; created on first use when `create` is set.
core::Result<Key> loadKey(bool create) {
  fs::path file = keyFile();
  auto key = readKey(file);
  // Only a missing file leads to creation; an unreadable one is reported as it is.
  if (key || !create || !key.error().Is(core::ErrorKind::NotFound)) return key;
  if (auto made = createKey(file); !made) return core::Fail(made.error());
  // Read back from the file, because the key in place may be another process's.
  return readKey(file);
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

core::Result<std::string> Protect(std::string_view plain) {
  auto key = loadKey(true);
  if (!key) return core::Fail(key.error().Wrap("protect"));
  // GCM ciphertext is as long as its input: 5 bytes of text give 12 + 5 + 16 = 33, with the body
  // at offset 12 and the tag at 17.
  std::string out(nonceSize + plain.size() + tagSize, '\0');
  unsigned char* nonce = bytesOf(out);
  unsigned char* body = nonce + nonceSize;
  // Each value needs a fresh nonce, as GCM loses its protection when one repeats under the same
  // key.
  if (RAND_bytes(nonce, nonceSize) != 1) return core::Failf("protect: no random bytes");

  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  // The order matters: the tag can be fetched only after the final step.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), body, &len, bytesOf(plain), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, body + plain.size()) == 1;
  OPENSSL_cleanse(key->data(), keySize);
  if (!ok) return core::Failf("protect: encryption failed");
  return out;
}

core::Result<std::string> Unprotect(std::string_view sealed) {
  // Keeps the subtraction for bodySize from wrapping around. Exactly 28 bytes pass and stand for
  // an empty value.
  if (sealed.size() < nonceSize + tagSize) return core::Failf("unprotect: the value is too short to be protected");
  auto key = loadKey(false);
  if (!key) return core::Fail(key.error().Wrap("unprotect"));
  const unsigned char* nonce = bytesOf(sealed);
  size_t bodySize = sealed.size() - nonceSize - tagSize;
  std::string tag(sealed.substr(nonceSize + bodySize));
  std::string plain(bodySize, '\0');

  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  // The update step writes plaintext before anything is verified; only the final step checks the
  // tag, so plain may not be used until ok is known.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &len, nonce + nonceSize, static_cast<int>(bodySize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + len, &tail) == 1;
  OPENSSL_cleanse(key->data(), keySize);
  if (!ok) {
    // This text failed the tag check, so it is wiped rather than left in freed memory.
    OPENSSL_cleanse(plain.data(), plain.size());
    return core::Failf("unprotect: the value was protected under another key or is damaged");
  }
  return plain;
}

}  // namespace tavrin::platform
