// The crypto primitives on Linux: OpenSSL 3's EVP interfaces in libcrypto (none of its deprecated calls).
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>

#include "platform/crypto.h"

namespace KEM::platform {

namespace {
// The most handed to one EVP update, whose lengths are int.
constexpr size_t kMaxUpdate = size_t{1} << 30;
}  // namespace

void SecureWipe(void* data, size_t size) { OPENSSL_cleanse(data, size); }

bool Sha256(const void* data, size_t size, uint8_t out[kSha256Size]) {
  unsigned int written = 0;
  if (EVP_Digest(data, size, out, &written, EVP_sha256(), nullptr) == 1 && written == kSha256Size) return true;
  std::memset(out, 0, kSha256Size);
  return false;
}

// A keyed HMAC context: EVP_MAC_init with no key starts the next message from the key's prepared inner and
// outer digests. Freeing the context clears the provider's copy of the key.
struct HmacSha256::State {
  EVP_MAC* hmac = nullptr;
  EVP_MAC_CTX* keyed = nullptr;
  ~State() {
    EVP_MAC_CTX_free(keyed);
    EVP_MAC_free(hmac);
  }
};

HmacSha256::HmacSha256(const void* key, size_t keySize) {
  // An empty key is the one zero byte's (HMAC pads a short key with zeros), and nothing of the system's
  // sees a null key, which EVP_MAC_init reads as "keep the key".
  static const unsigned char kEmptyKey = 0;
  if (keySize == 0) {
    key = &kEmptyKey;
    keySize = 1;
  }
  auto state = std::make_unique<State>();
  state->hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!state->hmac) return;
  state->keyed = EVP_MAC_CTX_new(state->hmac);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (state->keyed && EVP_MAC_init(state->keyed, static_cast<const unsigned char*>(key), keySize, params) == 1) {
    mState = std::move(state);
  }
}

HmacSha256::~HmacSha256() = default;

bool HmacSha256::Compute(std::initializer_list<std::string_view> parts, uint8_t out[kSha256Size]) {
  // Started afresh for every message, so a message that failed half-way leaves nothing behind.
  bool ok = mState && EVP_MAC_init(mState->keyed, nullptr, 0, nullptr) == 1;
  for (const std::string_view part : parts) {
    ok = ok && EVP_MAC_update(mState->keyed, reinterpret_cast<const unsigned char*>(part.data()), part.size()) == 1;
  }
  size_t written = 0;
  ok = ok && EVP_MAC_final(mState->keyed, out, &written, kSha256Size) == 1 && written == kSha256Size;
  if (!ok) std::memset(out, 0, kSha256Size);
  return ok;
}

// A cipher context keyed once; each Apply sets a new initial counter block on it, which keeps the key
// schedule and restarts the keystream. Freeing the context clears the key schedule.
struct Aes256Ctr::State {
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  ~State() { EVP_CIPHER_CTX_free(cipher); }
};

Aes256Ctr::Aes256Ctr(const uint8_t key[kAes256KeySize]) {
  auto state = std::make_unique<State>();
  if (state->cipher && EVP_EncryptInit_ex2(state->cipher, EVP_aes_256_ctr(), key, nullptr, nullptr) == 1) {
    mState = std::move(state);
  }
}

Aes256Ctr::~Aes256Ctr() = default;

bool Aes256Ctr::Apply(const uint8_t counter[kAesBlockSize], const uint8_t* in, uint8_t* out, size_t size) {
  bool ok = mState && EVP_EncryptInit_ex2(mState->cipher, nullptr, nullptr, counter, nullptr) == 1;
  for (size_t done = 0; ok && done < size;) {
    const int chunk = static_cast<int>(std::min(size - done, kMaxUpdate));
    int written = 0;
    ok = EVP_EncryptUpdate(mState->cipher, out + done, &written, in + done, chunk) == 1 && written == chunk;
    done += static_cast<size_t>(chunk);
  }
  if (!ok && size > 0) std::memset(out, 0, size);
  return ok;
}

}  // namespace KEM::platform
