/*
 * Builds and checks the byte messages of the pairing proof, and derives the session keys from its
 * transcript. EncodeHello writes the engine's hello and HelloVersion recognizes one. AnswerHello
 * (the device's side) and DecodeDeviceProof (the engine's side) lay out and split the same proof
 * message. Both give the same transcript: the hello, then the message without its tag.
 * ComputeProofTag signs that transcript per role, and DeriveSessionKeys turns the key and the
 * transcript into one key pair per direction.
 */
#include "server/pairing_proof.h"

#include <cstring>

namespace KEM {
namespace {

// The role labels make the device's and the engine's tags over one transcript differ. The
// direction labels give each direction its own keys.
constexpr std::string_view kDeviceLabel = "kem-pair 1 device proof";
constexpr std::string_view kEngineLabel = "kem-pair 1 engine proof";
constexpr std::string_view kDeviceToEngine = "kem-pair 1 device to engine";
constexpr std::string_view kEngineToDevice = "kem-pair 1 engine to device";

std::string_view View(const uint8_t* data, size_t size) { return platform::ByteView(data, size); }

bool IdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}


// The 64 expanded bytes are split 32 and 32, then wiped. They are copied even on failure, so
// callers must check the result.
bool Expand(std::string_view prk, std::string_view info, DirectionKeys& out) {
  uint8_t both[64];
  const bool ok = platform::HkdfSha256Expand(prk, info, both, sizeof both);
  std::memcpy(out.cipher.data(), both, 32);
  std::memcpy(out.mac.data(), both + 32, 32);
  platform::SecureWipe(both, sizeof both);
  return ok;
}

}  // namespace

bool ValidDeviceId(std::string_view device) {
  if (device.empty() || device.size() > kMaxDeviceIdChars) return false;
  for (char c : device)
    if (!IdCharacter(c)) return false;
  return true;
}

std::string EncodeHello(const Nonce& engineNonce) {
  std::string hello(kHelloMagic);
  hello += static_cast<char>(kProofVersion);
  hello.append(View(engineNonce.data(), engineNonce.size()));
  return hello;
}

std::optional<uint8_t> HelloVersion(std::string_view hello) {
  // A hello is exactly 41 bytes: 8 of magic, 1 version, 32 of nonce. The version byte at index 8
  // is read only after the magic matches.
  if (hello.size() != kHelloSize || hello.substr(0, kHelloMagic.size()) != kHelloMagic) return std::nullopt;
  return static_cast<uint8_t>(hello[kHelloMagic.size()]);
}

std::optional<DeviceProof> DecodeDeviceProof(std::string_view hello, std::string_view message) {
  if (message.empty()) return std::nullopt;
  // Example: a 5-character id needs exactly 1 + 5 + 32 + 32 = 70 bytes. A length byte of 0 passes
  // this check but fails ValidDeviceId.
  const size_t length = static_cast<uint8_t>(message[0]);
  if (message.size() != 1 + length + kNonceSize + kProofTagSize) return std::nullopt;
  DeviceProof proof;
  proof.device = std::string(message.substr(1, length));
  if (!ValidDeviceId(proof.device)) return std::nullopt;
  std::memcpy(proof.nonce.data(), message.data() + 1 + length, kNonceSize);
  std::memcpy(proof.tag.data(), message.data() + 1 + length + kNonceSize, kProofTagSize);
  // The hello is taken as given. The transcript is the hello, then the message up to the tag: the
  // same bytes AnswerHello tags.
  proof.transcript = std::string(hello);
  proof.transcript.append(message.substr(0, 1 + length + kNonceSize));
  return proof;
}

ProofTag ComputeProofTag(ProofRole role, const DeviceKey& key, std::string_view transcript) {
  ProofTag tag{};
  platform::HmacSha256Once(View(key.data(), key.size()),
                           {role == ProofRole::kDevice ? kDeviceLabel : kEngineLabel, transcript}, tag.data());
  return tag;
}

std::optional<DeviceAnswer> AnswerHello(std::string_view hello, std::string_view device, const Nonce& deviceNonce,
                                        const DeviceKey& key) {
  // Validated first, so the size (at most 64) fits the single length byte.
  if (!ValidDeviceId(device)) return std::nullopt;
  std::string body(1, static_cast<char>(device.size()));
  body.append(device);
  body.append(View(deviceNonce.data(), deviceNonce.size()));
  DeviceAnswer answer;
  answer.transcript = std::string(hello) + body;
  const ProofTag tag = ComputeProofTag(ProofRole::kDevice, key, answer.transcript);
  answer.message = body;
  answer.message.append(View(tag.data(), tag.size()));
  return answer;
}

std::optional<SessionKeys> DeriveSessionKeys(const DeviceKey& key, std::string_view transcript) {
  uint8_t prk[platform::kSha256Size];
  SessionKeys keys;
  bool ok = platform::HkdfSha256Extract(transcript, View(key.data(), key.size()), prk);
  // Each Expand comes before && ok, so both run even after a failure, and any failed step makes
  // the result nullopt.
  ok = Expand(View(prk, sizeof prk), kDeviceToEngine, keys.deviceToEngine) && ok;
  ok = Expand(View(prk, sizeof prk), kEngineToDevice, keys.engineToDevice) && ok;
  platform::SecureWipe(prk, sizeof prk);
  if (!ok) return std::nullopt;
  return keys;
}

}  // namespace KEM
