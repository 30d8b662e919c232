// The origin policy: the built-in hosts, the user's origins.txt (its format,
// each line's meaning and the scopes it grants), and the judgement of one
// Origin in either mode. Read by the handshake, and by kem to say what an
// origin would get and to edit the file.
#pragma once
#include <functional>
#include <iterator>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scopes.h"

namespace KEM {

// The built-in host patterns, consulted in this order: the loopback names, then
// the vendor's two web domains, each bare and as a wildcard for the hosts below it.
inline constexpr std::string_view BuiltinOrigins[] = {
    "localhost", "127.0.0.1", "[::1]", "kem-engine.dev", "*.kem-engine.dev", "kemengine.app", "*.kemengine.app",
};
// The rows of BuiltinOrigins from which on they are the vendor's domains
// (trusted over https only while locked down); the rows before are loopback.
inline constexpr size_t kFirstVendorOrigin = 3;
// The built-in trust comes in groups, each one unit: this computer's names,
// and each vendor domain with the hosts below it. The group of each row.
inline constexpr int kBuiltinGroup[] = {0, 0, 0, 1, 1, 2, 2};
static_assert(std::size(kBuiltinGroup) == std::size(BuiltinOrigins));

std::string Trim(std::string_view text);
std::string ToLower(std::string_view text);
std::string ExtractOriginHost(std::string_view text);
bool MatchOriginPattern(std::string_view host, std::string_view pattern);

// The most of origins.txt that is read; a line cut by this bound is dropped.
inline constexpr size_t kAllowlistMaxBytes = 64 * 1024;

// Opens the user allowlist; null when there is none to read.
using AllowlistOpener = std::function<std::unique_ptr<std::istream>()>;
// The allowlist at path, read at once without blocking: null unless it is a
// regular file that opens; at most kAllowlistMaxBytes of it.
std::unique_ptr<std::istream> OpenAllowlistFile(const std::string& path);
// The user's allowlist (platform/file.h says where); null when its folder's
// variable (HOME, or APPDATA on Windows) is unset or empty, or the file cannot be read.
std::unique_ptr<std::istream> OpenUserAllowlist();
// The same, locked down: read only when nobody else can have changed it
// (platform/file.h, FileGuard::kUserWritable); else null, as if empty.
std::unique_ptr<std::istream> OpenUserAllowlistLockedDown();

// One line of origins.txt. A line is cut at its first '#', trimmed and folded
// to lower case; an empty one is no entry. Its first word is the entry: a
// full origin or URL ("https://panel.example:9000/x", "chrome-extension://id":
// it has "://"), or a host pattern ("panel.example", "*.example", "[::1]",
// "null"). The words after it, if any, are the scopes it grants ("read
// switch"); none: every scope. A word that names no scope makes the line
// invalid: it is ignored.
struct AllowlistEntry {
  int line = 0;            // 1-based
  std::string written;     // the line without its comment, trimmed, as written
  std::string entry;       // the first word, folded
  std::string scheme;      // a full origin's scheme; empty for a host pattern
  std::string host;        // a full origin's host (ExtractOriginHost); the pattern itself otherwise
  ScopeSet scopes = kAllScopes;
  std::string invalid;     // why the line is ignored; empty for a valid entry
};
std::vector<AllowlistEntry> ParseAllowlist(std::istream& in);

// The built-in group an origins.txt entry speaks for: the group of the host
// it names (a wildcard: of the domain under its "*."), or -1 when it names a
// host of no group. An entry for any member caps the whole group's built-in
// trust (JudgeOrigin).
int BuiltinGroupOfEntry(const AllowlistEntry& entry);
// "this computer's names (localhost, 127.0.0.1, [::1])", "kem-engine.dev and the hosts below it".
std::string BuiltinGroupText(int group);

// What an Origin gets.
struct OriginVerdict {
  bool allowed = false;
  ScopeSet scopes = 0;  // when allowed
  int line = 0;         // the origins.txt line that decided; 0 when none did
  std::string why;      // in a few words: "built in (loopback)", "origins.txt line 3", "not listed", ...
};

// The judgement of a non-empty Origin value. Among the valid entries of the
// allowlist that match it, the most specific decides, with its scopes (a full
// origin of the same scheme, then one of another scheme, then the exact host,
// then the longest wildcard; the first line among equals). Otherwise the
// built-in hosts allow, with every scope unless entries name a member of
// the host's built-in group: then with only the scopes every such entry
// grants (so "localhost read" narrows 127.0.0.1 and [::1] too, and
// "kem-engine.dev read" every host below it); an origin that is not http(s) (an extension, a
// custom scheme) is not policed and gets every scope. Locked down: an origin
// that is not http(s) only when listed as a full origin of its own scheme;
// the vendor's domains, host patterns and wildcards over https only (a host
// pattern also over http for the loopback names, and "null" as listed); a full
// origin for its own scheme only.
OriginVerdict JudgeOrigin(std::string_view origin, const std::vector<AllowlistEntry>& allowlist, bool lockedDown);
// The same with the allowlist opened by openAllowlist, read afresh on every
// call; an empty openAllowlist reads the user's, the locked-down way while
// locked down.
OriginVerdict JudgeOrigin(std::string_view origin, const AllowlistOpener& openAllowlist, bool lockedDown);
bool IsOriginAllowed(std::string_view origin, const AllowlistOpener& openAllowlist = {}, bool lockedDown = false);

}  // namespace KEM
