// The proof a paired device and the engine give each other right after the
// WebSocket upgrade, neither sending the device's key: the engine's hello
// (version and a fresh nonce), the device's proof (its id, its own nonce and
// a tag over the transcript), the engine's proof back (its tag over the same
// transcript in its own role), and the session keys both then derive. Plain
// functions over bytes, for the engine, for the tests' and the benchmark's
// device, and for the fuzz target. docs/protocol.md has the bytes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace KEM {

inline constexpr std::string_view kHelloMagic = "kem-pair";
inline constexpr uint8_t kProofVersion = 1;
inline constexpr size_t kNonceSize = 32;
inline constexpr size_t kDeviceKeySize = 32;
inline constexpr size_t kProofTagSize = 32;
inline constexpr size_t kMaxDeviceIdChars = 64;
// "kem-pair", the version byte, the engine's nonce.
inline constexpr size_t kHelloSize = 8 + 1 + kNonceSize;

using Nonce = std::array<uint8_t, kNonceSize>;
// A device id as it may be sent: 1 to 64 letters, digits or '-'.
bool ValidDeviceId(std::string_view device);
using DeviceKey = std::array<uint8_t, kDeviceKeySize>;
using ProofTag = std::array<uint8_t, kProofTagSize>;

// The engine's first message: kHelloMagic, the version, its nonce.
std::string EncodeHello(const Nonce& engineNonce);
// The version a hello names; nullopt when it is not a hello.
std::optional<uint8_t> HelloVersion(std::string_view hello);

// The device's answer as the engine reads it: one byte n (1 to 64), the
// device id (n characters: letters, digits, '-'), the device's nonce, and its
// tag. The transcript both tags cover is the hello followed by everything
// before the tag.
struct DeviceProof {
  std::string device;
  Nonce nonce{};
  ProofTag tag{};
  std::string transcript;
};
std::optional<DeviceProof> DecodeDeviceProof(std::string_view hello, std::string_view message);

enum class ProofRole { kDevice, kEngine };
// HMAC-SHA-256 under the device key of the role's label followed by the
// transcript ("kem-pair 1 device proof" or "kem-pair 1 engine proof").
ProofTag ComputeProofTag(ProofRole role, const DeviceKey& key, std::string_view transcript);

// The device's side: its answer to a hello (the proof message), with the
// transcript it covers. nullopt for an id that cannot be sent.
struct DeviceAnswer {
  std::string message;
  std::string transcript;
};
std::optional<DeviceAnswer> AnswerHello(std::string_view hello, std::string_view device, const Nonce& deviceNonce,
                                        const DeviceKey& key);

// The keys of one connection, one pair (AES-256 key, HMAC key) per
// direction: HKDF-SHA-256 with the transcript as salt and the device key as
// input, expanded with "kem-pair 1 device to engine" and "kem-pair 1 engine
// to device" (64 bytes each: the cipher key, then the MAC key).
struct DirectionKeys {
  std::array<uint8_t, 32> cipher{};
  std::array<uint8_t, 32> mac{};
  ~DirectionKeys() {
    platform::SecureWipe(cipher.data(), cipher.size());
    platform::SecureWipe(mac.data(), mac.size());
  }
};
struct SessionKeys {
  DirectionKeys deviceToEngine;
  DirectionKeys engineToDevice;
};
std::optional<SessionKeys> DeriveSessionKeys(const DeviceKey& key, std::string_view transcript);

}  // namespace KEM
