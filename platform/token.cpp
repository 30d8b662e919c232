/*
 * Turns a token file into the lock-down state: ReadLockdown reads it through the guarded reader,
 * TokenFromText keeps the trimmed first line, and ReadLockdown then judges that line's length.
 * ReadUserLockdown only supplies the user's folder; with none, lock-down is off.
 */
#include "platform/token.h"

#include "platform/file.h"

namespace KEM::platform {

std::optional<std::string> TokenFromText(std::string text) {
  if (text.size() > kTokenMaxBytes) return std::nullopt;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  const size_t end = text.find('\n');
  // A CRLF first line keeps its CR here; the trim below removes it.
  if (end != std::string::npos) text.resize(end);
  constexpr const char* kBlanks = " \t\r";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::nullopt;  // an empty token opens nothing
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

Lockdown ReadLockdown(const std::string& folder, const std::string& name) {
  Lockdown lockdown;
  // One byte past the bound is asked for, so a file longer than kTokenMaxBytes shows as such
  // rather than as a cut token.
  GuardedFile file = ReadGuardedFile(folder, name, FileGuard::kSecret, kTokenMaxBytes + 1);
  if (file.status == GuardedFile::Status::kAbsent) return lockdown;
  // From here on lock-down stays on whatever the file holds; only an absent file leaves it off.
  lockdown.on = true;
  if (file.status == GuardedFile::Status::kRefused) {
    lockdown.problem = std::move(file.problem);
    return lockdown;
  }
  // Measured before the text is moved; TokenFromText refuses such text too, so this branch order
  // makes the length, not "no token", the stated problem.
  const bool tooLong = file.text.size() > kTokenMaxBytes;
  std::optional<std::string> token = TokenFromText(std::move(file.text));
  if (tooLong) {
    lockdown.problem = "the token file is longer than " + std::to_string(kTokenMaxBytes) + " bytes";
  } else if (!token) {
    lockdown.problem = "the token file holds no token (its first line is empty)";
  } else if (token->size() < kTokenMinChars) {
    lockdown.problem = "the token is shorter than 128 bits (" + std::to_string(kTokenMinChars) + " characters)";
  } else {
    lockdown.token = std::move(token);
  }
  return lockdown;
}

Lockdown ReadUserLockdown() {
  const std::string folder = UserFolder();
  if (folder.empty()) return {};
  return ReadLockdown(folder);
}

}  // namespace KEM::platform
