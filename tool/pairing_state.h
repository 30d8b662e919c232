// The pairing files of this computer's engine folder as kem reads them (by
// the engine's own code and rules): the network setting, the paired devices
// and where each was last seen. Shared by kem status and the pairing verbs.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/devices.h"

namespace KEM::tool {

struct PairingState {
  NetworkSetting network;             // on, with its address and port; or off, with a problem when refused
  bool networkFile = false;           // the file is there (even when it cannot be used)
  std::vector<PairedDevice> devices;  // the valid ones
  std::vector<std::string> invalid;   // "line 4: why", for the others
  std::string devicesProblem;         // the file is there but not read: why
  std::vector<SeenDevice> seen;

  const SeenDevice* SeenOf(const std::string& id) const;
};
PairingState ReadPairingState();

// {"name", "device", "scopes", "lastAddress", "lastSeen"}: never a key.
nlohmann::ordered_json DeviceJson(const PairedDevice& device, const SeenDevice* seen);
// "last seen from 192.0.2.7 at 2026-12-13 21:04 UTC", or "not seen yet".
std::string SeenText(const SeenDevice* seen);

}  // namespace KEM::tool
