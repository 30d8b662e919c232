// kem origin, kem allow, kem deny: what an origin gets, and origins.txt
// edited line by line (every other line and comment kept as written), the
// file replaced whole so the engine never reads half of it.
#include <cstdio>
#include <sstream>

#include "platform/file.h"
#include "tool/engine.h"
#include "tool/local.h"
#include "tool/origins.h"
#include "tool/screen.h"
#include "tool/verbs.h"

namespace KEM::tool {
namespace {

using Json = nlohmann::ordered_json;

// The lock file kem allow and kem deny take origins.txt under.
constexpr char kOriginsLock[] = ".origins.lock";

// Written only when kem allow creates origins.txt. Both lines are comments, so EntryOfLine gives
// "" for them and they are never matched or removed.
constexpr char kNewFileHeading[] =
    "# Origins allowed to connect to KEM Engine, one per line, with the scopes they get\n"
    "# (read, switch, exec, diag; none written: every scope). kem status explains each line.\n";

// Reports an empty scope set for a refused origin, whatever `verdict.scopes` holds. This way a
// JSON reader never sees scopes for an origin that does not get in.
Json VerdictJson(const OriginVerdict& verdict) {
  return {{"allowed", verdict.allowed},
          {"scopes", ScopesJson(verdict.allowed ? verdict.scopes : 0)},
          {"line", verdict.line},
          {"why", verdict.why}};
}

// The full set is shown as "every scope" rather than as a list of its words.
std::string VerdictText(const OriginVerdict& verdict) {
  if (!verdict.allowed) return "no: " + verdict.why;
  return "yes, " + (verdict.scopes == kAllScopes ? std::string("every scope") : ScopeWords(verdict.scopes, ", ")) +
         " (" + verdict.why + ")";
}

// The entry one line of origins.txt names ("" for a comment or a blank line).
std::string EntryOfLine(const std::string& line) {
  // Parsing the line with the same ParseAllowlist used for the whole file means kem and the parser
  // agree on which entry a line names. Only the first parsed entry counts.
  std::istringstream in(line);
  const std::vector<AllowlistEntry> parsed = ParseAllowlist(in);
  return parsed.empty() ? std::string() : parsed[0].entry;
}

// The contents of origins.txt as ReadLines found them. A non-empty `problem` means the caller must
// not write. `absent` starts true, so every early return in ReadLines leaves it set; only a
// successful read clears it.
struct FileLines {
  std::vector<std::string> lines;  // without their line ends
  std::string end = "\n";          // "\r\n" when the file was written so
  bool absent = true;
  std::string problem;
};

// origins.txt as kem may edit it: by the rules the engine reads it with
// while locked down (the user's own file, never through a link, in a folder
// only the user can change), so that kem never copies what another account
// put there into the user's file.
FileLines ReadLines() {
  FileLines file;
  const std::string folder = EngineFolder();
  const std::string path = platform::UserAllowlistPath();
  // The folder is checked before reading, since there is no path to read without it.
  if (folder.empty()) {
    file.problem = "the engine's folder is not known (HOME, or APPDATA on Windows, is unset)";
    return file;
  }
  platform::GuardedFile read =
      platform::ReadGuardedFile(folder, "origins.txt", platform::FileGuard::kUserWritable, kAllowlistMaxBytes);
  // A file that breaks the guard rules is left alone. Rewriting it would copy its lines into a
  // file kem makes.
  if (read.status == platform::GuardedFile::Status::kRefused) {
    file.problem = "origins.txt is not edited: " + read.problem;
    return file;
  }
  // A missing file is not a problem unless the folder itself is. Allow then creates the file from
  // kNewFileHeading, and Deny has nothing to remove.
  if (read.status == platform::GuardedFile::Status::kAbsent) {
    if (std::string problem = platform::FolderProblem(folder); !problem.empty())
      file.problem = "origins.txt is not made: " + problem;
    return file;
  }
  // Only part of the file was read. Writing back the edited part whole would drop the rest, so no
  // edit is made.
  if (read.more) {
    file.problem = path + " is longer than the engine reads (64 KiB): shorten it by hand";
    return file;
  }
  file.absent = false;
  const std::string& text = read.text;
  // One CRLF anywhere makes every line be written back with CRLF. A mixed file therefore comes out
  // uniform.
  if (text.find("\r\n") != std::string::npos) file.end = "\r\n";
  std::istringstream in(text);
  std::string line;
  // getline splits on '\n', and the '\r' is stripped so entries compare without it. A last line
  // with no line end is still read. Because WriteLines adds `end` after every line, the written
  // file always ends with one. An empty file gives no lines.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    file.lines.push_back(line);
  }
  return file;
}

// Every line, including the last, gets the file's line end. The whole text then goes to
// WriteFileWhole in the same folder ReadLines used. The returned string is a problem, empty on
// success, as callers test it.
std::string WriteLines(const FileLines& file) {
  std::string text;
  for (const std::string& line : file.lines) text += line + file.end;
  return platform::WriteFileWhole(EngineFolder(), "origins.txt", text, platform::FileGuard::kUserWritable);
}



}  // namespace

// Judges the origin twice: under the current lock-down state and under the other one. If this
// user's engine holds the port, it is also asked directly with an upgrade. Exit 0 only when the
// origin gets in and the engine does not disagree.
int Origin(const Options& options) {
  const GivenOrigin given = ReadGivenOrigin(options.words[0]);
  if (!given.problem.empty()) return BadArguments(given.problem, "kem origin ORIGIN");
  // `token.on` is lock-down. ReadAllowlistState reads the list by the rules of the state it is
  // given, so the second read with `!token.on` gives the row "after kem lock" or "after kem
  // unlock".
  const TokenState token = ReadTokenState();
  const AllowlistState allowlist = ReadAllowlistState(token.on);
  const OriginVerdict now = JudgeOrigin(given.origin, allowlist.entries, token.on);
  const AllowlistState otherList = ReadAllowlistState(!token.on);
  const OriginVerdict other = JudgeOrigin(given.origin, otherList.entries, !token.on);

  // The running engine's own answer, when it runs as this user: an upgrade
  // with this Origin. Another account's listener is not asked.
  const platform::PortHolder holder = platform::LoopbackPortHolder(options.port);
  // When the port is held by a listener the tool does not ask, `foreign` names it and no upgrade
  // is sent. When nobody holds the port, ForeignListener is not called.
  const std::string foreign = holder.kind == platform::PortHolder::Kind::kNobody ? "" : ForeignListener(holder, options.port);
  WireClient client;
  const Upgrade asked = foreign.empty() ? client.Open(options.port, given.origin, kProbeTimeoutMs) : Upgrade{};
  // Only an opened or refused upgrade counts as an answer. Any other result leaves `engineAgrees`
  // true, so the exit status then rests on the local verdict alone.
  const bool engineAnswered = asked.result == Upgrade::Result::kOpen || asked.result == Upgrade::Result::kRefused;
  const bool engineAgrees = !engineAnswered || (asked.result == Upgrade::Result::kOpen) == now.allowed;

  // Used only in the title. Any other scheme is described as an extension or an app.
  const bool http = given.origin.rfind("http://", 0) == 0 || given.origin.rfind("https://", 0) == 0;
  std::string next;
  // When locked down, a plain-http full origin gets an extra note. A host pattern does not.
  if (!now.allowed) {
    next = "kem allow " + given.entry + (token.on && given.origin.rfind("http://", 0) == 0 && !given.pattern
                                             ? "   (locked down, a plain-http page needs its full origin listed)"
                                             : "");
  } else if (now.scopes != kAllScopes) {
    next = "It may not use every command. kem allow " + given.entry + " --scopes ... changes what it may.";
  }

  Json out{{"origin", given.origin},
           {"lockdown", token.on},
           {"verdict", VerdictJson(now)},
           {token.on ? "unlocked" : "lockedDown", VerdictJson(other)},
           {"engine", engineAnswered ? Json{{"status", asked.status}, {"agrees", engineAgrees}} : Json(nullptr)},
           {"listener", foreign.empty() ? Json(nullptr) : Json(foreign)},
           {"next", next}};
  Screen screen(options.colour);
  screen.Title("A page at " + given.origin + (http ? "" : " (not a web page: an extension or an app)"));
  screen.Row(std::string("gets in") + (token.on ? " (locked down)" : ""), VerdictText(now),
             now.allowed ? Tone::kGood : Tone::kBad);
  screen.Row(token.on ? "after kem unlock" : "after kem lock", VerdictText(other));
  if (engineAnswered)
    screen.Row("the running engine", asked.result == Upgrade::Result::kOpen ? "lets it in" : "refuses it (403)",
               engineAgrees ? Tone::kPlain : Tone::kWarn);
  if (!foreign.empty()) screen.Row("the running engine", "not asked: " + foreign, Tone::kWarn);
  if (!engineAgrees) screen.Next("The engine reads another folder (another user, or another home): the engine decides.");
  if (!next.empty()) screen.Next(next);
  return Answer(options, out, screen, now.allowed && engineAgrees ? 0 : 1);
}

// Parses --scopes, then takes the lock, reads origins.txt, rewrites or appends the entry's line,
// and writes the file whole. It then judges the origin again from the file as written, and reports
// which line decides.
int Allow(const Options& options) {
  const GivenOrigin given = ReadGivenOrigin(options.words[0]);
  const char* usage = "kem allow ORIGIN [--scopes read,switch,exec,diag]";
  if (!given.problem.empty()) return BadArguments(given.problem, usage);
  ScopeSet scopes = 0;
  // Commas become spaces and words are folded to lower case. For example, "Read,,exec" gives
  // read|exec. Without --scopes the set stays 0, which is written the same as every scope.
  std::string words = options.scopes;
  for (char& c : words)
    if (c == ',') c = ' ';
  std::istringstream wordStream(words);
  for (std::string word; wordStream >> word;) {
    const std::optional<Scope> scope = ScopeFromWord(ToLower(word));
    if (!scope) return BadArguments("no scope \"" + word + "\" (read, switch, exec, diag)", usage);
    scopes = static_cast<ScopeSet>(scopes | *scope);
  }
  // --scopes was given but held only commas or spaces, for example ",".
  if (!options.scopes.empty() && scopes == 0) return BadArguments("--scopes names no scope", usage);
  // A scope set of none or all leaves the entry bare, which reads as every scope. Any other set is
  // followed by the ScopeWords text.
  const std::string written = given.entry + (scopes == 0 || scopes == kAllScopes ? "" : " " + ScopeWords(scopes));

  if (EngineFolder().empty()) return Failed(options, "allow", "the engine's folder is not known (HOME, or APPDATA on Windows, is unset)");
  // Taken before reading and held through the write. The edit is then made to the file as it
  // stands, not to one another kem has changed meanwhile.
  const platform::FolderLock lock(EngineFolder(), kOriginsLock);
  if (!lock.held()) return Failed(options, "allow", lock.problem());
  FileLines file = ReadLines();
  if (!file.problem.empty()) return Failed(options, "allow", file.problem);
  if (file.absent) {
    std::istringstream heading(kNewFileHeading);
    for (std::string line; std::getline(heading, line);) file.lines.push_back(line);
  }
  // The entry's first line is rewritten in place (its comment kept), later ones go.
  int at = 0;
  std::vector<std::string> kept;
  for (const std::string& line : file.lines) {
    if (EntryOfLine(line) != given.entry) {
      kept.push_back(line);
    } else if (at == 0) {
      // Anything from the first '#' is kept after two spaces, so a trailing comment survives the
      // rewrite.
      const size_t hash = line.find('#');
      kept.push_back(written + (hash == std::string::npos ? "" : "  " + line.substr(hash)));
      at = static_cast<int>(kept.size());
    }
  }
  // No line named the entry, so it is appended and `at` becomes the last line's number.
  const bool added = at == 0;
  if (added) {
    kept.push_back(written);
    at = static_cast<int>(kept.size());
  }
  file.lines = kept;
  if (std::string problem = WriteLines(file); !problem.empty()) return Failed(options, "allow", problem);

  const TokenState token = ReadTokenState();
  const AllowlistState allowlist = ReadAllowlistState(token.on);
  const OriginVerdict now = JudgeOrigin(given.origin, allowlist.entries, token.on);
  // The written line decides only if the verdict names it. A more specific line, or a non-line
  // rule with `now.line` 0, can decide instead, and then the exit is 1.
  const bool decides = now.line == at;
  Json out{{"verb", "allow"},       {"done", true},        {"file", allowlist.file}, {"line", at},
           {"written", written},    {"added", added},      {"origin", given.origin}, {"verdict", VerdictJson(now)}};
  Screen screen(options.colour);
  screen.Title(std::string(added ? "Added" : "Rewrote") + " line " + std::to_string(at) + " of " + allowlist.file +
               ": " + written);
  screen.Row("a page at " + given.origin, VerdictText(now), now.allowed && decides ? Tone::kGood : Tone::kWarn);
  if (!decides && now.line != 0)
    screen.Next("Line " + std::to_string(now.line) + " is more specific and decides: edit or deny it.");
  if (!now.allowed && token.on) screen.Next("Locked down, " + now.why + ": list the full origin.");
  screen.Line("The engine reads the file for every new connection: no restart needed.");
  // Exit 0 only when the line just written lets the origin in.
  return Answer(options, out, screen, now.allowed && decides ? 0 : 1);
}

// Removes every line that names the entry, not only the first. It then judges the origin again to
// report whether something else still lets it in. Exit 0 only when the origin no longer gets in.
int Deny(const Options& options) {
  const GivenOrigin given = ReadGivenOrigin(options.words[0]);
  if (!given.problem.empty()) return BadArguments(given.problem, "kem deny ORIGIN");
  if (EngineFolder().empty()) return Failed(options, "deny", "the engine's folder is not known (HOME, or APPDATA on Windows, is unset)");
  const platform::FolderLock lock(EngineFolder(), kOriginsLock);
  if (!lock.held()) return Failed(options, "deny", lock.problem());
  FileLines file = ReadLines();
  if (!file.problem.empty()) return Failed(options, "deny", file.problem);
  std::vector<int> removed;
  std::vector<std::string> kept;
  for (size_t i = 0; i < file.lines.size(); ++i) {
    if (EntryOfLine(file.lines[i]) == given.entry) {
      // These are 1-based line numbers of the file as read, not as written.
      removed.push_back(static_cast<int>(i + 1));
    } else {
      kept.push_back(file.lines[i]);
    }
  }
  // With nothing removed, the file is not rewritten, and an absent file is not created.
  if (!removed.empty()) {
    file.lines = kept;
    if (std::string problem = WriteLines(file); !problem.empty()) return Failed(options, "deny", problem);
  }
  const TokenState token = ReadTokenState();
  const AllowlistState allowlist = ReadAllowlistState(token.on);
  const OriginVerdict now = JudgeOrigin(given.origin, allowlist.entries, token.on);
  std::string next;
  // The verdict came from a line, so the matching entry is looked up to name it in the hint. The
  // last entry with that line number wins.
  if (now.allowed && now.line != 0) {
    const AllowlistEntry* by = nullptr;
    for (const AllowlistEntry& entry : allowlist.entries)
      if (entry.line == now.line) by = &entry;
    next = "Line " + std::to_string(now.line) + (by ? " (" + by->written + ")" : "") + " still lets it in: kem deny " +
           (by ? by->entry : std::string("that entry"));
  } else if (now.allowed) {
    next = "It is " + now.why + ", which cannot be taken away; kem allow " + given.entry +
           " --scopes read narrows what it may do, for every host of its built-in group.";
  }
  Json removedJson = removed;
  Json out{{"verb", "deny"},     {"done", true}, {"file", allowlist.file}, {"removedLines", removedJson},
           {"origin", given.origin}, {"verdict", VerdictJson(now)}, {"next", next}};
  Screen screen(options.colour);
  if (removed.empty()) {
    screen.Title(allowlist.file + " lists no " + given.entry + ": nothing removed");
  } else {
    std::string lines;
    for (int line : removed) lines += (lines.empty() ? "" : ", ") + std::to_string(line);
    screen.Title("Removed " + given.entry + " from " + allowlist.file + " (line " + lines + ")");
  }
  screen.Row("a page at " + given.origin, VerdictText(now), now.allowed ? Tone::kWarn : Tone::kGood);
  if (!next.empty()) screen.Next(next);
  return Answer(options, out, screen, now.allowed ? 1 : 0);
}

}  // namespace KEM::tool
