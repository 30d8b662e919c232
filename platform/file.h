// The two files the plug-in reads: the user's origin allowlist, and the
// lock-down token beside it.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace KEM::platform {

// Up to maxBytes of the file at path (UTF-8), read at once and without ever
// blocking: nullopt unless it is a regular file that opens. A FIFO or named
// pipe, a device, a folder, or a link to any of them is refused before any
// read; a file that another program holds open or locked never makes this
// wait. *more is set when the file goes on past maxBytes.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes, bool* more = nullptr);

// The engine's folder for this user, with a trailing separator (UTF-8):
//   macOS, Linux: $HOME/Library/Application Support/KEM Engine/
//   Windows:      %APPDATA%\KEM Engine\ (a backslash at the end)
// Empty when that variable is unset or empty.
std::string UserFolder();

// Where the user's allowlist lives (UTF-8):
//   macOS, Linux: $HOME/Library/Application Support/KEM Engine/origins.txt
//   Windows:      %APPDATA%\KEM Engine\origins.txt
// Empty when that variable is unset or empty.
std::string UserAllowlistPath();

// The lock-down token file: "token" in the allowlist's folder. Empty when
// that folder's variable is unset or empty.
std::string UserTokenPath();

// A file only its owner may read and write (a secret), read as
// ReadRegularFile reads: kAbsent when there is no such file; kRefused when
// there is something at path that is not a regular file, cannot be read, or
// that someone other than the user running this process may read or write
// (POSIX: owned by another user, or any group or other permission bit;
// Windows: an access-allowed entry for anyone but the user, LocalSystem and
// the administrators, or no access list); else
// kOk with up to maxBytes of it in *text.
enum class PrivateFile { kAbsent, kRefused, kOk };
PrivateFile ReadPrivateFile(const std::string& path, size_t maxBytes, std::string* text);

}  // namespace KEM::platform
