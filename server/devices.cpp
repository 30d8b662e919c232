#include "server/devices.h"

#include <cstring>

#include "platform/file.h"

namespace KEM {
namespace {

int UrlValue(char c) {
  const char* at = std::strchr(kBase64UrlAlphabet, c);
  return c != '\0' && at ? static_cast<int>(at - kBase64UrlAlphabet) : -1;
}

// The lines of text, without their ends (LF, or CR LF).
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The next word of rest (up to a space), taken off it.
std::string_view Word(std::string_view& rest) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const size_t end = rest.find(' ');
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return word;
}

bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size() || (n == 2 && b < 0xC2)) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::optional<ScopeSet> ScopesFromList(std::string_view list) {
  ScopeSet scopes = 0;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::optional<Scope> scope = ScopeFromWord(list.substr(0, comma));
    if (!scope) return std::nullopt;
    scopes = static_cast<ScopeSet>(scopes | *scope);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (scopes == 0) return std::nullopt;
  return scopes;
}

}  // namespace

std::optional<std::string> FromBase64Url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int value = UrlValue(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // The unused low bits of the last character must be zero (one text per bytes).
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

std::string DeviceNameProblem(std::string_view name) {
  if (name.empty()) return "a device needs a name";
  if (name.size() > kMaxDeviceNameBytes) return "a device's name is at most 64 bytes";
  if (!ValidUtf8(name)) return "a device's name must be UTF-8";
  for (char c : name)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) return "a device's name holds no control characters";
  if (name.front() == ' ' || name.back() == ' ') return "a device's name does not begin or end with a space";
  return {};
}

std::vector<PairedDevice> ParseDevices(std::string_view text) {
  std::vector<PairedDevice> devices;
  int number = 0;
  for (std::string_view line : Lines(text)) {
    ++number;
    if (line.empty() || line[0] == '#' || line.find_first_not_of(' ') == std::string_view::npos) continue;
    PairedDevice device;
    device.line = number;
    std::string_view rest = line;
    const std::string_view id = Word(rest);
    const std::string_view key = Word(rest);
    const std::string_view scopes = Word(rest);
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    device.id = std::string(id);
    device.name = std::string(rest);
    const std::optional<std::string> keyBytes = FromBase64Url(key);
    const std::optional<ScopeSet> scopeSet = ScopesFromList(scopes);
    if (!ValidDeviceId(id)) {
      device.invalid = "the id is not 1 to 64 letters, digits or '-'";
    } else if (!keyBytes || keyBytes->size() != kDeviceKeySize) {
      device.invalid = "the key is not 32 bytes in base64url";
    } else if (!scopeSet) {
      device.invalid = "the scopes are not words of read, switch, exec, diag joined by ','";
    } else if (std::string problem = DeviceNameProblem(device.name); !problem.empty()) {
      device.invalid = problem;
    } else {
      std::memcpy(device.key.data(), keyBytes->data(), kDeviceKeySize);
      device.scopes = *scopeSet;
    }
    for (const PairedDevice& earlier : devices)
      if (device.invalid.empty() && earlier.invalid.empty() && (earlier.id == device.id || earlier.name == device.name))
        device.invalid = "another line (" + std::to_string(earlier.line) + ") has the same id or name";
    devices.push_back(std::move(device));
  }
  return devices;
}

std::string FormatDevices(const std::vector<PairedDevice>& devices) {
  std::string text =
      "# KEM Engine's paired devices, one per line: ID KEY SCOPES NAME. Written by kem pair and kem unpair.\n"
      "# Secret: each line holds a device's key. Keep this file yours alone.\n";
  for (const PairedDevice& device : devices) {
    if (!device.invalid.empty()) continue;
    text += device.id + " " + Base64Url(device.key.data(), device.key.size()) + " " + ScopeWords(device.scopes, ",") +
            " " + device.name + "\n";
  }
  return text;
}

bool IsIpv4Address(std::string_view text) {
  int parts = 0;
  while (parts < 4) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (std::stoi(std::string(part)) > 255 || (part.size() > 1 && part[0] == '0')) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4 && text.find('.') == std::string_view::npos;
}

NetworkSetting ParseNetworkSetting(std::string_view text) {
  NetworkSetting setting;
  setting.on = true;
  int number = 0;
  for (std::string_view line : Lines(text)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::string_view rest = line;
    const std::string_view key = Word(rest);
    const std::string_view value = Word(rest);
    const std::string where = "line " + std::to_string(number) + ": ";
    if (key.empty()) continue;
    if (!rest.empty() && rest.find_first_not_of(' ') != std::string_view::npos) {
      setting.problem = where + "one value after " + std::string(key);
    } else if (key == "address") {
      if (!IsIpv4Address(value)) setting.problem = where + "the address is not an IPv4 address";
      setting.address = std::string(value);
    } else if (key == "port") {
      const long port = value.find_first_not_of("0123456789") == std::string_view::npos && !value.empty() && value.size() < 6
                            ? std::stol(std::string(value))
                            : 0;
      if (port < 1 || port > 65535) setting.problem = where + "the port is not a number from 1 to 65535";
      setting.port = static_cast<uint16_t>(port);
    } else {
      setting.problem = where + "no setting \"" + std::string(key) + "\" (address, port)";
    }
    if (!setting.problem.empty()) break;
  }
  if (!setting.problem.empty()) setting.on = false;
  return setting;
}

std::string FormatNetworkSetting(const NetworkSetting& setting) {
  return "# KEM Engine on the network: written by kem lan on, removed by kem lan off.\n"
         "address " + setting.address + "\nport " + std::to_string(setting.port) + "\n";
}

DevicesFile ReadUserDevices() {
  DevicesFile file;
  const std::string folder = platform::UserFolder();
  if (folder.empty()) return file;
  platform::GuardedFile read =
      platform::ReadGuardedFile(folder, std::string(kDevicesFile), platform::FileGuard::kSecret, kDevicesMaxBytes);
  if (read.status == platform::GuardedFile::Status::kAbsent) return file;
  file.present = true;
  if (read.status == platform::GuardedFile::Status::kRefused) {
    file.problem = read.problem;
    return file;
  }
  if (read.more) {
    file.problem = "the devices file is longer than 256 KiB";
    return file;
  }
  file.devices = ParseDevices(read.text);
  platform::SecureWipe(read.text.data(), read.text.size());
  return file;
}

NetworkSetting ReadUserNetworkSetting() {
  const std::string folder = platform::UserFolder();
  if (folder.empty()) return {};
  const platform::GuardedFile read =
      platform::ReadGuardedFile(folder, std::string(kNetworkFile), platform::FileGuard::kSecret, 4096);
  if (read.status == platform::GuardedFile::Status::kAbsent) return {};
  if (read.status == platform::GuardedFile::Status::kRefused) {
    NetworkSetting refused;
    refused.problem = read.problem;
    return refused;
  }
  return ParseNetworkSetting(read.text);
}

std::string PairingUrl(const std::string& id, const DeviceKey& key, const std::string& host, uint16_t port) {
  return "kem://" + id + ":" + Base64Url(key.data(), key.size()) + "@" + host + ":" + std::to_string(port) + "/";
}

std::optional<PairingTarget> ParsePairingUrl(std::string_view url) {
  constexpr std::string_view kScheme = "kem://";
  if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  url.remove_prefix(kScheme.size());
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  const size_t at = url.rfind('@');
  const size_t colon = url.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return std::nullopt;
  PairingTarget target;
  target.id = std::string(url.substr(0, colon));
  const std::optional<std::string> key = FromBase64Url(url.substr(colon + 1, at - colon - 1));
  const std::string_view hostPort = url.substr(at + 1);
  const size_t portColon = hostPort.rfind(':');
  if (!key || key->size() != kDeviceKeySize || portColon == std::string_view::npos || portColon == 0) return std::nullopt;
  const std::string_view portText = hostPort.substr(portColon + 1);
  if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const long port = std::stol(std::string(portText));
  if (port < 1 || port > 65535 || !ValidDeviceId(target.id)) return std::nullopt;
  std::memcpy(target.key.data(), key->data(), kDeviceKeySize);
  target.host = std::string(hostPort.substr(0, portColon));
  target.port = static_cast<uint16_t>(port);
  return target;
}

std::vector<SeenDevice> ParseSeen(std::string_view text) {
  std::vector<SeenDevice> seen;
  for (std::string_view line : Lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    std::string_view rest = line;
    SeenDevice device;
    device.id = std::string(Word(rest));
    device.address = std::string(Word(rest));
    const std::string_view when = Word(rest);
    if (device.id.empty() || device.address.empty() || when.empty() ||
        when.find_first_not_of("0123456789") != std::string_view::npos || when.size() > 15)
      continue;
    device.when = std::stoll(std::string(when));
    seen.push_back(std::move(device));
  }
  return seen;
}

std::string FormatSeen(const std::vector<SeenDevice>& seen) {
  std::string text = "# Where each paired device was last seen: ID ADDRESS UNIX-SECONDS. Written by KEM Engine.\n";
  for (const SeenDevice& device : seen) text += device.id + " " + device.address + " " + std::to_string(device.when) + "\n";
  return text;
}

}  // namespace KEM
