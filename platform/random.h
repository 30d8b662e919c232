// Bytes from the system's secure random source: lock-down's tokens, and the
// names of files being written before they are renamed into place.
#pragma once
#include <cstddef>
#include <string>

namespace KEM::platform {

// Fills out with n secure random bytes; false when the system gave none.
bool SecureRandom(void* out, size_t n);

// size bytes written in lower-case hex (2 size characters).
std::string HexText(const void* bytes, size_t size);

// n secure random bytes written in lower-case hex (2n characters); empty when
// the system gave none.
std::string RandomHex(size_t n);

}  // namespace KEM::platform
