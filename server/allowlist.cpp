// The origin policy: origins.txt's lines and the judgement of an Origin.
#include "server/allowlist.h"

#include <sstream>

#include "platform/file.h"

namespace KEM {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";

// The scheme of a folded origin or URL ("https", "chrome-extension"); empty
// when it has none.
std::string_view SchemeOf(std::string_view text) {
  const size_t end = text.find("://");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end);
}

bool IsHttpScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool IsLoopbackHost(std::string_view host) {
  // Exact comparison with the loopback rows only, so a host below "localhost" is not one.
  for (size_t row = 0; row < kFirstVendorOrigin; ++row)
    if (host == BuiltinOrigins[row]) return true;
  return false;
}

// How specific a matching entry is: higher decides.
int Specificity(const AllowlistEntry& entry, std::string_view scheme) {
  // A full origin outranks any host pattern: 4000 on the origin's own scheme, 3000 on the other;
  // an exact host gets 2000 and a wildcard 1000 plus its length, so "*.a.example" (1011) beats
  // "*.example" (1009).
  if (!entry.scheme.empty()) return entry.scheme == scheme ? 4000 : 3000;
  if (entry.host.size() >= 2 && entry.host[0] == '*' && entry.host[1] == '.')
    return 1000 + static_cast<int>(entry.host.size() > 999 ? 999 : entry.host.size());
  return 2000;
}

}  // namespace

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kWhiteSpace);
  return std::string(text.substr(first, last - first + 1));
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ExtractOriginHost(std::string_view text) {
  const size_t scheme = text.find("://");
  if (scheme != std::string_view::npos) text = text.substr(scheme + 3);
  const size_t cut = text.find_first_of("/?#");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  // A bracketed IPv6 host keeps its brackets and drops the port after "]": "[::1]:8080" gives
  // "[::1]".
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close != std::string_view::npos) text = text.substr(0, close + 1);
  } else {
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) text = text.substr(0, colon);
  }
  return ToLower(text);
}

bool MatchOriginPattern(std::string_view host, std::string_view pattern) {
  if (pattern.empty() || host.empty()) return false;
  if (pattern.size() >= 3 && pattern[0] == '*' && pattern[1] == '.') {
    // The suffix keeps its dot and the host must be longer than it: "*.example" matches
    // "a.example" but not "example" or ".example"; a pattern of just "*." falls to the exact
    // compare.
    const std::string_view suffix = pattern.substr(1);
    return host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix;
  }
  return host == pattern;
}

std::unique_ptr<std::istream> OpenAllowlistFile(const std::string& path) {
  bool more = false;
  std::optional<std::string> text = platform::ReadRegularFile(path, kAllowlistMaxBytes, &more);
  if (!text) return nullptr;
  // When the file goes on past the bound, the line cut by the bound is
  // dropped rather than read as a shorter entry.
  if (more) text->resize(text->rfind('\n') == std::string::npos ? 0 : text->rfind('\n') + 1);
  return std::make_unique<std::istringstream>(std::move(*text));
}

std::unique_ptr<std::istream> OpenUserAllowlist() {
  const std::string path = platform::UserAllowlistPath();
  if (path.empty()) return nullptr;
  return OpenAllowlistFile(path);
}

std::unique_ptr<std::istream> OpenUserAllowlistLockedDown() {
  const std::string folder = platform::UserFolder();
  if (folder.empty()) return nullptr;
  platform::GuardedFile file =
      platform::ReadGuardedFile(folder, "origins.txt", platform::FileGuard::kUserWritable, kAllowlistMaxBytes);
  if (file.status != platform::GuardedFile::Status::kOk) return nullptr;
  std::string& text = file.text;
  // The same cut as in OpenAllowlistFile: a line cut by the bound is dropped.
  if (file.more) text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  return std::make_unique<std::istringstream>(std::move(text));
}

std::vector<AllowlistEntry> ParseAllowlist(std::istream& in) {
  std::vector<AllowlistEntry> entries;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so each entry's line matches the file.
    ++number;
    std::string_view text = line;
    const size_t hash = text.find('#');
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    AllowlistEntry entry;
    entry.line = number;
    entry.written = Trim(text);
    if (entry.written.empty()) continue;
    const std::string folded = ToLower(entry.written);
    std::istringstream words(folded);
    // The first word comes from the folded text, while written keeps the case as typed.
    words >> entry.entry;
    entry.scheme = std::string(SchemeOf(entry.entry));
    entry.host = entry.scheme.empty() ? entry.entry : ExtractOriginHost(entry.entry);
    std::string word;
    ScopeSet scopes = 0;
    bool any = false;
    while (words >> word) {
      any = true;
      const std::optional<Scope> scope = ScopeFromWord(word);
      if (!scope) {
        // The line is still returned with its reason, and every judgement below skips it.
        entry.invalid = "\"" + word + "\" is not a scope (read, switch, exec, diag)";
        break;
      }
      scopes |= *scope;
    }
    // No words after the entry leave the default kAllScopes; "localhost read switch" gives
    // read|switch.
    if (any && entry.invalid.empty()) entry.scopes = scopes;
    entries.push_back(std::move(entry));
  }
  return entries;
}

int BuiltinGroupOfEntry(const AllowlistEntry& entry) {
  if (!entry.scheme.empty() && !IsHttpScheme(entry.scheme)) return -1;
  std::string_view host = entry.host;
  // A wildcard speaks for the domain under it: "*.localhost" counts as "localhost", group 0.
  if (host.size() > 2 && host[0] == '*' && host[1] == '.') host.remove_prefix(2);
  for (size_t row = 0; row < std::size(BuiltinOrigins); ++row)
    if (host == BuiltinOrigins[row] || MatchOriginPattern(host, BuiltinOrigins[row])) return kBuiltinGroup[row];
  return -1;
}

std::string BuiltinGroupText(int group) {
  std::string members;
  for (size_t row = 0; row < std::size(BuiltinOrigins); ++row) {
    if (kBuiltinGroup[row] != group) continue;
    // A vendor group is named by its first row, the bare domain; only group 0 lists every member.
    if (group != 0) return std::string(BuiltinOrigins[row]) + " and the hosts below it";
    members += (members.empty() ? "" : ", ") + std::string(BuiltinOrigins[row]);
  }
  return "this computer's names (" + members + ")";
}

OriginVerdict JudgeOrigin(std::string_view origin, const std::vector<AllowlistEntry>& allowlist, bool lockedDown) {
  const std::string folded = ToLower(Trim(origin));
  const std::string scheme(SchemeOf(folded));
  const bool http = IsHttpScheme(scheme);
  const bool isNull = folded == "null";
  // Three kinds of origin follow: http(s), the literal "null", and any other scheme; text with no
  // scheme that is not "null" is settled here.
  if (!http && !isNull && scheme.empty()) {
    // No scheme at all: nothing a browser sends, no full origin to list.
    if (lockedDown) return {false, 0, 0, "locked down: not an origin"};
    return {true, kAllScopes, 0, "not policed (not an http(s) origin)"};
  }
  // "null" has no URL to take a host from, so it is matched as the host "null".
  const std::string host = isNull ? std::string("null") : ExtractOriginHost(folded);

  const AllowlistEntry* best = nullptr;
  int bestRank = -1;
  // Every valid entry is tried; only a strictly higher rank replaces best, so the first line among
  // equals decides.
  for (const AllowlistEntry& entry : allowlist) {
    if (!entry.invalid.empty()) continue;
    bool matches = false;
    if (!entry.scheme.empty()) {
      if (http) {
        // A full http(s) origin: its host on either scheme, as it always has;
        // locked down, on its own scheme only.
        matches = IsHttpScheme(entry.scheme) && (!lockedDown || entry.scheme == scheme) &&
                  MatchOriginPattern(host, entry.host);
      } else if (!isNull) {
        matches = entry.scheme == scheme && entry.host == host;  // an extension: listed in full
      }
    } else if (http || isNull) {
      // Locked down, a host pattern allows plain http only for loopback hosts; "null" and https
      // origins are unaffected.
      matches = MatchOriginPattern(host, entry.host) &&
                (!lockedDown || isNull || scheme == "https" || IsLoopbackHost(host));
    }
    if (!matches) continue;
    const int rank = Specificity(entry, scheme);
    if (rank > bestRank) {
      best = &entry;
      bestRank = rank;
    }
  }
  // A matching entry decides outright, with exactly its scopes, and no built-in cap applies.
  if (best) return {true, best->scopes, best->line, "origins.txt line " + std::to_string(best->line)};

  if (http) {
    for (size_t row = 0; row < std::size(BuiltinOrigins); ++row) {
      // Loopback rows match over http even locked down; vendor rows then need https.
      if (lockedDown && row >= kFirstVendorOrigin && scheme != "https") continue;
      if (!MatchOriginPattern(host, BuiltinOrigins[row])) continue;
      OriginVerdict verdict{true, kAllScopes, 0,
                            row < kFirstVendorOrigin ? "built in (loopback)" : "built in (the vendor's domain)"};
      // Entries for any member of the group cap it: what each of them grants.
      std::string lines;
      for (const AllowlistEntry& entry : allowlist) {
        if (!entry.invalid.empty() || BuiltinGroupOfEntry(entry) != kBuiltinGroup[row]) continue;
        verdict.scopes &= entry.scopes;
        if (verdict.line == 0) verdict.line = entry.line;
        lines += (lines.empty() ? "" : ", ") + std::to_string(entry.line);
      }
      if (!lines.empty())
        verdict.why += std::string(", capped by origins.txt line") + (lines.find(',') == std::string::npos ? " " : "s ") + lines;
      return verdict;
    }
    // An http(s) origin that neither an entry nor a built-in host matched.
    return {false, 0, 0, lockedDown ? "not listed for this scheme while locked down" : "not listed"};
  }
  if (isNull) return {false, 0, 0, "not listed"};
  // Any other scheme: refused locked down unless an entry of its own scheme matched above;
  // otherwise not policed.
  if (lockedDown) return {false, 0, 0, "locked down: not listed as a full origin"};
  return {true, kAllScopes, 0, "not policed (not an http(s) origin)"};
}

OriginVerdict JudgeOrigin(std::string_view origin, const AllowlistOpener& openAllowlist, bool lockedDown) {
  // A given opener wins; otherwise the user's file, read under the guard while locked down.
  std::unique_ptr<std::istream> list = openAllowlist ? openAllowlist()
                                       : lockedDown  ? OpenUserAllowlistLockedDown()
                                                     : OpenUserAllowlist();
  // No list, including a guarded read that failed, judges as an empty allowlist.
  const std::vector<AllowlistEntry> entries = list ? ParseAllowlist(*list) : std::vector<AllowlistEntry>{};
  return JudgeOrigin(origin, entries, lockedDown);
}

bool IsOriginAllowed(std::string_view origin, const AllowlistOpener& openAllowlist, bool lockedDown) {
  return JudgeOrigin(origin, openAllowlist, lockedDown).allowed;
}

}  // namespace KEM
