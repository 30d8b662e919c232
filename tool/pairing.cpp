// kem lan, kem pair, kem devices, kem unpair: the engine on the network, off
// unless the user turns it on, and the devices the user paired, each with an
// engine-made id and a 256-bit key that leaves this computer once, in the
// pairing URL kem pair prints. The files are the user's alone, written whole
// (platform/file.h); the engine reads them every quarter second: no restart.
#include <cstdio>
#include <ctime>
#include <sstream>

#include "platform/file.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "tool/local.h"
#include "tool/pairing_state.h"
#include "tool/screen.h"
#include "tool/verbs.h"

namespace KEM::tool {
namespace {

using Json = nlohmann::ordered_json;

// The lock file kem pair and kem unpair take the devices file under.
constexpr char kDevicesLock[] = ".devices.lock";



// Empty text means every scope. Words are separated by commas or spaces and are not case-folded
// here. Any unknown word, or no word at all (for example ","), gives nullopt, which Pair reports
// as bad arguments.
std::optional<ScopeSet> ScopesOf(const std::string& text) {
  if (text.empty()) return kAllScopes;
  std::string words = text;
  for (char& c : words)
    if (c == ',') c = ' ';
  std::istringstream stream(words);
  ScopeSet scopes = 0;
  for (std::string word; stream >> word;) {
    const std::optional<Scope> scope = ScopeFromWord(word);
    if (!scope) return std::nullopt;
    scopes = static_cast<ScopeSet>(scopes | *scope);
  }
  if (scopes == 0) return std::nullopt;
  return scopes;
}

// The whole device list is formatted and written in one go under the kSecret guard. Returns a
// problem, empty on success.
std::string WriteDevices(const std::vector<PairedDevice>& devices) {
  return platform::WriteFileWhole(EngineFolder(), std::string(kDevicesFile), FormatDevices(devices),
                                  platform::FileGuard::kSecret);
}

}  // namespace

// "off" removes the network file; "on" writes it whole. Either way the engine picks up the change
// without a restart.
int Lan(const Options& options) {
  const std::string& word = options.words[0];
  const std::string folder = EngineFolder();
  // The word is checked before the folder, so a wrong word is always reported as an argument
  // error.
  if (word != "on" && word != "off") return BadArguments("kem lan takes on or off", "kem lan on|off [--address IP] [--port N]");
  if (folder.empty()) return Failed(options, "lan", "the engine's folder is not known (HOME, or APPDATA on Windows, is unset)");
  Screen screen(options.colour);
  if (word == "off") {
    bool existed = false;
    // `existed` lets a repeated `lan off` say the engine "was" off instead of reporting a change.
    const std::string problem = platform::RemoveFile(folder, std::string(kNetworkFile), &existed);
    if (!problem.empty()) return Failed(options, "lan", problem);
    screen.Title(existed ? "KEM Engine is off the network" : "KEM Engine was off the network");
    screen.Line("  The engine closes its network listener and every connection on it within a second.");
    screen.Line("  Paired devices stay paired (kem devices); kem lan on lets them in again.");
    return Answer(options, {{"verb", "lan"}, {"on", false}, {"done", true}, {"removed", existed}}, screen, 0);
  }
  // Whatever --address or --port does not set keeps NetworkSetting's own value.
  NetworkSetting setting;
  setting.on = true;
  if (!options.address.empty()) {
    if (!IsIpv4Address(options.address))
      return BadArguments("--address needs an IPv4 address of this computer (or 0.0.0.0 for all)", "kem lan on [--address IP] [--port N]");
    setting.address = options.address;
  }
  // `portGiven` is tested rather than the value, because `options.port` always holds something.
  // 7890 is refused because it is the engine's local port.
  if (options.portGiven) {
    if (options.port == 7890)
      return BadArguments("--port 7890 is the engine's own on this computer: give another", "kem lan on [--address IP] [--port N]");
    setting.port = options.port;
  }
  const std::string problem =
      platform::WriteFileWhole(folder, std::string(kNetworkFile), FormatNetworkSetting(setting), platform::FileGuard::kSecret);
  if (!problem.empty()) return Failed(options, "lan", problem);
  const std::string where = setting.address + ":" + std::to_string(setting.port);
  // Read after the write, only to count paired devices and to hint at kem pair when there are
  // none.
  const PairingState state = ReadPairingState();
  screen.Title("KEM Engine listens for paired devices on " + where);
  screen.Row("network", "on (the engine opens " + where + " within a second)", Tone::kGood);
  screen.Row("paired devices", std::to_string(state.devices.size()));
  screen.Line("  Only devices paired with kem pair get in, each proving itself and sealing every byte;");
  screen.Line("  nothing else on the network is let in. kem lan off closes it again.");
  if (state.devices.empty()) screen.Next("kem pair NAME makes a device and prints its pairing URL.");
  return Answer(options,
                {{"verb", "lan"}, {"on", true}, {"done", true}, {"address", setting.address}, {"port", setting.port}},
                screen, 0);
}

// Validates the arguments, takes the lock, reads the devices, and makes a new id and key. It
// replaces any device with the same name, writes the list whole, then builds the pairing URL and
// shows it once.
int Pair(const Options& options) {
  const std::string usage = "kem pair NAME [--scopes read,switch,exec,diag] [--host H | --local] [--json]";
  const std::string& name = options.words[0];
  if (std::string problem = DeviceNameProblem(name); !problem.empty()) return BadArguments(problem, usage);
  const std::optional<ScopeSet> scopes = ScopesOf(options.scopes);
  if (!scopes) return BadArguments("--scopes takes words of read, switch, exec, diag", usage);
  if (options.local && !options.host.empty()) return BadArguments("--host and --local do not go together", usage);
  const std::string folder = EngineFolder();
  if (folder.empty()) return Failed(options, "pair", "the engine's folder is not known (HOME, or APPDATA on Windows, is unset)");
  // Read, changed and written whole while no other kem does the same.
  const platform::FolderLock lock(folder, kDevicesLock);
  if (!lock.held()) return Failed(options, "pair", lock.problem());
  const PairingState state = ReadPairingState();
  // An unreadable devices file is not replaced. Writing the list whole would drop the devices that
  // could not be read.
  if (!state.devicesProblem.empty()) return Failed(options, "pair", "the devices file is not edited: " + state.devicesProblem);

  PairedDevice device;
  device.name = name;
  device.scopes = *scopes;
  // The id and key are new on every pairing, re-pairing included. If either random source fails,
  // nothing is written.
  device.id = platform::RandomHex(8);
  if (device.id.empty() || !platform::SecureRandom(device.key.data(), device.key.size()))
    return Failed(options, "pair", "the system gave no random bytes for a key");
  bool replaced = false;
  std::vector<PairedDevice> devices;
  // A device with the same name is dropped and the new one appended. Re-pairing therefore moves
  // the name to the end and ends the old key.
  for (const PairedDevice& other : state.devices) {
    if (other.name == name) {
      replaced = true;
    } else {
      devices.push_back(other);
    }
  }
  devices.push_back(device);
  if (std::string problem = WriteDevices(devices); !problem.empty()) return Failed(options, "pair", problem);

  // Where the device finds the engine.
  std::string host = options.host;
  uint16_t port = state.network.port;
  if (options.local) {
    host = "127.0.0.1";
    port = 7890;
  } else if (host.empty()) {
    host = state.network.address != "0.0.0.0" ? state.network.address : platform::FirstNetworkAddress();
    if (host.empty()) host = "127.0.0.1";
  }
  const std::string url = PairingUrl(device.id, device.key, host, port);
  // The key is also returned in base64url form in the JSON answer.
  const std::string key = Base64Url(device.key.data(), device.key.size());
  Screen screen(options.colour);
  screen.Title(std::string(replaced ? "Paired again: " : "Paired: ") + name + " (" + ScopeWords(*scopes, ", ") + ")");
  screen.Line("  Give this pairing URL to the device, once; it is its key, and it is not shown again:");
  screen.Line();
  screen.Line("    " + url);
  screen.Line();
  if (replaced) screen.Next("The device's old URL no longer works; its open connections close within a second.");
  if (!options.local && !state.network.on)
    screen.Next("KEM Engine is not on the network yet: kem lan on lets paired devices in.");
  if (options.local)
    screen.Next("For a program of another account on this computer (a Companion run as a service), at 127.0.0.1:7890.");
  screen.Next("kem unpair \"" + name + "\" takes it away; kem devices lists the paired devices.");
  // Runs after `url` and `key` are built from the key bytes. It clears the new device's key and
  // the key copies in `devices`.
  platform::SecureWipe(device.key.data(), device.key.size());
  for (PairedDevice& d : devices) platform::SecureWipe(d.key.data(), d.key.size());
  return Answer(options,
                {{"name", name}, {"device", device.id}, {"key", key}, {"url", url}, {"scopes", ScopesJson(*scopes)}},
                screen, 0);
}

// Reads without the lock. Devices that were read are listed even when the file also has a problem,
// and then the exit is 1.
int Devices(const Options& options) {
  const PairingState state = ReadPairingState();
  Json list = Json::array();
  Screen screen(options.colour);
  screen.Title("Paired devices" + std::string(state.network.on ? "" : " (KEM Engine is not on the network: kem lan on)"));
  for (const PairedDevice& device : state.devices) {
    const SeenDevice* seen = state.SeenOf(device.id);
    list.push_back(DeviceJson(device, seen));
    screen.Row(device.name, ScopeWords(device.scopes, ", ") + "; " + SeenText(seen));
  }
  if (state.devices.empty()) screen.Line("  none: kem pair NAME makes one");
  if (!state.devicesProblem.empty()) {
    screen.Row("devices file", state.devicesProblem, Tone::kBad);
    return Answer(options, {{"devices", list}, {"problem", state.devicesProblem}}, screen, 1);
  }
  return Answer(options, {{"devices", list}, {"problem", ""}}, screen, 0);
}

// Removes every device whose name matches exactly, then writes the rest whole.
int Unpair(const Options& options) {
  const std::string& name = options.words[0];
  const std::string folder = EngineFolder();
  if (folder.empty()) return Failed(options, "unpair", "the engine's folder is not known (HOME, or APPDATA on Windows, is unset)");
  const platform::FolderLock lock(folder, kDevicesLock);
  if (!lock.held()) return Failed(options, "unpair", lock.problem());
  const PairingState state = ReadPairingState();
  if (!state.devicesProblem.empty())
    return Failed(options, "unpair", "the devices file is not edited: " + state.devicesProblem);
  std::vector<PairedDevice> kept;
  for (const PairedDevice& device : state.devices)
    if (device.name != name) kept.push_back(device);
  // An unchanged count means nothing matched. The file is then left unwritten and the exit reports
  // a failure.
  if (kept.size() == state.devices.size()) return Failed(options, "unpair", "no device is paired as \"" + name + "\" (kem devices)");
  if (std::string problem = WriteDevices(kept); !problem.empty()) return Failed(options, "unpair", problem);
  Screen screen(options.colour);
  screen.Title("Unpaired: " + name);
  screen.Line("  Its key no longer works, and its open connections close within a second.");
  return Answer(options, {{"verb", "unpair"}, {"done", true}, {"name", name}}, screen, 0);
}

}  // namespace KEM::tool
