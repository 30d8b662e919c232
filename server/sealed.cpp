/*
 * Seals and opens one direction's messages with AES-256-CTR and HMAC-SHA-256. The Sealer and the
 * Opener each keep their own sequence counter. Both take the keystream start from the sequence
 * (SealCounterBlock) and tag the direction byte and the sequence before the ciphertext. So a
 * Sealer and an Opener with the same direction and keys agree only while frames are opened in the
 * order they were sealed.
 */
#include "server/sealed.h"

namespace KEM {
namespace {

// What the tag covers before the ciphertext: the direction, the sequence number.
std::string TagHeader(SealDirection direction, uint64_t sequence) {
  std::string header(1, static_cast<char>(direction));
  // Example: direction 2 with sequence 258 gives the nine bytes 02 00 00 00 00 00 00 01 02.
  for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((sequence >> shift) & 0xFF);
  return header;
}

}  // namespace

std::array<uint8_t, 16> SealCounterBlock(uint64_t sequence) {
  std::array<uint8_t, 16> block{};
  for (int i = 0; i < 8; ++i) block[static_cast<size_t>(i)] = static_cast<uint8_t>((sequence >> (56 - 8 * i)) & 0xFF);
  return block;
}

Sealer::Sealer(SealDirection direction, const DirectionKeys& keys)
    : mDirection(direction), mCipher(keys.cipher.data()), mMac(keys.mac.data(), keys.mac.size()) {}

std::string Sealer::Seal(std::string_view message) {
  // Room for the ciphertext, which CTR keeps at the message's length, followed by the tag.
  std::string payload(message.size() + kSealTagSize, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(payload.data());
  const std::array<uint8_t, 16> counter = SealCounterBlock(mSequence);
  uint8_t tag[kSealTagSize];
  if (!mCipher.Apply(counter.data(), reinterpret_cast<const uint8_t*>(message.data()), bytes, message.size()) ||
      !mMac.Compute({TagHeader(mDirection, mSequence), std::string_view(payload.data(), message.size())}, tag))
    return {};
  std::copy(tag, tag + kSealTagSize, bytes + message.size());
  // Advanced only after both steps succeed; a failed seal returns empty and leaves the number
  // unused.
  ++mSequence;
  return payload;
}

Opener::Opener(SealDirection direction, const DirectionKeys& keys)
    : mDirection(direction), mCipher(keys.cipher.data()), mMac(keys.mac.data(), keys.mac.size()) {}

std::optional<std::string> Opener::Open(std::string_view payload) {
  if (payload.size() < kSealTagSize) return std::nullopt;
  const std::string_view ciphertext = payload.substr(0, payload.size() - kSealTagSize);
  uint8_t tag[kSealTagSize];
  // The tag is checked before anything is decrypted. A payload of exactly 32 bytes opens to an
  // empty message.
  if (!mMac.Compute({TagHeader(mDirection, mSequence), ciphertext}, tag) ||
      !platform::ConstantTimeEqual(tag, payload.data() + ciphertext.size(), kSealTagSize))
    return std::nullopt;
  std::string message(ciphertext.size(), '\0');
  const std::array<uint8_t, 16> counter = SealCounterBlock(mSequence);
  if (!mCipher.Apply(counter.data(), reinterpret_cast<const uint8_t*>(ciphertext.data()),
                     reinterpret_cast<uint8_t*>(message.data()), message.size()))
    return std::nullopt;
  // Advanced only on success, so a rejected frame does not move the expected sequence.
  ++mSequence;
  return message;
}

}  // namespace KEM
