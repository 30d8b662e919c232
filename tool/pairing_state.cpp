/*
 * Gathers the engine folder's pairing files into one PairingState: the network setting, the
 * devices file split into valid devices and "line N: why" texts for the rest, and the seen list,
 * read as a secret file of at most 64 KiB. DeviceJson and SeenText then show one device together
 * with the seen entry that SeenOf finds for it.
 */
#include "tool/pairing_state.h"

#include <ctime>

#include "platform/file.h"
#include "tool/local.h"

namespace KEM::tool {

// A linear search that returns the first entry with this id; nullptr means never seen, and both
// DeviceJson and SeenText accept that.
const SeenDevice* PairingState::SeenOf(const std::string& id) const {
  for (const SeenDevice& device : seen)
    if (device.id == id) return &device;
  return nullptr;
}

PairingState ReadPairingState() {
  PairingState state;
  const std::string folder = EngineFolder();
  // With no engine folder nothing is read, so the network stays off and networkFile stays false.
  if (folder.empty()) return state;
  state.network = ReadUserNetworkSetting();
  // The setting counts as a file when it is on or was refused with a problem; off with no problem
  // counts as absent.
  state.networkFile = state.network.on || !state.network.problem.empty();
  const DevicesFile devices = ReadUserDevices();
  state.devicesProblem = devices.problem;
  for (const PairedDevice& device : devices.devices) {
    if (device.invalid.empty()) {
      state.devices.push_back(device);
    } else {
      state.invalid.push_back("line " + std::to_string(device.line) + ": " + device.invalid);
    }
  }
  const platform::GuardedFile seen =
      platform::ReadGuardedFile(folder, std::string(kSeenFile), platform::FileGuard::kSecret, 64 * 1024);
  // Any status but kOk leaves seen empty, and every device then reads "not seen yet".
  if (seen.status == platform::GuardedFile::Status::kOk) state.seen = ParseSeen(seen.text);
  return state;
}

nlohmann::ordered_json DeviceJson(const PairedDevice& device, const SeenDevice* seen) {
  return {{"name", device.name},
          {"device", device.id},
          {"scopes", ScopesJson(device.scopes)},
          {"lastAddress", seen ? nlohmann::ordered_json(seen->address) : nlohmann::ordered_json(nullptr)},
          {"lastSeen", seen ? nlohmann::ordered_json(seen->when) : nlohmann::ordered_json(nullptr)}};
}

std::string SeenText(const SeenDevice* seen) {
  if (!seen) return "not seen yet";
  const std::time_t when = static_cast<std::time_t>(seen->when);
  char text[32] = {};
  // gmtime gives UTC, so a when of 0 prints "1970-01-01 00:00 UTC".
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&when));
  return "last seen from " + seen->address + " at " + text;
}

}  // namespace KEM::tool
