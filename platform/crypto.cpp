// What is built on the system's primitives, the same on every system: HKDF over HMAC, the constant-time
// comparison and the counter-mode loop over ECB. The system branches are crypto_openssl.cpp,
// crypto_win.cpp and crypto_apple.cpp.
#include "platform/crypto.h"

#include <algorithm>
#include <cstring>

#include "platform/ctr_mode.h"

namespace KEM::platform {

bool HmacSha256Once(std::string_view key, std::initializer_list<std::string_view> parts, uint8_t out[kSha256Size]) {
  HmacSha256 mac(key.data(), key.size());
  return mac.Compute(parts, out);
}

bool HkdfSha256Extract(std::string_view salt, std::string_view ikm, uint8_t prk[kSha256Size]) {
  // RFC 5869, 2.2: no salt is a string of HashLen zeros. HMAC pads any key shorter than its block with
  // zeros, so this is the empty key's tag too; it is written out so that no system sees an empty key.
  static constexpr uint8_t kNoSalt[kSha256Size] = {};
  if (salt.empty()) salt = ByteView(kNoSalt, sizeof kNoSalt);
  return HmacSha256Once(salt, {ikm}, prk);
}

bool HkdfSha256Expand(std::string_view prk, std::string_view info, uint8_t* out, size_t length) {
  if (length == 0 || length > kHkdfSha256MaxLength || prk.size() < kSha256Size) {
    if (length > 0 && length <= kHkdfSha256MaxLength) std::memset(out, 0, length);
    return false;
  }
  // RFC 5869, 2.3: T(i) = HMAC(PRK, T(i-1) || info || i), T(0) empty; the output is T(1) || T(2) || ...
  HmacSha256 mac(prk.data(), prk.size());
  uint8_t block[kSha256Size];
  size_t done = 0;
  bool ok = mac.ok();
  for (uint8_t i = 1; ok && done < length; ++i) {
    const std::string_view previous = i == 1 ? std::string_view() : ByteView(block, sizeof block);
    const char counter = static_cast<char>(i);
    ok = mac.Compute({previous, info, std::string_view(&counter, 1)}, block);
    const size_t take = std::min(sizeof block, length - done);
    std::memcpy(out + done, block, take);
    done += take;
  }
  SecureWipe(block, sizeof block);
  if (!ok) SecureWipe(out, length);
  return ok;
}

bool HkdfSha256(std::string_view salt, std::string_view ikm, std::string_view info, uint8_t* out, size_t length) {
  uint8_t prk[kSha256Size];
  const bool ok = HkdfSha256Extract(salt, ikm, prk) && HkdfSha256Expand(ByteView(prk, sizeof prk), info, out, length);
  SecureWipe(prk, sizeof prk);
  if (!ok && length > 0 && length <= kHkdfSha256MaxLength) std::memset(out, 0, length);
  return ok;
}

bool ConstantTimeEqual(const void* a, const void* b, size_t size) {
  // Every byte is read and folded in, whatever the earlier ones were; the volatile reads keep the
  // compiler from stopping at the first difference.
  const auto* x = static_cast<const volatile uint8_t*>(a);
  const auto* y = static_cast<const volatile uint8_t*>(b);
  uint8_t difference = 0;
  for (size_t i = 0; i < size; ++i) difference = static_cast<uint8_t>(difference | (x[i] ^ y[i]));
  return difference == 0;
}

namespace {
// The counter block plus one, as a 128-bit big-endian number (the last byte the least significant).
void Increment(uint8_t block[kAesBlockSize]) {
  for (size_t i = kAesBlockSize; i-- > 0;) {
    if (++block[i] != 0) return;
  }
}
}  // namespace

bool CtrOverEcb(EncryptBlocksFn encrypt, void* cipher, const uint8_t counter[kAesBlockSize], const uint8_t* in,
                uint8_t* out, size_t size) {
  uint8_t next[kAesBlockSize];
  std::memcpy(next, counter, sizeof next);
  uint8_t counters[kCtrBatchBlocks * kAesBlockSize];
  uint8_t keystream[kCtrBatchBlocks * kAesBlockSize];
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    const size_t bytes = std::min(size - done, sizeof keystream);
    const size_t blocks = (bytes + kAesBlockSize - 1) / kAesBlockSize;
    for (size_t b = 0; b < blocks; ++b) {
      std::memcpy(counters + b * kAesBlockSize, next, kAesBlockSize);
      Increment(next);
    }
    ok = encrypt(cipher, counters, keystream, blocks * kAesBlockSize);
    for (size_t i = 0; ok && i < bytes; ++i) out[done + i] = static_cast<uint8_t>(in[done + i] ^ keystream[i]);
    done += bytes;
  }
  SecureWipe(keystream, sizeof keystream);
  if (!ok && size > 0) std::memset(out, 0, size);
  return ok;
}

}  // namespace KEM::platform
