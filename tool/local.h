// This computer's files that decide who gets in, read by the engine's own
// rules: the lock-down token and origins.txt, in the user's engine folder.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/allowlist.h"

namespace KEM::tool {

struct TokenState {
  std::string file;         // where the token file is (or would be)
  bool on = false;          // the file exists: lock-down is on
  bool usable = false;      // the engine takes a token from it
  std::string problem;      // on and not usable: why
  size_t chars = 0;         // the token's length, when the file gives one
  std::string fingerprint;  // the first 12 hex digits of the token's SHA-1, when the file gives one
};
TokenState ReadTokenState();

struct AllowlistState {
  std::string file;
  enum class Status { kAbsent, kRefused, kOk } status = Status::kAbsent;
  std::string problem;  // kRefused: why the engine does not read it (locked down)
  std::vector<AllowlistEntry> entries;
};
// origins.txt as the engine reads it now: read only when nobody else can have
// changed it while locked down.
AllowlistState ReadAllowlistState(bool lockedDown);

// What an entry lets in, in a few words ("pages at panel.example (https; http
// unless locked down)").
std::string EntryMeaning(const AllowlistEntry& entry);
// The pages alone, without what the entry caps.
std::string EntryPages(const AllowlistEntry& entry);

// The folder the engine reads for this user; empty when the variable that
// places it (HOME, APPDATA) is unset.
std::string EngineFolder();

nlohmann::ordered_json ScopesJson(ScopeSet scopes);

}  // namespace KEM::tool
