// A paired device for the tests: the upgrade to the pairing path, the proof
// (checking the engine's), then sealed messages, over a strict WsClient. Its
// steps are separate so that a test can break any one of them as an attacker
// would, and everything it sent and received is kept for searching.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "server/pairing_proof.h"
#include "server/sealed.h"
#include "tests/support/ws_client.h"

namespace KEM::test {

class PairedClient {
 public:
  PairedClient(const std::string& address, uint16_t port, const std::string& from = "");

  WsClient& Wire() { return mWire; }
  // The upgrade ("HTTP/1.1 101 ..." or what came instead), to the pairing path.
  std::string Upgrade(const std::string& origin = "", const std::string& target = "/kem-pair");
  // The engine's hello; empty when none came within timeoutMs.
  std::string ReadHello(int timeoutMs = 10000);
  // The device's proof for the hello read last (with nonce, or a fresh one).
  std::string Answer(const std::string& id, const DeviceKey& key, std::optional<Nonce> nonce = std::nullopt);
  void SendBinary(const std::string& payload);
  // The engine's proof, checked: true when it is the tag of the engine's
  // role over the transcript, and the session is then sealed.
  bool CheckEngineProof(const DeviceKey& key, int timeoutMs = 5000);
  // Upgrade, hello, answer, engine proof: true when all went through.
  bool Pair(const std::string& id, const DeviceKey& key);

  // A sealed message out (the payload, for a test to replay or alter), and
  // the next sealed message in (nullopt when none came, the frame was not
  // sealed as it must be, or the connection ended).
  std::string SealForEngine(const std::string& message);
  void Send(const std::string& message) { SendBinary(SealForEngine(message)); }
  std::optional<std::string> Receive(int timeoutMs = 5000);
  // The next reply that is not a push (vitals:, event:, angle: ... pushes).
  std::string Ask(const std::string& message, int timeoutMs = 5000);

  // Every byte the engine sent and the device sent, as received and sent.
  const std::string& FromEngine() const { return mFromEngine; }
  const std::string& FromDevice() const { return mFromDevice; }

 private:
  WsClient mWire;
  std::string mHello;
  std::string mTranscript;
  std::unique_ptr<Sealer> mSealer;
  std::unique_ptr<Opener> mOpener;
  std::string mFromEngine;
  std::string mFromDevice;
};

// A key of chance, and a devices file line for it.
DeviceKey RandomDeviceKey();

}  // namespace KEM::test
