/*
 * Checks the replies of an engine against fixed textual shapes. JudgeReplies chooses a check by
 * ReplyKind: most kinds go through Single, which demands exactly one reply and passes it to a
 * per-kind judge, while commands and exec examine the list themselves. The checks are built from
 * small parsers: IsNumber, After, NumbersJoined, ObjectAfter and KeysInOrder. Every result is a
 * Verdict, either Pass with an optional note or warning, or Fail naming what was expected.
 * RepliesComplete tells a reader when to stop collecting, and PushProblem checks vitals: and
 * event: pushes on their own.
 */
#include "tool/grammar.h"
#include "tool/screen.h"

#include <string_view>

#include <nlohmann/json.hpp>

namespace KEM::tool {
namespace {

using Json = nlohmann::ordered_json;

// The keys a vitals push must carry, in this exact order. KeysInOrder compares them by position
// against the parsed object, which ordered_json keeps in the text's order.
const std::vector<std::string> kVitalsKeys = {"v",       "playing",   "idleSec",    "paused",     "recording", "rewind",
                                              "ffwd",    "speed",     "timecode",   "displayMode", "cuts",     "cutsChanged",
                                              "edited",  "seqChanged", "markers",   "tracks",     "audioPeakDb", "soloActive"};
// All of these must be numbers except dropFrame, which must be true or false.
const std::vector<std::string> kSequenceKeys = {"timelineID", "ticksPerSecond", "ticksPerFrame", "fps",  "dropFrame",
                                                "width",      "height",         "parNum",        "parDen", "zeroPointTicks"};

// Field order follows Verdict: ok, wanted, note, warning. A Pass leaves wanted empty; a Fail
// carries only wanted.
Verdict Pass(std::string note = {}, std::string warning = {}) { return {true, {}, std::move(note), std::move(warning)}; }
Verdict Fail(std::string wanted) { return {false, std::move(wanted), {}, {}}; }

// Whole numbers as the replies write them: digits, with a leading '-' where allowed.
bool IsNumber(std::string_view text, bool signedNumber = false) {
  // Example: with signedNumber, "-12" becomes "12" and passes, while "-" becomes empty and fails.
  // Without it, "-12" fails on the '-'.
  if (signedNumber && !text.empty() && text[0] == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// text is prefix followed by what fits rest.
template <typename Rest>
bool After(std::string_view text, std::string_view prefix, Rest rest) {
  // substr clamps when text is shorter than prefix, so a short text simply fails the comparison.
  return text.substr(0, prefix.size()) == prefix && rest(text.substr(prefix.size()));
}

// "N:N" (two whole numbers), or "N.N.N" with sep '.'.
bool NumbersJoined(std::string_view text, char sep, int count) {
  for (int i = 0; i < count - 1; ++i) {
    const size_t at = text.find(sep);
    if (at == std::string_view::npos || !IsNumber(text.substr(0, at))) return false;
    text.remove_prefix(at + 1);
  }
  return IsNumber(text);
}

// "IN:DURATION:OUT:DURATION": names may hold ':'; the durations are the whole
// numbers that end each half.
bool TransitionsBody(std::string_view text) {
  // The last ':' splits off the OUT duration, which may be negative.
  const size_t last = text.rfind(':');
  if (last == std::string_view::npos || !IsNumber(text.substr(last + 1), true)) return false;
  const std::string_view front = text.substr(0, last);  // IN:DURATION:OUT
  // Because names may hold ':', each ':' in front is tried as the end of IN. It succeeds when IN
  // is non-empty, the next segment is a signed number and OUT is non-empty. Example: "a:b:5:c:7"
  // fails at "b" and succeeds at "5", giving IN "a:b" and OUT "c".
  for (size_t first = front.find(':'); first != std::string_view::npos; first = front.find(':', first + 1)) {
    const size_t second = front.find(':', first + 1);
    if (second == std::string_view::npos) break;
    if (first > 0 && second + 1 < front.size() && IsNumber(front.substr(first + 1, second - first - 1), true))
      return true;
  }
  return false;
}

// The JSON object after prefix, or the problem in *error.
Json ObjectAfter(const std::string& prefix, const std::string& text, std::string* error) {
  if (text.rfind(prefix, 0) != 0) {
    *error = "a reply starting \"" + prefix + "\"";
    return nullptr;
  }
  Json value = Json::parse(text.substr(prefix.size()), nullptr, false);
  if (value.is_discarded()) {
    *error = "\"" + prefix + "\" and one well-formed JSON object";
    return nullptr;
  }
  // A valid non-object is still returned, but with *error set, so callers that test error first
  // treat it as failure.
  if (!value.is_object()) *error = "\"" + prefix + "\" and one JSON object";
  return value;
}

bool KeysInOrder(const Json& object, const std::vector<std::string>& keys) {
  // The size check makes an extra or a missing key fail even when the keys present are in order.
  if (object.size() != keys.size()) return false;
  size_t i = 0;
  for (auto it = object.begin(); it != object.end(); ++it, ++i)
    if (it.key() != keys[i]) return false;
  return true;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

Verdict Info(const std::string& reply) {
  std::string error;
  const Json value = ObjectAfter("info:", reply, &error);
  if (!error.empty()) return Fail(error);
  std::vector<std::string> problems;
  // Every missing or mistyped field is collected, so one Fail lists them all.
  if (!value.contains("engine") || value["engine"] != "KEM Engine") problems.push_back("\"engine\":\"KEM Engine\"");
  if (!value.contains("version") || !value["version"].is_string()) problems.push_back("\"version\" as text");
  if (!value.contains("api") || !value["api"].is_number_integer()) problems.push_back("\"api\" as a whole number");
  const std::string platform = value.contains("platform") && value["platform"].is_string() ? value["platform"].get<std::string>() : "";
  if (platform != "mac" && platform != "win") problems.push_back("\"platform\" \"mac\" or \"win\"");
  bool names = value.contains("commands") && value["commands"].is_array();
  if (names)
    for (const Json& c : value["commands"]) names = names && c.is_string();
  if (!names) problems.push_back("\"commands\" as a list of names");
  if (!value.contains("telemetry") || !value["telemetry"].is_boolean()) problems.push_back("\"telemetry\" true or false");
  return problems.empty() ? Pass() : Fail("info: with " + Join(problems));
}

Verdict Sequence(const std::string& reply) {
  // Reports from the host that it could not answer pass with a warning: notimeline, nosuite, or a
  // signed number.
  if (reply == "sequence.error:notimeline") return Pass({}, "no sequence open in the host");
  if (After(reply, "sequence.error:", [](std::string_view r) { return r == "nosuite" || IsNumber(r, true); }))
    return Pass({}, "the host could not describe the sequence (" + reply + ")");
  std::string error;
  const Json value = ObjectAfter("sequence:", reply, &error);
  if (!error.empty()) return Fail(error + ", or sequence.error:REASON");
  if (!KeysInOrder(value, kSequenceKeys)) return Fail("sequence: with the keys " + Join(kSequenceKeys) + " in that order");
  // KeysInOrder has already shown that each key is present, so indexing finds them all.
  for (const std::string& key : kSequenceKeys)
    if (key != "dropFrame" && !value[key].is_number()) return Fail("sequence: with numbers, and dropFrame true or false");
  if (!value["dropFrame"].is_boolean()) return Fail("sequence: with numbers, and dropFrame true or false");
  return Pass("timeline " + JsonText(value["timelineID"], -1, false) + ", " + JsonText(value["width"], -1, false) + "\xc3\x97" +
              JsonText(value["height"], -1, false) + ", " + JsonText(value["fps"], -1, false) + " fps");
}

Verdict Commands(const std::vector<std::string>& replies) {
  const std::string last = replies.empty() ? "" : replies.back();
  // These error lines pass only when they are the sole reply.
  if (replies.size() == 1 && (last == "commands.error:nosuite" || last == "commands.error:count"))
    return Pass({}, "the host lists no commands (" + last + ")");
  // When the last line is not commands.done:, done stays empty and fails the IsNumber test below.
  const std::string done = last.rfind("commands.done:", 0) == 0 ? last.substr(14) : std::string();
  // Allowing at most nine digits keeps the count at or below 999,999,999, so stoul cannot go out
  // of range.
  if (!IsNumber(done) || done.size() > 9)
    return Fail("command: lines ending in commands.done:COUNT, or commands.error:nosuite|count");
  for (size_t i = 0; i + 1 < replies.size(); ++i) {
    const std::string& line = replies[i];
    size_t colons = 0;
    for (char c : line) colons += c == ':';
    // Exactly four colons means five fields, so no field may contain ':' itself.
    if (line.rfind("command:", 0) != 0 || colons != 4)
      return Fail("every line command:GROUP:NAME:LABEL:SHORTCUT (five fields), not " + JsonText(Json(line), -1, false));
  }
  const unsigned long count = std::stoul(done);
  // Fewer lines than the count pass, more fail. Example: commands.done:3 after two lines passes
  // with "2 commands"; after four lines it fails.
  if (replies.size() - 1 > count) return Fail("at most " + done + " command: lines before commands.done:" + done);
  return Pass(std::to_string(replies.size() - 1) + " commands");
}

Verdict Single(const std::vector<std::string>& replies, Verdict (*judge)(const std::string&)) {
  if (replies.size() != 1) return Fail("exactly one reply (got " + std::to_string(replies.size()) + ")");
  return judge(replies[0]);
}

}  // namespace

bool RepliesComplete(ReplyKind kind, const std::vector<std::string>& replies) {
  // Every other kind is complete at its first reply. Commands waits for a closing done or error
  // line.
  if (kind != ReplyKind::kCommands) return !replies.empty();
  return !replies.empty() && (replies.back().rfind("commands.done:", 0) == 0 || replies.back().rfind("commands.error:", 0) == 0);
}

Verdict JudgeReplies(ReplyKind kind, const std::string& request, const std::vector<std::string>& replies) {
  switch (kind) {
    case ReplyKind::kVersion:
      return Single(replies, [](const std::string& r) {
        return After(r, "version:", [](std::string_view v) { return NumbersJoined(v, '.', 3); })
                   ? Pass()
                   : Fail("version:MAJOR.MINOR.PATCH");
      });
    case ReplyKind::kInfo: return Single(replies, Info);
    case ReplyKind::kSequence: return Single(replies, Sequence);
    case ReplyKind::kCommands: return Commands(replies);
    case ReplyKind::kAngle:
      return Single(replies, [](const std::string& r) {
        return After(r, "angle:", [](std::string_view n) { return IsNumber(n); }) ? Pass() : Fail("angle:N");
      });
    case ReplyKind::kClipSize:
      return Single(replies, [](const std::string& r) {
        return After(r, "clipsize:", [](std::string_view v) { return NumbersJoined(v, ':', 2); })
                   ? Pass()
                   : Fail("clipsize:WIDTH:HEIGHT");
      });
    case ReplyKind::kTransitions:
      return Single(replies, [](const std::string& r) {
        if (r == "transitions.error:noclip") return Pass("no clip there");
        return After(r, "transitions:", TransitionsBody)
                   ? Pass()
                   : Fail("transitions:IN:DURATION:OUT:DURATION, or transitions.error:noclip");
      });
    case ReplyKind::kExec: {
      if (replies.size() != 1) return Fail("exactly one reply (got " + std::to_string(replies.size()) + ")");
      // Drops the request's first five characters; example: "exec:foo" expects "exec.ok:foo".
      // request must be at least five long, or substr throws std::out_of_range.
      const std::string expected = "exec.ok:" + request.substr(5);
      if (replies[0] == expected) return Pass();
      if (replies[0].rfind("exec.error:", 0) == 0) return Fail(expected + " (the host refused: " + replies[0] + ")");
      return Fail(expected);
    }
  }
  // Reached only for a value outside the enumerators.
  return Fail("a known request");
}

std::string PushProblem(const std::string& message) {
  if (message.rfind("vitals:", 0) == 0) {
    std::string error;
    const Json value = ObjectAfter("vitals:", message, &error);
    if (!error.empty()) return error;
    if (!KeysInOrder(value, kVitalsKeys)) return "vitals: with the keys " + Join(kVitalsKeys) + " in that order";
    return {};
  }
  // Only transport and marker events are accepted. Their body only has to parse as JSON; its type
  // is not checked.
  for (const char* kind : {"transport", "marker"}) {
    const std::string prefix = std::string("event:") + kind + ":";
    if (message.rfind(prefix, 0) != 0) continue;
    if (Json::parse(message.substr(prefix.size()), nullptr, false).is_discarded())
      return prefix + " and one well-formed JSON object";
    return {};
  }
  // Any other push, including other event kinds.
  return "event:transport:{...} or event:marker:{...}";
}

}  // namespace KEM::tool
