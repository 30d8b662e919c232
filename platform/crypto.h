// The primitives the paired-device network is built on, each from the system's own library (OpenSSL's
// libcrypto on Linux, BCrypt on Windows, CommonCrypto on macOS), and what is built on them here: HKDF, the
// constant-time comparison and, where the system has no counter mode, counter mode over ECB (ctr_mode.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace KEM::platform {

inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kAes256KeySize = 32;
inline constexpr size_t kAesBlockSize = 16;
// The most HKDF-SHA-256 gives from one key (RFC 5869: 255 blocks of the hash).
inline constexpr size_t kHkdfSha256MaxLength = 255 * kSha256Size;

// SHA-256 (FIPS 180-4) of size bytes. False when the system failed (out then zeroed).
bool Sha256(const void* data, size_t size, uint8_t out[kSha256Size]);

// HMAC-SHA-256 (RFC 2104) under one key, prepared once (the key's inner and outer state made at
// construction) and then used for many messages: the record layer computes one tag per message, so the
// per-message cost is the message's hashing only. One object is used by one thread at a time.
class HmacSha256 {
 public:
  HmacSha256(const void* key, size_t keySize);
  ~HmacSha256();  // the key material the object holds is wiped
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  // False when the system refused the key; Compute then fails.
  bool ok() const { return mState != nullptr; }
  // out = HMAC(key, parts[0] || parts[1] || ...). False when the system failed (out then zeroed); the
  // object stays usable for the next message.
  bool Compute(std::initializer_list<std::string_view> parts, uint8_t out[kSha256Size]);

 private:
  struct State;  // the system's keyed context, one per branch
  std::unique_ptr<State> mState;
};

// One tag under a key used once.
bool HmacSha256Once(std::string_view key, std::initializer_list<std::string_view> parts, uint8_t out[kSha256Size]);

// AES-256 in counter mode (NIST SP 800-38A): the key schedule is made once. Apply XORs into in the
// keystream that starts at the 16-byte initial counter block, the counter incremented per block as one
// 128-bit big-endian number, and writes out (in == out allowed). One object, one thread at a time.
class Aes256Ctr {
 public:
  explicit Aes256Ctr(const uint8_t key[kAes256KeySize]);
  ~Aes256Ctr();  // the key schedule is wiped
  Aes256Ctr(const Aes256Ctr&) = delete;
  Aes256Ctr& operator=(const Aes256Ctr&) = delete;

  // False when the system refused the key; Apply then fails.
  bool ok() const { return mState != nullptr; }
  // False when the system failed; out is then zeroed (never half-encrypted).
  bool Apply(const uint8_t counter[kAesBlockSize], const uint8_t* in, uint8_t* out, size_t size);

 private:
  struct State;  // the system's cipher context, one per branch
  std::unique_ptr<State> mState;
};

// HKDF-SHA-256 (RFC 5869). Extract: prk = HMAC(salt, ikm), an empty salt standing for 32 zero bytes.
bool HkdfSha256Extract(std::string_view salt, std::string_view ikm, uint8_t prk[kSha256Size]);
// Expand: length bytes (1 to kHkdfSha256MaxLength) from prk (at least 32 bytes) and info.
bool HkdfSha256Expand(std::string_view prk, std::string_view info, uint8_t* out, size_t length);
// Extract, then expand. Each of the three is false on a length out of range or a system failure, and out
// is then zeroed.
bool HkdfSha256(std::string_view salt, std::string_view ikm, std::string_view info, uint8_t* out, size_t length);

// Whether the two ranges hold the same bytes, in a time that depends on size only.
bool ConstantTimeEqual(const void* a, const void* b, size_t size);

// Overwrites size bytes with zeros in a way the compiler keeps (a secret's last use is no dead store).
void SecureWipe(void* data, size_t size);

// The bytes of a fixed-size buffer as a string_view, for the functions above.
inline std::string_view ByteView(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace KEM::platform
