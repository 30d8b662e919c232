// A paired device's connection after its upgrade: the proof both sides give
// (pairing_proof.h), then its messages, every one sealed (sealed.h). A
// failure closes the connection with nothing sent, whichever part failed.
#include <algorithm>
#include <thread>

#include "platform/clock.h"
#include "platform/random.h"
#include "server/frame.h"
#include "server/server.h"

namespace KEM {
namespace {

// How long a frame that has begun may take to arrive whole.
constexpr int kFrameMs = 10000;
// A paired connection that has been quiet this long is pinged, and pinged
// again as long as it stays quiet; one from which nothing at all came (no
// message, no pong) for kSilentMs is dropped: the network may have gone
// without a word (a black hole), and its slot, thread and subscriptions are
// freed.
constexpr int64_t kPingAfterNs = int64_t{3000} * 1000000;
constexpr int64_t kSilentNs = int64_t{10000} * 1000000;
constexpr std::string_view kPingFrame("\x89\x00", 2);


}  // namespace

std::unique_ptr<Opener> Server::Prove(const std::shared_ptr<Connection>& connection, BufferedReader& reader,
                                      PairedDevice* proven) {
  const std::string who = AttemptOf(*connection);
  const auto fail = [&]() -> std::unique_ptr<Opener> {
    if (!who.empty()) mDevices->Failed(who);
    const std::string from = who == connection->Address() ? ""
                             : who.empty()                ? " (this computer, an account the system does not place)"
                                                          : " (" + who + ")";
    if (const int held = mDevices->LogGate(PairedDevices::LogKind::kFailure); held >= 0)
      Log("a device at " + connection->Address() + from + " did not prove itself" +
          (held ? " (and " + std::to_string(held) + " more failures not told)" : ""));
    return nullptr;
  };
  // One that failed lately is refused until its delay has passed: closed at
  // once, holding nothing. (On the network the address was refused before
  // its upgrade already.)
  if (!who.empty() && mDevices->RefusedForMs(who) > 0) return nullptr;

  Nonce engineNonce{};
  if (!platform::SecureRandom(engineNonce.data(), engineNonce.size())) return nullptr;
  const std::string hello = EncodeHello(engineNonce);
  if (!connection->WriteFrame(EncodeBinaryFrame(hello))) return nullptr;
  // The nonce expires with the proof's time, counted from now and from the
  // connection's acceptance (the upgrade's time and the proof's together):
  // an answer after it counts for nothing, and no frame begun late may hold
  // the connection past it.
  DataFrame frame;
  const int64_t deadline =
      std::min(platform::SteadyNowNs() + int64_t{mOptions.proofMs} * 1000000,
               connection->AcceptedNs() + int64_t{mOptions.otherHandshakeMs + mOptions.proofMs} * 1000000);
  // A pong or a close echoed before the proof is given only the time left:
  // pings from one that does not read never hold the connection past it.
  const ControlWriter writeControl = [&connection, deadline](std::string_view control) {
    const int64_t leftMs = (deadline - platform::SteadyNowNs()) / 1000000;
    connection->WriteFrameWithin(control, static_cast<int>(std::max<int64_t>(1, leftMs)));
  };
  // The proof is one whole, masked binary frame, like every frame after it.
  if (ReadDataFrame(reader, writeControl, deadline, mOptions.proofMs, &frame, deadline) != FrameRead::kFrame ||
      frame.opcode != kOpBinary || !frame.fin || frame.rsv || !frame.masked || platform::SteadyNowNs() > deadline)
    return fail();
  const std::optional<DeviceProof> proof = DecodeDeviceProof(hello, frame.payload);
  if (!proof) return fail();

  // The same work whether or not the id is paired: an unknown id is checked
  // against a key of chance, so the time says nothing of which part failed.
  const std::optional<PairedDevice> device = mDevices->Find(proof->device);
  DeviceKey key{};
  if (device) {
    key = device->key;
  } else {
    platform::SecureRandom(key.data(), key.size());
  }
  const ProofTag expected = ComputeProofTag(ProofRole::kDevice, key, proof->transcript);
  const bool tagMatches = platform::ConstantTimeEqual(expected.data(), proof->tag.data(), expected.size());
  // Only a proven answer's nonce is remembered, in the device's own memory:
  // nobody without a key can fill it, and a device only its own.
  const bool fresh = device && tagMatches && !mDevices->NonceSeenBefore(proof->device, proof->nonce);
  std::optional<SessionKeys> keys = DeriveSessionKeys(key, proof->transcript);
  const bool isProven = device && tagMatches && fresh && keys;
  if (!isProven) {
    platform::SecureWipe(key.data(), key.size());
    return fail();
  }

  const ProofTag answer = ComputeProofTag(ProofRole::kEngine, key, proof->transcript);
  platform::SecureWipe(key.data(), key.size());
  auto sealer = std::make_unique<Sealer>(SealDirection::kEngineToDevice, keys->engineToDevice);
  auto opener = std::make_unique<Opener>(SealDirection::kDeviceToEngine, keys->deviceToEngine);
  if (!sealer->ok() || !opener->ok()) return nullptr;
  if (!connection->WriteFrame(EncodeBinaryFrame(platform::ByteView(answer.data(), answer.size())))) return nullptr;
  connection->SetScopes(device->scopes);
  connection->SetPaired(std::move(sealer), device->id, device->name);
  *proven = *device;
  if (!who.empty()) mDevices->Succeeded(who);
  mDevices->Seen(device->id, connection->Address());
  if (const int held = mDevices->LogGate(PairedDevices::LogKind::kConnection); held >= 0)
    Log("paired device \"" + device->name + "\" connected from " + connection->Address() +
        (held ? " (and " + std::to_string(held) + " more connections and disconnections not told)" : ""));
  return opener;
}

void Server::SealedLoop(const std::shared_ptr<Connection>& connection, BufferedReader& reader, Opener& opener) {
  const ControlWriter writeControl = [&connection](std::string_view frame) { connection->WriteFrame(frame); };
  int64_t heard = platform::SteadyNowNs();
  int64_t pinged = heard;
  while (mRunning) {
    DataFrame frame;
    const int64_t wake = std::min(std::max(heard, pinged) + kPingAfterNs, heard + kSilentNs);
    const FrameRead read = ReadDataFrame(reader, writeControl, wake, kFrameMs, &frame);
    const int64_t now = platform::SteadyNowNs();
    if (read == FrameRead::kIdle) {
      if (now - heard >= kSilentNs) {
        Log("paired device \"" + connection->DeviceName() + "\" at " + connection->Address() +
            " dropped: nothing heard from it for 10 s");
        return;
      }
      connection->WriteFrame(kPingFrame);
      pinged = now;
      continue;
    }
    if (read != FrameRead::kFrame) return;
    heard = now;
    if (frame.opcode == kOpPong) continue;
    // Nothing but whole, masked, sealed frames after the proof: a plain one,
    // a fragment, one with reserved bits, or a forged, flipped, replayed,
    // dropped or reordered one ends the connection with no reply.
    if (frame.opcode != kOpBinary || !frame.fin || frame.rsv || !frame.masked) return;
    const std::optional<std::string> message = opener.Open(frame.payload);
    if (!message || message->empty()) return;
    mHandler.OnMessage(connection, *message);
  }
}

}  // namespace KEM
