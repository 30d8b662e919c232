// A paired device's proof and the pairing files as an attacker writes them:
// the device's proof message against the engine's hello, the pairing URL,
// the devices file and the network setting. Whatever comes, each is read or
// refused whole: a proof read back has exactly the shape it was read from,
// and only the right key's tag matches.
#include <cstdint>
#include <cstring>
#include <string>

#include "server/devices.h"
#include "server/pairing_proof.h"

namespace {

KEM::DeviceKey Key() {
  KEM::DeviceKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  static const std::string hello = KEM::EncodeHello(KEM::Nonce{});
  static const KEM::DeviceKey key = Key();

  if (const std::optional<KEM::DeviceProof> proof = KEM::DecodeDeviceProof(hello, input)) {
    const size_t n = static_cast<uint8_t>(input[0]);
    if (input.size() != 1 + n + 64 || proof->device.size() != n || !KEM::ValidDeviceId(proof->device)) __builtin_trap();
    if (proof->transcript != hello + input.substr(0, 1 + n + 32)) __builtin_trap();
    // The tag of the right key matches only a proof made with it.
    const KEM::ProofTag expected = KEM::ComputeProofTag(KEM::ProofRole::kDevice, key, proof->transcript);
    KEM::Nonce nonce{};
    std::memcpy(nonce.data(), proof->nonce.data(), nonce.size());
    const std::optional<KEM::DeviceAnswer> made = KEM::AnswerHello(hello, proof->device, nonce, key);
    if (!made || (expected == proof->tag) != (made->message == input)) __builtin_trap();
  }
  KEM::HelloVersion(input);

  if (const std::optional<KEM::PairingTarget> target = KEM::ParsePairingUrl(input)) {
    const std::optional<KEM::PairingTarget> again =
        KEM::ParsePairingUrl(KEM::PairingUrl(target->id, target->key, target->host, target->port));
    if (!again || again->id != target->id || again->key != target->key || again->port != target->port)
      __builtin_trap();
  }
  for (const KEM::PairedDevice& device : KEM::ParseDevices(input)) {
    if (!device.invalid.empty()) continue;
    if (!KEM::ValidDeviceId(device.id) || device.scopes == 0 || !KEM::DeviceNameProblem(device.name).empty())
      __builtin_trap();
  }
  const KEM::NetworkSetting setting = KEM::ParseNetworkSetting(input);
  if (setting.on && (!KEM::IsIpv4Address(setting.address) || setting.port == 0)) __builtin_trap();
  return 0;
}
