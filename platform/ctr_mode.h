// Counter mode (NIST SP 800-38A, 6.5) over a block cipher's ECB, for the branches whose system library
// gives no counter mode we rely on (BCrypt; CommonCrypto, see crypto_apple.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/crypto.h"

namespace KEM::platform {

// Counter blocks encrypted per call of the block cipher (on the stack, twice: counters and keystream).
inline constexpr size_t kCtrBatchBlocks = 64;

// Encrypts size bytes (a whole number of blocks, at most kCtrBatchBlocks) from in to out with the key the
// cipher holds, each block alone; false when the system failed.
using EncryptBlocksFn = bool (*)(void* cipher, const uint8_t* in, uint8_t* out, size_t size);

// out = in XOR the keystream E(counter), E(counter + 1), ..., the counter a 128-bit big-endian number that
// wraps to zero after all ones. in == out allowed. False when encrypt failed; out is then zeroed.
bool CtrOverEcb(EncryptBlocksFn encrypt, void* cipher, const uint8_t counter[kAesBlockSize], const uint8_t* in,
                uint8_t* out, size_t size);

}  // namespace KEM::platform
