// The crypto primitives on Windows: BCrypt's SHA-256 (plain and keyed) and AES providers. BCrypt has no
// counter mode, so AES runs in ECB under the counter-mode loop of ctr_mode.h.
// clang-format off
#include <windows.h>  // first: bcrypt.h is written against its types
#include <bcrypt.h>
// clang-format on

#include <cstring>
#include <limits>
#include <vector>

#include "platform/crypto.h"
#include "platform/ctr_mode.h"

namespace KEM::platform {

namespace {
// The most handed to one BCrypt call, whose lengths are ULONG.
constexpr size_t kMaxChunk = size_t{1} << 30;

BCRYPT_ALG_HANDLE OpenProvider(LPCWSTR algorithm, ULONG flags) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags))) return nullptr;
  return handle;
}

// Each provider is opened on first use (never while the module loads) and kept for the life of the
// process; algorithm handles may be shared by threads. Null when the system refused it.
BCRYPT_ALG_HANDLE Sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_SHA256_ALGORITHM, 0);
  return provider;
}

BCRYPT_ALG_HANDLE HmacSha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = OpenProvider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return provider;
}

// AES in ECB chaining, set on the handle before anything else sees it.
BCRYPT_ALG_HANDLE AesEcbProvider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = OpenProvider(BCRYPT_AES_ALGORITHM, 0);
    static const wchar_t kEcb[] = BCRYPT_CHAIN_MODE_ECB;
    if (handle &&
        !BCRYPT_SUCCESS(::BCryptSetProperty(handle, BCRYPT_CHAINING_MODE,
                                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kEcb)), sizeof kEcb, 0))) {
      ::BCryptCloseAlgorithmProvider(handle, 0);
      handle = nullptr;
    }
    return handle;
  }();
  return provider;
}

// The size of the object (hash or key) the provider keeps its state in; 0 when the system does not say.
ULONG ObjectLength(BCRYPT_ALG_HANDLE provider) {
  DWORD length = 0;
  ULONG got = 0;
  if (!BCRYPT_SUCCESS(::BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                          sizeof length, &got, 0)) ||
      got != sizeof length) {
    return 0;
  }
  return length;
}

bool HashParts(BCRYPT_HASH_HANDLE hash, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    while (!part.empty()) {
      const ULONG chunk = static_cast<ULONG>(part.size() < kMaxChunk ? part.size() : kMaxChunk);
      if (!BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(part.data())), chunk, 0))) {
        return false;
      }
      part.remove_prefix(chunk);
    }
  }
  return true;
}

// The block cipher of the counter-mode loop: whole blocks through the ECB key.
bool EncryptBlocks(void* key, const uint8_t* in, uint8_t* out, size_t size) {
  ULONG written = 0;
  const ULONG length = static_cast<ULONG>(size);  // at most one batch of the loop
  return BCRYPT_SUCCESS(::BCryptEncrypt(static_cast<BCRYPT_KEY_HANDLE>(key), const_cast<PUCHAR>(in), length, nullptr,
                                        nullptr, 0, out, length, &written, 0)) &&
         written == length;
}
}  // namespace

void SecureWipe(void* data, size_t size) { ::SecureZeroMemory(data, size); }

bool Sha256(const void* data, size_t size, uint8_t out[kSha256Size]) {
  const BCRYPT_ALG_HANDLE provider = Sha256Provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = provider && BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0));
  ok = ok && HashParts(hash, {std::string_view(static_cast<const char*>(data), size)}) &&
       BCRYPT_SUCCESS(::BCryptFinishHash(hash, out, kSha256Size, 0));
  if (hash) ::BCryptDestroyHash(hash);
  if (!ok) std::memset(out, 0, kSha256Size);
  return ok;
}

// A reusable keyed hash: each BCryptFinishHash leaves it keyed and ready for the next message. Its object
// (which holds the key's state) is ours, so that it is wiped when the object goes.
struct HmacSha256::State {
  std::vector<UCHAR> object;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) ::BCryptDestroyHash(hash);
    SecureWipe(object.data(), object.size());
  }
};

HmacSha256::HmacSha256(const void* key, size_t keySize) {
  // An empty key is the one zero byte's (HMAC pads a short key with zeros); BCrypt never sees an empty one.
  static const UCHAR kEmptyKey = 0;
  if (keySize == 0) {
    key = &kEmptyKey;
    keySize = 1;
  }
  const BCRYPT_ALG_HANDLE provider = HmacSha256Provider();
  const ULONG objectLength = provider ? ObjectLength(provider) : 0;
  if (objectLength == 0 || keySize > std::numeric_limits<ULONG>::max()) return;
  auto state = std::make_unique<State>();
  state->object.resize(objectLength);
  if (BCRYPT_SUCCESS(::BCryptCreateHash(provider, &state->hash, state->object.data(), objectLength,
                                        static_cast<PUCHAR>(const_cast<void*>(key)), static_cast<ULONG>(keySize),
                                        BCRYPT_HASH_REUSABLE_FLAG))) {
    mState = std::move(state);
  }
}

HmacSha256::~HmacSha256() = default;

bool HmacSha256::Compute(std::initializer_list<std::string_view> parts, uint8_t out[kSha256Size]) {
  bool ok = mState && HashParts(mState->hash, parts);
  // Finished even after a part failed: finishing is what readies the hash for the next message.
  ok = mState && BCRYPT_SUCCESS(::BCryptFinishHash(mState->hash, out, kSha256Size, 0)) && ok;
  if (!ok) std::memset(out, 0, kSha256Size);
  return ok;
}

// The ECB key; its object (the key schedule) is ours, so that it is wiped when the object goes.
struct Aes256Ctr::State {
  std::vector<UCHAR> object;
  BCRYPT_KEY_HANDLE key = nullptr;
  ~State() {
    if (key) ::BCryptDestroyKey(key);
    SecureWipe(object.data(), object.size());
  }
};

Aes256Ctr::Aes256Ctr(const uint8_t key[kAes256KeySize]) {
  const BCRYPT_ALG_HANDLE provider = AesEcbProvider();
  const ULONG objectLength = provider ? ObjectLength(provider) : 0;
  if (objectLength == 0) return;
  auto state = std::make_unique<State>();
  state->object.resize(objectLength);
  if (BCRYPT_SUCCESS(::BCryptGenerateSymmetricKey(provider, &state->key, state->object.data(), objectLength,
                                                  const_cast<PUCHAR>(key), kAes256KeySize, 0))) {
    mState = std::move(state);
  }
}

Aes256Ctr::~Aes256Ctr() = default;

bool Aes256Ctr::Apply(const uint8_t counter[kAesBlockSize], const uint8_t* in, uint8_t* out, size_t size) {
  if (mState) return CtrOverEcb(EncryptBlocks, mState->key, counter, in, out, size);
  if (size > 0) std::memset(out, 0, size);
  return false;
}

}  // namespace KEM::platform
