// The engine folder's files for paired devices, read by the engine and
// written by kem: the devices (each one's id, key, scopes and name: a secret,
// read and written by the token file's rules), the network setting (the
// network listener's address and port: the user's alone, by the same rules),
// where each device was last seen (written by the engine), and the pairing
// URL that carries a device's id and key to it once.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scopes.h"
#include "server/handshake.h"
#include "server/pairing_proof.h"

namespace KEM {

inline constexpr std::string_view kDevicesFile = "devices";
inline constexpr std::string_view kNetworkFile = "network";
inline constexpr std::string_view kSeenFile = "devices-seen";
inline constexpr size_t kDevicesMaxBytes = 256 * 1024;
inline constexpr size_t kMaxDeviceNameBytes = 64;
inline constexpr uint16_t kDefaultNetworkPort = 7892;

// The bytes of a base64url text without padding; nullopt for any other character, or a length no bytes give.
std::optional<std::string> FromBase64Url(std::string_view text);

// One line of the devices file: "ID KEY SCOPES NAME", the key in base64url,
// the scopes as words joined by ',' (read,switch,exec,diag), the name the
// rest of the line. Lines starting with '#' and blank lines are no device.
struct PairedDevice {
  std::string id;
  DeviceKey key{};
  ScopeSet scopes = 0;
  std::string name;
  int line = 0;          // 1-based, in the file
  std::string invalid;   // why the line is ignored; empty for a device
  ~PairedDevice() { platform::SecureWipe(key.data(), key.size()); }
  PairedDevice() = default;
  PairedDevice(const PairedDevice&) = default;
  PairedDevice& operator=(const PairedDevice&) = default;
};
std::vector<PairedDevice> ParseDevices(std::string_view text);
// The file's text for these devices (the invalid ones left out), with its heading.
std::string FormatDevices(const std::vector<PairedDevice>& devices);

// Why a name cannot be a device's: empty, longer than 64 bytes, a control
// character or bytes that are not UTF-8 in it, or blank at either end.
std::string DeviceNameProblem(std::string_view name);

// The network setting: "address A.B.C.D" and "port N" lines.
struct NetworkSetting {
  bool on = false;                // the file is there and usable
  std::string address = "0.0.0.0";
  uint16_t port = kDefaultNetworkPort;
  std::string problem;            // the file is there but not usable: why
};
NetworkSetting ParseNetworkSetting(std::string_view text);
std::string FormatNetworkSetting(const NetworkSetting& setting);
// Whether text is a dotted IPv4 address (four numbers 0 to 255).
bool IsIpv4Address(std::string_view text);

// The user's files, read by the token file's rules (platform/file.h,
// FileGuard::kSecret). A devices file that is refused gives no device; a
// network file that is refused or invalid keeps the network listener shut
// (problem says why).
struct DevicesFile {
  bool present = false;
  std::string problem;  // refused: why
  std::vector<PairedDevice> devices;
};
DevicesFile ReadUserDevices();
NetworkSetting ReadUserNetworkSetting();

// "kem://ID:KEY@HOST:PORT/" and back.
std::string PairingUrl(const std::string& id, const DeviceKey& key, const std::string& host, uint16_t port);
struct PairingTarget {
  std::string id;
  DeviceKey key{};
  std::string host;
  uint16_t port = 0;
};
std::optional<PairingTarget> ParsePairingUrl(std::string_view url);

// Where each device was last seen: "ID ADDRESS UNIX-SECONDS" lines.
struct SeenDevice {
  std::string id;
  std::string address;
  int64_t when = 0;
};
std::vector<SeenDevice> ParseSeen(std::string_view text);
std::string FormatSeen(const std::vector<SeenDevice>& seen);

}  // namespace KEM
