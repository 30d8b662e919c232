// The crypto primitives on macOS: CommonCrypto, in libSystem (CC_SHA256, CCHmac, CCCryptor). AES runs in
// ECB under the counter-mode loop of ctr_mode.h; why not CommonCrypto's own counter mode, below.
#define __STDC_WANT_LIB_EXT1__ 1  // memset_s
#include <CommonCrypto/CommonCryptor.h>
#include <CommonCrypto/CommonDigest.h>
#include <CommonCrypto/CommonHMAC.h>
#include <string.h>

#include <algorithm>

#include "platform/crypto.h"
#include "platform/ctr_mode.h"

namespace KEM::platform {

namespace {
// The most handed to one CC_SHA256_Update, whose lengths are 32-bit CC_LONG.
constexpr size_t kMaxChunk = size_t{1} << 30;

// The block cipher of the counter-mode loop: whole blocks through the ECB cryptor, which keeps no state
// between calls (no chaining, no padding).
bool EncryptBlocks(void* cryptor, const uint8_t* in, uint8_t* out, size_t size) {
  size_t moved = 0;
  return CCCryptorUpdate(static_cast<CCCryptorRef>(cryptor), in, size, out, size, &moved) == kCCSuccess &&
         moved == size;
}
}  // namespace

void SecureWipe(void* data, size_t size) {
  if (size > 0) memset_s(data, size, 0, size);  // unlike memset, never left out as a dead store
}

bool Sha256(const void* data, size_t size, uint8_t out[kSha256Size]) {
  CC_SHA256_CTX context;
  bool ok = CC_SHA256_Init(&context) == 1;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t done = 0; ok && done < size;) {
    const size_t chunk = std::min(size - done, kMaxChunk);
    ok = CC_SHA256_Update(&context, bytes + done, static_cast<CC_LONG>(chunk)) == 1;
    done += chunk;
  }
  ok = CC_SHA256_Final(out, &context) == 1 && ok;
  if (!ok) memset(out, 0, kSha256Size);
  return ok;
}

// The key's prepared context: CCHmacInit does the key's inner and outer hashing once, and each message
// starts from a copy (the context is a plain array of words).
struct HmacSha256::State {
  CCHmacContext prepared;
  ~State() { SecureWipe(&prepared, sizeof prepared); }
};

HmacSha256::HmacSha256(const void* key, size_t keySize) {
  // An empty key is the one zero byte's (HMAC pads a short key with zeros); CommonCrypto never sees an
  // empty one.
  static const uint8_t kEmptyKey = 0;
  if (keySize == 0) {
    key = &kEmptyKey;
    keySize = 1;
  }
  auto state = std::make_unique<State>();
  CCHmacInit(&state->prepared, kCCHmacAlgSHA256, key, keySize);
  mState = std::move(state);
}

HmacSha256::~HmacSha256() = default;

bool HmacSha256::Compute(std::initializer_list<std::string_view> parts, uint8_t out[kSha256Size]) {
  if (!mState) {
    memset(out, 0, kSha256Size);
    return false;
  }
  CCHmacContext context = mState->prepared;
  for (const std::string_view part : parts) CCHmacUpdate(&context, part.data(), part.size());
  CCHmacFinal(&context, out);
  SecureWipe(&context, sizeof context);
  return true;
}

// CommonCrypto has a counter mode (CCCryptorCreateWithMode with kCCModeCTR), but its documentation does not
// say how wide the counter it increments is, and starting each message's counter block on one cryptor
// takes CCCryptorReset, whose effect in counter mode on our oldest system we cannot see from here (nothing
// Apple runs on our machines). An ECB cryptor under our loop leaves neither question, and the loop is the
// one the Windows branch runs under Wine and the tests hold to the vectors on every system.
// The key schedule lives in the cryptor, CommonCrypto's own memory, until CCCryptorRelease.
struct Aes256Ctr::State {
  CCCryptorRef cryptor = nullptr;
  ~State() {
    if (cryptor) CCCryptorRelease(cryptor);
  }
};

Aes256Ctr::Aes256Ctr(const uint8_t key[kAes256KeySize]) {
  auto state = std::make_unique<State>();
  if (CCCryptorCreate(kCCEncrypt, kCCAlgorithmAES, kCCOptionECBMode, key, kCCKeySizeAES256, nullptr, &state->cryptor) ==
          kCCSuccess &&
      state->cryptor) {
    mState = std::move(state);
  }
}

Aes256Ctr::~Aes256Ctr() = default;

bool Aes256Ctr::Apply(const uint8_t counter[kAesBlockSize], const uint8_t* in, uint8_t* out, size_t size) {
  if (mState) return CtrOverEcb(EncryptBlocks, mState->cryptor, counter, in, out, size);
  if (size > 0) memset(out, 0, size);
  return false;
}

}  // namespace KEM::platform
