#include "tests/support/paired_client.h"

#include <random>

#include "platform/random.h"

namespace KEM::test {

PairedClient::PairedClient(const std::string& address, uint16_t port, const std::string& from)
    : mWire(address, port, from) {}

std::string PairedClient::Upgrade(const std::string& origin, const std::string& target) {
  std::string reply = mWire.Upgrade(origin, "", target);
  mFromEngine += reply;
  return reply.substr(0, reply.find("\r\n"));
}

std::string PairedClient::ReadHello(int timeoutMs) {
  const std::optional<Frame> frame = mWire.ReadFrame(timeoutMs);
  if (!frame || frame->opcode != 0x2) return {};
  mFromEngine += frame->raw;
  mHello = frame->payload;
  return mHello;
}

std::string PairedClient::Answer(const std::string& id, const DeviceKey& key, std::optional<Nonce> nonce) {
  Nonce own{};
  if (nonce) {
    own = *nonce;
  } else {
    platform::SecureRandom(own.data(), own.size());
  }
  const std::optional<DeviceAnswer> answer = AnswerHello(mHello, id, own, key);
  if (!answer) return {};
  mTranscript = answer->transcript;
  return answer->message;
}

void PairedClient::SendBinary(const std::string& payload) {
  mWire.SendFrame(0x2, payload);
  mFromDevice += payload;
}

bool PairedClient::CheckEngineProof(const DeviceKey& key, int timeoutMs) {
  const std::optional<Frame> frame = mWire.ReadFrame(timeoutMs);
  if (!frame || frame->opcode != 0x2) return false;
  mFromEngine += frame->raw;
  const ProofTag expected = ComputeProofTag(ProofRole::kEngine, key, mTranscript);
  if (frame->payload != std::string(expected.begin(), expected.end())) return false;
  const std::optional<SessionKeys> keys = DeriveSessionKeys(key, mTranscript);
  if (!keys) return false;
  mSealer = std::make_unique<Sealer>(SealDirection::kDeviceToEngine, keys->deviceToEngine);
  mOpener = std::make_unique<Opener>(SealDirection::kEngineToDevice, keys->engineToDevice);
  return true;
}

bool PairedClient::Pair(const std::string& id, const DeviceKey& key) {
  if (Upgrade().rfind("HTTP/1.1 101", 0) != 0 || ReadHello().empty()) return false;
  const std::string answer = Answer(id, key);
  if (answer.empty()) return false;
  SendBinary(answer);
  return CheckEngineProof(key);
}

std::string PairedClient::SealForEngine(const std::string& message) { return mSealer ? mSealer->Seal(message) : ""; }

std::optional<std::string> PairedClient::Receive(int timeoutMs) {
  for (;;) {
    const std::optional<Frame> frame = mWire.ReadFrame(timeoutMs);
    if (!frame) return std::nullopt;
    mFromEngine += frame->raw;
    if (frame->opcode == 0x9 || frame->opcode == 0xA) continue;
    if (frame->opcode != 0x2 || !mOpener) return std::nullopt;
    return mOpener->Open(frame->payload);
  }
}

std::string PairedClient::Ask(const std::string& message, int timeoutMs) {
  Send(message);
  for (;;) {
    const std::optional<std::string> reply = Receive(timeoutMs);
    if (!reply) return {};
    if (reply->rfind("vitals:", 0) == 0 || reply->rfind("event:", 0) == 0) continue;
    return *reply;
  }
}

DeviceKey RandomDeviceKey() {
  DeviceKey key{};
  platform::SecureRandom(key.data(), key.size());
  return key;
}

}  // namespace KEM::test
