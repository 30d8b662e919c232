// kem check: every command that changes nothing asked of the running engine,
// each reply held to its documented shape and timed, the pushes watched for a
// few seconds; --json FILE writes the report to attach to a bug report.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "platform/port_owner.h"
#include "platform/version.h"
#include "tool/engine.h"
#include "tool/grammar.h"
#include "tool/screen.h"
#include "tool/verbs.h"

namespace KEM::tool {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kReplyTimeoutMs = 2000;
// The most of one request's replies kept in the report, and shown in the table.
constexpr size_t kReportBytes = 64 * 1024;
constexpr size_t kTableDetailBytes = 300;

#if defined(_WIN32)
constexpr char kSystem[] = "windows";
#elif defined(__APPLE__)
constexpr char kSystem[] = "macos";
#else
constexpr char kSystem[] = "linux";
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr char kArch[] = "arm64";
#else
constexpr char kArch[] = "x86_64";
#endif

double MsSince(Clock::time_point start) {
  return std::round(std::chrono::duration<double, std::milli>(Clock::now() - start).count() * 10) / 10;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return text;
}

// One connection, request by request; after a request that got no reply in
// time the connection is replaced, so a late reply is never taken as the
// next request's.
class Prober {
 public:
  explicit Prober(uint16_t port) : mPort(port) {}
  bool Connect(std::string* problem) {
    const Upgrade upgrade = mClient.Open(mPort, "", kProbeTimeoutMs);
    if (upgrade.result == Upgrade::Result::kOpen) return true;
    *problem = upgrade.result == Upgrade::Result::kNoListener ? "nothing listens"
               : upgrade.statusLine.empty()                    ? "no answer"
                                                               : "\"" + upgrade.statusLine + "\"";
    return false;
  }

  void Probe(ReplyKind kind, const std::string& request) {
    Json result{{"command", request.substr(0, request.find(':'))}, {"request", request}};
    std::string problem;
    if (!mClient.IsOpen() && !Connect(&problem)) {
      Record(result, {false, "a reply, but could not reconnect (" + problem + ")", {}, {}}, 0, {});
      return;
    }
    bool timedOut = false, tooMuch = false;
    const Clock::time_point start = Clock::now();
    const std::vector<std::string> replies = Ask(
        mClient, request, kReplyTimeoutMs, [kind](const std::vector<std::string>& r) { return RepliesComplete(kind, r); },
        &timedOut, &tooMuch);
    const double ms = MsSince(start);
    if (tooMuch) {
      Record(result, {false, "a reply within " + std::to_string(kMaxBytesPerRequest >> 20) + " MiB", {}, {}}, ms, replies);
      return;
    }
    if (timedOut) {
      mClient.Close();
      Record(result, {false, replies.empty() ? "a reply within 2000 ms" : "the rest of the reply within 2000 ms", {}, {}},
             ms, replies);
      return;
    }
    Record(result, JudgeReplies(kind, request, replies), ms, replies);
    mLastReplies = replies;
  }

  // Subscribes to vitals and watches the pushes for seconds; the markers the
  // last vitals counted.
  int WatchPushes(int seconds) {
    Json result{{"command", "vitals.subscribe"}, {"request", "vitals.subscribe"}};
    std::string problem;
    if (!mClient.IsOpen() && !Connect(&problem)) {
      Record(result, {false, "a connection (" + problem + ")", {}, {}}, 0, {});
      return 0;
    }
    mClient.Send("vitals.subscribe");
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    std::vector<std::string> pushes;
    double first = -1;
    int vitals = 0, markers = 0;
    size_t bytes = 0;
    std::string bad;
    while (Clock::now() < end && mClient.IsOpen()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      std::optional<std::string> message = mClient.Receive(static_cast<int>(left));
      if (!message) continue;
      bytes += message->size();
      if (bytes > kMaxBytesPerRequest) {
        mClient.Close();
        if (bad.empty()) bad = "pushes of a few hundred bytes a second, not more than " +
                               std::to_string(kMaxBytesPerRequest >> 20) + " MiB";
        break;
      }
      if (message->rfind("vitals:", 0) != 0 && message->rfind("event:", 0) != 0) continue;
      if (pushes.size() < 3) pushes.push_back(*message);
      const std::string problemOfPush = PushProblem(*message);
      if (!problemOfPush.empty() && bad.empty()) bad = problemOfPush + ", not " + JsonText(Json(message->substr(0, 120)), -1, false);
      if (message->rfind("vitals:", 0) == 0 && problemOfPush.empty()) {
        if (first < 0) first = MsSince(start);
        ++vitals;
        markers = static_cast<int>(NumberField(Json::parse(message->substr(7), nullptr, false), "markers"));
      }
    }
    const double ms = first < 0 ? seconds * 1000.0 : first;
    if (!bad.empty()) {
      Record(result, {false, bad, {}, {}}, ms, pushes);
    } else if (vitals == 0) {
      Record(result, {false, "a vitals: message about once a second (none in " + std::to_string(seconds) + " s)", {}, {}},
             ms, pushes);
    } else {
      Record(result, {true, {}, std::to_string(vitals) + " vitals in " + std::to_string(seconds) + " s", {}}, ms, pushes);
    }
    return markers;
  }

  Json results = Json::array();
  Json warnings = Json::array();
  int failed = 0;
  std::vector<std::string> mLastReplies;

 private:
  void Record(Json result, const Verdict& verdict, double ms, const std::vector<std::string>& replies) {
    result["ok"] = verdict.ok;
    result["ms"] = ms;
    // What came, as much of it as a report can carry.
    Json kept = Json::array();
    size_t bytes = 0;
    for (const std::string& reply : replies) {
      if (bytes > kReportBytes) break;
      kept.push_back(Shortened(reply, kReportBytes));
      bytes += reply.size();
    }
    result["replies"] = kept;
    if (!verdict.ok) result["wanted"] = verdict.wanted;
    if (!verdict.note.empty()) result["note"] = verdict.note;
    if (!verdict.warning.empty()) warnings.push_back(result["command"].get<std::string>() + ": " + verdict.warning);
    if (!verdict.ok) ++failed;
    results.push_back(std::move(result));
  }
  uint16_t mPort;
  WireClient mClient;
};

std::string Table(const Json& report) {
  std::string out = "KEM Engine check \xe2\x80\x94 " + report["url"].get<std::string>();
  if (report["engine"].is_string())
    out += " (engine " + report["engine"].get<std::string>() + ", " +
           (report["platform"].is_string() ? report["platform"].get<std::string>() : "platform unknown") + ")";
  out += "\n\n";
  size_t width = 8;
  for (const Json& r : report["results"]) width = std::max(width, r["request"].get<std::string>().size());
  const auto pad = [](std::string text, size_t n) { return text.size() < n ? text + std::string(n - text.size(), ' ') : text; };
  out += "  " + pad("result", 6) + "  " + pad("request", width) + "       time  detail\n";
  for (const Json& r : report["results"]) {
    std::string detail;
    if (r["ok"].get<bool>()) {
      detail = TextField(r, "note");
    } else {
      const Json& replies = r["replies"];
      detail = "came " +
               (replies.empty() ? std::string("nothing")
                                : Shortened(JsonText(replies.size() > 1 ? replies : replies[0], -1, false), kTableDetailBytes)) +
               "; wanted " + r["wanted"].get<std::string>();
    }
    char time[32];
    std::snprintf(time, sizeof time, "%9.1f ms", r["ms"].get<double>());
    out += "  " + pad(r["ok"].get<bool>() ? "pass" : "FAIL", 6) + "  " + pad(r["request"].get<std::string>(), width) +
           std::string(time).substr(1) + "  " + detail + "\n";
  }
  for (const Json& w : report["warnings"]) out += "  warn    " + w.get<std::string>() + "\n";
  const int failed = report["failed"].get<int>();
  if (report["listener"].is_string()) {
    out += "\nNot proven to be your engine: " + report["listener"].get<std::string>() + ".\n";
  }
  out += failed ? "\nVerdict: " + std::to_string(failed) + " failed. Attach the kem check --json FILE report to your bug report.\n"
                : "\nVerdict: every reply is as documented.\n";
  return out;
}

}  // namespace

int Check(const Options& options) {
  const std::string url = "ws://127.0.0.1:" + std::to_string(options.port) + "/";
  Json report{{"tool", "kem check"}, {"kem", KEM_ENGINE_VERSION}, {"checkedAt", UtcNow()},
              {"system", std::string(kSystem) + " " + kArch}, {"url", url}, {"engine", nullptr}, {"platform", nullptr}};
  Prober prober(options.port);
  // Whose listener it is, before anything is sent to it.
  platform::PortHolder holder = platform::LoopbackPortHolder(options.port);
  if (holder.kind == platform::PortHolder::Kind::kNobody && platform::LoopbackPortAccepts(options.port))
    holder = platform::LoopbackPortHolder(options.port);
  const std::string foreign =
      holder.kind == platform::PortHolder::Kind::kNobody ? std::string() : ForeignListener(holder, options.port);
  report["listener"] = foreign.empty() ? Json(nullptr) : Json(foreign);
  std::string problem;
  if (holder.owner == platform::PortHolder::Owner::kOtherUser) {
    prober.results.push_back({{"command", "connect"}, {"request", url}, {"ok", false}, {"ms", 0},
                              {"replies", Json::array()},
                              {"wanted", "a listener of this user; " + foreign + ", which was not asked"}});
    prober.failed = 1;
  } else if (!prober.Connect(&problem)) {
    prober.results.push_back({{"command", "connect"}, {"request", url}, {"ok", false}, {"ms", 0},
                              {"replies", Json::array()},
                              {"wanted", "a WebSocket upgrade (101) from KEM Engine; got " + problem}});
    prober.failed = 1;
  } else {
    prober.Probe(ReplyKind::kVersion, "get.version");
    if (prober.mLastReplies.size() == 1 && prober.mLastReplies[0].rfind("version:", 0) == 0)
      report["engine"] = Shortened(prober.mLastReplies[0].substr(8), 64);
    prober.mLastReplies.clear();
    prober.Probe(ReplyKind::kInfo, "get.info");
    Json info = nullptr;
    if (prober.mLastReplies.size() == 1 && prober.mLastReplies[0].rfind("info:", 0) == 0)
      info = Json::parse(prober.mLastReplies[0].substr(5), nullptr, false);
    if (!TextField(info, "platform").empty()) report["platform"] = TextField(info, "platform");
    prober.Probe(ReplyKind::kSequence, "get.sequence");
    prober.Probe(ReplyKind::kCommands, "get.commands");
    prober.Probe(ReplyKind::kAngle, "get.angle:0");
    prober.Probe(ReplyKind::kClipSize, "get.clipsize:0:-1");
    prober.Probe(ReplyKind::kTransitions, "get.transitions:0:254016000000:-1");
    const int markers = prober.WatchPushes(options.seconds);
    bool angleNow = false;
    if (info.is_object() && info.contains("commands") && info["commands"].is_array())
      for (const Json& c : info["commands"]) angleNow = angleNow || c == "get.angle.now";
    if (angleNow) prober.Probe(ReplyKind::kAngle, "get.angle.now");
    if (markers > 0 || !options.marker.empty()) {
      const std::string name = options.marker.empty() ? "kem-check-probe" : options.marker;
      prober.Probe(ReplyKind::kAngle, "get.angle.marker:" + name);
      prober.Probe(ReplyKind::kClipSize, "get.clipsize.marker:" + name);
    } else {
      prober.warnings.push_back("the host reports no markers: the marker forms were not asked");
    }
    for (const std::string& command : options.exec) prober.Probe(ReplyKind::kExec, "exec:" + command);
  }
  if (!foreign.empty() && holder.owner != platform::PortHolder::Owner::kOtherUser)
    prober.warnings.push_back(foreign + ": these replies are not proven to be your engine's");
  report["results"] = prober.results;
  report["warnings"] = prober.warnings;
  report["failed"] = prober.failed;

  if (!options.jsonFile.empty()) {
    std::ofstream file(options.jsonFile, std::ios::binary | std::ios::trunc);
    file << JsonText(report, 2) << "\n";
    if (!file) {
      std::fprintf(stderr, "kem check: %s cannot be written\n", options.jsonFile.c_str());
      return 1;
    }
  }
  if (options.json && options.jsonFile.empty()) {
    std::printf("%s\n", JsonText(report, 2).c_str());
  } else {
    const std::string table = Visible(Table(report), true);
    std::fwrite(table.data(), 1, table.size(), stdout);
  }
  return prober.failed || !foreign.empty() ? 1 : 0;
}

}  // namespace KEM::tool
