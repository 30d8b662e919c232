// The four things a connection may be allowed to do, as origins.txt grants
// them per origin and the dispatcher enforces them: their words and bits.
// Shared by the origin policy (server/) and the dispatcher (commands/).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KEM {

using ScopeSet = uint8_t;

enum Scope : ScopeSet {
  kScopeRead = 1,    // every question (get.*) and every subscription and unsubscription
  kScopeSwitch = 2,  // multicam.angle
  kScopeExec = 4,    // exec, and any message run as a host command by name
  kScopeDiag = 8,    // dump.angle, debug.tlscan
};
inline constexpr ScopeSet kAllScopes = kScopeRead | kScopeSwitch | kScopeExec | kScopeDiag;

struct ScopeName {
  Scope scope;
  std::string_view word;
};
// In the order they are listed (get.info, kem, the docs).
inline constexpr ScopeName kScopeNames[] = {
    {kScopeRead, "read"}, {kScopeSwitch, "switch"}, {kScopeExec, "exec"}, {kScopeDiag, "diag"}};

// The scope a word names (exactly, lower case); nullopt for any other word.
inline std::optional<Scope> ScopeFromWord(std::string_view word) {
  for (const ScopeName& name : kScopeNames)
    if (name.word == word) return name.scope;
  return std::nullopt;
}

// The words of a set, in kScopeNames order, joined by separator.
inline std::string ScopeWords(ScopeSet scopes, std::string_view separator = " ") {
  std::string out;
  for (const ScopeName& name : kScopeNames) {
    if (!(scopes & name.scope)) continue;
    if (!out.empty()) out += separator;
    out += name.word;
  }
  return out;
}

}  // namespace KEM
