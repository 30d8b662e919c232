// The system's secure random source: BCryptGenRandom on Windows,
// arc4random_buf on Apple, getrandom on Linux.
#include "platform/random.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#elif defined(__APPLE__)
#include <stdlib.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

#include <vector>

namespace KEM::platform {

bool SecureRandom(void* out, size_t n) {
#if defined(_WIN32)
  // A null algorithm handle with the system-preferred flag draws from the system's default
  // generator.
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(n),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
#elif defined(__APPLE__)
  ::arc4random_buf(out, n);
  return true;
#else
  auto* bytes = static_cast<unsigned char*>(out);
  size_t done = 0;
  // getrandom may return fewer bytes than asked (large requests, or a signal mid-call), so this
  // loops until all n are in. An interrupted call is retried, and any other failure gives false.
  while (done < n) {
    const ssize_t got = ::getrandom(bytes + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
#endif
}

std::string HexText(const void* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* first = static_cast<const unsigned char*>(bytes);
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: the byte 0xa3 becomes "a3".
    text += kDigits[first[i] >> 4];
    text += kDigits[first[i] & 0xf];
  }
  return text;
}

std::string RandomHex(size_t n) {
  std::vector<unsigned char> bytes(n);
  // A failed draw yields an empty string, never hex of the unfilled zeroed bytes.
  if (!SecureRandom(bytes.data(), n)) return {};
  return HexText(bytes.data(), n);
}

}  // namespace KEM::platform
