// The record layer of a paired connection: every message after the proof is
// one binary WebSocket frame whose payload is the message encrypted with
// AES-256-CTR, then tagged with HMAC-SHA-256 over the direction, the frame's
// 64-bit sequence number and the ciphertext (encrypt-then-MAC). Sequence
// numbers count from 0 in each direction and are never sent: a frame that is
// replayed, dropped or reordered fails its tag like a forged one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "server/pairing_proof.h"

namespace KEM {

enum class SealDirection : uint8_t { kDeviceToEngine = 1, kEngineToDevice = 2 };
inline constexpr size_t kSealTagSize = 32;

// The 16-byte counter block a frame's keystream starts at: the sequence
// number (8 bytes, big-endian), then 8 zero bytes that count the blocks.
std::array<uint8_t, 16> SealCounterBlock(uint64_t sequence);

// Seals the messages of one direction, in order. One thread at a time (the
// connection's write lock).
class Sealer {
 public:
  Sealer(SealDirection direction, const DirectionKeys& keys);
  bool ok() const { return mCipher.ok() && mMac.ok(); }
  // The frame payload for the next message: ciphertext, then tag. Empty when
  // the system failed (the connection then ends).
  std::string Seal(std::string_view message);
  uint64_t NextSequence() const { return mSequence; }

 private:
  const SealDirection mDirection;
  platform::Aes256Ctr mCipher;
  platform::HmacSha256 mMac;
  uint64_t mSequence = 0;
};

// Opens the frames of one direction, in order. One thread at a time (the
// connection's reader).
class Opener {
 public:
  Opener(SealDirection direction, const DirectionKeys& keys);
  bool ok() const { return mCipher.ok() && mMac.ok(); }
  // The message of the next frame; nullopt when its tag is not the one the
  // next sequence number gives (forged, flipped, replayed, dropped or
  // reordered): the connection then ends, with no reply.
  std::optional<std::string> Open(std::string_view payload);

 private:
  const SealDirection mDirection;
  platform::Aes256Ctr mCipher;
  platform::HmacSha256 mMac;
  uint64_t mSequence = 0;
};

}  // namespace KEM
