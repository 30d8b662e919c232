// The benchmark's paired device: a Conn to the engine's address that asks
// for the pairing path, proves itself with the device key, checks the
// engine's proof, and then seals and opens every message as a device does
// (the engine's own record layer, server/sealed.h, on both ends).
#pragma once
#include <memory>
#include <string>

#include "bench/conn.h"
#include "platform/random.h"
#include "server/pairing_proof.h"
#include "server/sealed.h"

namespace kembench {

class PairedConn {
 public:
  PairedConn(const std::string& address, uint16_t port) : mConn(address, port) {}
  bool ok() const { return mConn.ok(); }
  // Upgrade, hello, proof, the engine's proof.
  bool Pair(const std::string& id, const KEM::DeviceKey& key) {
    if (!mConn.ok() || !mConn.Upgrade("", "/kem-pair")) return false;
    const std::string hello = mConn.ReadFrame();
    KEM::Nonce nonce{};
    KEM::platform::SecureRandom(nonce.data(), nonce.size());
    const std::optional<KEM::DeviceAnswer> answer = KEM::AnswerHello(hello, id, nonce, key);
    if (!answer || !mConn.SendAll(Conn::Frame(answer->message, 0x2))) return false;
    const KEM::ProofTag expected = KEM::ComputeProofTag(KEM::ProofRole::kEngine, key, answer->transcript);
    if (mConn.ReadFrame() != std::string(expected.begin(), expected.end())) return false;
    const std::optional<KEM::SessionKeys> keys = KEM::DeriveSessionKeys(key, answer->transcript);
    if (!keys) return false;
    mSealer = std::make_unique<KEM::Sealer>(KEM::SealDirection::kDeviceToEngine, keys->deviceToEngine);
    mOpener = std::make_unique<KEM::Opener>(KEM::SealDirection::kEngineToDevice, keys->engineToDevice);
    return true;
  }
  // One sealed request and its sealed reply; "" when something failed.
  std::string Ask(const std::string& text) {
    if (!mConn.SendAll(Conn::Frame(mSealer->Seal(text), 0x2))) return {};
    const std::optional<std::string> reply = mOpener->Open(mConn.ReadFrame());
    return reply ? *reply : std::string();
  }

 private:
  Conn mConn;
  std::unique_ptr<KEM::Sealer> mSealer;
  std::unique_ptr<KEM::Opener> mOpener;
};

}  // namespace kembench
