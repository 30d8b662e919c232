#include "platform/token.h"

#include "platform/file.h"

namespace KEM::platform {

std::optional<std::string> TokenFromText(std::string text) {
  if (text.size() > kTokenMaxBytes) return std::nullopt;
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;  // an empty token opens nothing
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

Lockdown ReadLockdown(const std::string& path) {
  Lockdown lockdown;
  std::string text;
  const PrivateFile file = ReadPrivateFile(path, kTokenMaxBytes + 1, &text);
  if (file == PrivateFile::kAbsent) return lockdown;
  lockdown.on = true;
  if (file == PrivateFile::kOk) lockdown.token = TokenFromText(std::move(text));
  return lockdown;
}

Lockdown ReadUserLockdown() {
  const std::string path = UserTokenPath();
  if (path.empty()) return {};
  return ReadLockdown(path);
}

}  // namespace KEM::platform
