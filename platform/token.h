// Lock-down: on while the user's token file exists (platform/file.h says
// where). The token is the file's first line, without a leading byte-order
// mark and without the spaces, tabs and CR around it. A token file that is
// not the user's alone (platform/file.h, FileGuard::kSecret), or whose token
// is shorter than 128 bits, keeps lock-down on but gives no token, so nothing
// that needs the token gets in.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace KEM::platform {

// The most of a token file that is read; a real token is 64 hex characters.
inline constexpr size_t kTokenMaxBytes = 1024;
// The shortest usable token: 128 bits written in hex.
inline constexpr size_t kTokenMinChars = 32;

struct Lockdown {
  bool on = false;
  std::optional<std::string> token;  // set only when on and the file is usable
  std::string problem;               // on without a token: why, for a person to mend
};

// The token text of a file's contents: its first line without a leading BOM
// and the blanks (space, tab, CR) around it; nullopt when that is empty or the
// text is longer than kTokenMaxBytes. Its length is not judged here.
std::optional<std::string> TokenFromText(std::string text);

// The lock-down state the token file named name in folder (with its trailing
// separator) gives, read afresh without blocking.
Lockdown ReadLockdown(const std::string& folder, const std::string& name = "token");
// The same for the user's token file; off when its folder's variable is unset.
Lockdown ReadUserLockdown();

}  // namespace KEM::platform
