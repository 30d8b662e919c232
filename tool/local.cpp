/*
 * Reads this user's lock-down token and origins.txt through the platform file helpers and puts
 * what they mean into words. ReadTokenState takes on, usable and problem from the engine's own
 * lock-down reading. A separate guarded read of the token then yields only its length and a short
 * fingerprint. ReadAllowlistState uses the guarded or the plain read depending on whether
 * lock-down is on, then parses the entries with ParseAllowlist. EntryMeaning, EntryPages and
 * ScopesJson describe single entries and scope sets.
 */
#include "tool/local.h"

#include <sstream>

#include "platform/file.h"
#include "platform/random.h"
#include "platform/sha1.h"
#include "platform/token.h"

namespace KEM::tool {

std::string EngineFolder() { return platform::UserFolder(); }

TokenState ReadTokenState() {
  TokenState state;
  const std::string folder = EngineFolder();
  state.file = platform::UserTokenPath();
  // With no folder, only the path is filled in; lock-down reads as off and unusable.
  if (folder.empty()) return state;
  const platform::Lockdown lockdown = platform::ReadLockdown(folder);
  state.on = lockdown.on;
  state.usable = lockdown.token.has_value();
  state.problem = lockdown.problem;
  // The token the file gives, even one too short to be used, so a person can
  // tell which token this computer holds without it being shown.
  const platform::GuardedFile file =
      platform::ReadGuardedFile(folder, "token", platform::FileGuard::kSecret, platform::kTokenMaxBytes);
  if (file.status == platform::GuardedFile::Status::kOk) {
    if (std::optional<std::string> token = platform::TokenFromText(file.text)) {
      uint8_t digest[platform::kSha1Size];
      platform::Sha1(token->data(), token->size(), digest);
      state.chars = token->size();
      // Keeps the first 12 of the digest's hex digits; the token itself is never stored in state.
      state.fingerprint = platform::HexText(digest, sizeof digest).substr(0, 12);
    }
  }
  return state;
}

AllowlistState ReadAllowlistState(bool lockedDown) {
  AllowlistState state;
  const std::string folder = EngineFolder();
  state.file = platform::UserAllowlistPath();
  if (folder.empty()) return state;
  std::string text;
  // Locked down, the guarded read can refuse the file and that is reported. Otherwise any failed
  // plain read counts as absent.
  if (lockedDown) {
    platform::GuardedFile file =
        platform::ReadGuardedFile(folder, "origins.txt", platform::FileGuard::kUserWritable, kAllowlistMaxBytes);
    if (file.status == platform::GuardedFile::Status::kAbsent) return state;
    if (file.status == platform::GuardedFile::Status::kRefused) {
      state.status = AllowlistState::Status::kRefused;
      state.problem = file.problem;
      return state;
    }
    text = std::move(file.text);
  } else {
    std::optional<std::string> file = platform::ReadRegularFile(state.file, kAllowlistMaxBytes);
    if (!file) return state;
    text = std::move(*file);
  }
  state.status = AllowlistState::Status::kOk;
  std::istringstream in(text);
  state.entries = ParseAllowlist(in);
  return state;
}

std::string EntryMeaning(const AllowlistEntry& entry) {
  if (!entry.invalid.empty()) return "ignored: " + entry.invalid;
  const int group = BuiltinGroupOfEntry(entry);
  // The cap is mentioned only for an entry that matches a built-in group without granting every
  // scope.
  if (group >= 0 && entry.scopes != kAllScopes)
    return EntryPages(entry) + "; and caps the built-in trust of " + BuiltinGroupText(group);
  return EntryPages(entry);
}

std::string EntryPages(const AllowlistEntry& entry) {
  if (entry.scheme == "http" || entry.scheme == "https")
    return "pages at " + entry.host + " (" + entry.scheme + "; the other scheme too unless locked down)";
  // Any other scheme is matched only as the exact entry text.
  if (!entry.scheme.empty()) return "exactly " + entry.entry;
  if (entry.entry == "null") return "pages whose origin is \"null\" (files, sandboxed frames)";
  if (entry.entry.rfind("*.", 0) == 0)
    return "pages on every host under " + entry.entry.substr(2) + " (https; http too unless locked down)";
  return "pages at " + entry.entry + " (https; http too unless locked down)";
}

nlohmann::ordered_json ScopesJson(ScopeSet scopes) {
  nlohmann::ordered_json words = nlohmann::ordered_json::array();
  for (const ScopeName& name : kScopeNames)
    if (scopes & name.scope) words.push_back(std::string(name.word));
  return words;
}

}  // namespace KEM::tool
