// Lock-down: on while the user's token file exists (platform/file.h says
// where); the token is its first line, trimmed. A token file that someone
// else may read or write, or that is not a small regular file, keeps
// lock-down on but gives no token, so nothing that needs it gets in.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace KEM::platform {

// The most of a token file that is read; a real token is 64 hex characters.
inline constexpr size_t kTokenMaxBytes = 1024;

struct Lockdown {
  bool on = false;
  std::optional<std::string> token;  // set only when on and the file is usable
};

// The token a usable token file's text gives: its first line, trimmed;
// nullopt when that is empty or the text is longer than kTokenMaxBytes.
std::optional<std::string> TokenFromText(std::string text);

// The lock-down state the token file at path gives, read afresh (no blocking).
Lockdown ReadLockdown(const std::string& path);
// The same for the user's token file; off when its folder's variable is unset.
Lockdown ReadUserLockdown();

}  // namespace KEM::platform
