#include "tool/grammar.h"

#include <regex>

#include <nlohmann/json.hpp>

namespace KEM::tool {
namespace {

using Json = nlohmann::ordered_json;

const std::vector<std::string> kVitalsKeys = {"v",       "playing",   "idleSec",    "paused",     "recording", "rewind",
                                              "ffwd",    "speed",     "timecode",   "displayMode", "cuts",     "cutsChanged",
                                              "edited",  "seqChanged", "markers",   "tracks",     "audioPeakDb", "soloActive"};
const std::vector<std::string> kSequenceKeys = {"timelineID", "ticksPerSecond", "ticksPerFrame", "fps",  "dropFrame",
                                                "width",      "height",         "parNum",        "parDen", "zeroPointTicks"};

Verdict Pass(std::string note = {}, std::string warning = {}) { return {true, {}, std::move(note), std::move(warning)}; }
Verdict Fail(std::string wanted) { return {false, std::move(wanted), {}, {}}; }

bool Matches(const std::string& text, const char* pattern) { return std::regex_match(text, std::regex(pattern)); }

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
  if (!value.is_object()) *error = "\"" + prefix + "\" and one JSON object";
  return value;
}

bool KeysInOrder(const Json& object, const std::vector<std::string>& keys) {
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
  if (value.value("engine", "") != "KEM Engine") problems.push_back("\"engine\":\"KEM Engine\"");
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
  if (reply == "sequence.error:notimeline") return Pass({}, "no sequence open in the host");
  if (Matches(reply, R"(sequence\.error:(nosuite|-?\d+))"))
    return Pass({}, "the host could not describe the sequence (" + reply + ")");
  std::string error;
  const Json value = ObjectAfter("sequence:", reply, &error);
  if (!error.empty()) return Fail(error + ", or sequence.error:REASON");
  if (!KeysInOrder(value, kSequenceKeys)) return Fail("sequence: with the keys " + Join(kSequenceKeys) + " in that order");
  for (const std::string& key : kSequenceKeys)
    if (key != "dropFrame" && !value[key].is_number()) return Fail("sequence: with numbers, and dropFrame true or false");
  if (!value["dropFrame"].is_boolean()) return Fail("sequence: with numbers, and dropFrame true or false");
  return Pass("timeline " + value["timelineID"].dump() + ", " + value["width"].dump() + "\xc3\x97" +
              value["height"].dump() + ", " + value["fps"].dump() + " fps");
}

Verdict Commands(const std::vector<std::string>& replies) {
  const std::string last = replies.empty() ? "" : replies.back();
  if (replies.size() == 1 && Matches(last, R"(commands\.error:(nosuite|count))"))
    return Pass({}, "the host lists no commands (" + last + ")");
  std::smatch done;
  if (!std::regex_match(last, done, std::regex(R"(commands\.done:(\d+))")))
    return Fail("command: lines ending in commands.done:COUNT, or commands.error:nosuite|count");
  for (size_t i = 0; i + 1 < replies.size(); ++i) {
    const std::string& line = replies[i];
    size_t colons = 0;
    for (char c : line) colons += c == ':';
    if (line.rfind("command:", 0) != 0 || colons != 4)
      return Fail("every line command:GROUP:NAME:LABEL:SHORTCUT (five fields), not " + Json(line).dump());
  }
  const unsigned long count = std::stoul(done[1].str());
  if (replies.size() - 1 > count)
    return Fail("at most " + done[1].str() + " command: lines before commands.done:" + done[1].str());
  return Pass(std::to_string(replies.size() - 1) + " commands");
}

Verdict Single(const std::vector<std::string>& replies, Verdict (*judge)(const std::string&)) {
  if (replies.size() != 1) return Fail("exactly one reply (got " + std::to_string(replies.size()) + ")");
  return judge(replies[0]);
}

}  // namespace

bool RepliesComplete(ReplyKind kind, const std::vector<std::string>& replies) {
  if (kind != ReplyKind::kCommands) return !replies.empty();
  return !replies.empty() && (replies.back().rfind("commands.done:", 0) == 0 || replies.back().rfind("commands.error:", 0) == 0);
}

Verdict JudgeReplies(ReplyKind kind, const std::string& request, const std::vector<std::string>& replies) {
  switch (kind) {
    case ReplyKind::kVersion:
      return Single(replies, [](const std::string& r) {
        return Matches(r, R"(version:\d+\.\d+\.\d+)") ? Pass() : Fail("version:MAJOR.MINOR.PATCH");
      });
    case ReplyKind::kInfo: return Single(replies, Info);
    case ReplyKind::kSequence: return Single(replies, Sequence);
    case ReplyKind::kCommands: return Commands(replies);
    case ReplyKind::kAngle:
      return Single(replies, [](const std::string& r) { return Matches(r, R"(angle:\d+)") ? Pass() : Fail("angle:N"); });
    case ReplyKind::kClipSize:
      return Single(replies, [](const std::string& r) {
        return Matches(r, R"(clipsize:\d+:\d+)") ? Pass() : Fail("clipsize:WIDTH:HEIGHT");
      });
    case ReplyKind::kTransitions:
      return Single(replies, [](const std::string& r) {
        if (r == "transitions.error:noclip") return Pass("no clip there");
        // Names may hold ':'; the two durations are the whole numbers that end each half.
        return Matches(r, R"(transitions:(.+):(-?\d+):(.+):(-?\d+))")
                   ? Pass()
                   : Fail("transitions:IN:DURATION:OUT:DURATION, or transitions.error:noclip");
      });
    case ReplyKind::kExec: {
      if (replies.size() != 1) return Fail("exactly one reply (got " + std::to_string(replies.size()) + ")");
      const std::string expected = "exec.ok:" + request.substr(5);
      if (replies[0] == expected) return Pass();
      if (replies[0].rfind("exec.error:", 0) == 0) return Fail(expected + " (the host refused: " + replies[0] + ")");
      return Fail(expected);
    }
  }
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
  std::smatch m;
  if (!std::regex_match(message, m, std::regex(R"(event:(transport|marker):([\s\S]*))")))
    return "event:transport:{...} or event:marker:{...}";
  if (Json::parse(m[2].str(), nullptr, false).is_discarded())
    return "event:" + m[1].str() + ": and one well-formed JSON object";
  return {};
}

}  // namespace KEM::tool
