/*
 * Probes a loopback port and exchanges requests over a WireClient. Ask sends one request and
 * gathers the non-push replies until a caller's completion test says done, a single deadline
 * passes, or a byte bound is hit. ProbeEngine first asks the system who holds the port and stops
 * there when another account does. Otherwise it connects and uses Ask for get.version and then
 * get.info, each expecting one reply. The remaining helpers read typed fields from JSON answers,
 * shorten text at a UTF-8 boundary and put the port's holder into words.
 */
#include "tool/engine.h"

#include <chrono>

#include "platform/utf8.h"

namespace KEM::tool {

std::vector<std::string> Ask(WireClient& client, const std::string& request, int timeoutMs,
                             const ReplyComplete& done, bool* timedOut, bool* tooMuch) {
  std::vector<std::string> replies;
  *timedOut = true;
  if (tooMuch) *tooMuch = false;
  // Counts every message received, pushes included, so an endless stream of pushes also reaches
  // the bound.
  size_t bytes = 0;
  if (!client.Send(request)) return replies;
  // One deadline covers the whole exchange: each Receive is given only the time left, so many slow
  // messages cannot stretch it past timeoutMs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return replies;
    std::optional<std::string> message = client.Receive(static_cast<int>(left.count()));
    if (!message) return replies;
    bytes += message->size();
    // The message that crosses the bound is not kept; only the replies gathered before it are
    // returned.
    if (bytes > kMaxBytesPerRequest) {
      // The connection is given up: what else it holds is not this reply.
      client.Close();
      if (tooMuch) *tooMuch = true;
      return replies;
    }
    // Pushes are dropped before done sees the list, so done judges only answers to this request.
    if (message->rfind("vitals:", 0) == 0 || message->rfind("event:", 0) == 0) continue;
    replies.push_back(*message);
    if (done(replies)) {
      *timedOut = false;
      return replies;
    }
  }
}

std::string Shortened(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  const std::string_view kept = platform::Utf8Prefix(text, maxBytes);
  // Example: a 100-byte ASCII text with maxBytes 64 keeps 64 bytes and appends "... (36 more
  // bytes)". The count uses kept.size(), so a cut moved back to a character boundary is counted.
  return std::string(kept) + "... (" + std::to_string(text.size() - kept.size()) + " more bytes)";
}

std::string TextField(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long NumberField(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  // Only integer JSON numbers count; 2.5 gives 0, the same as a missing key.
  return it != object.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

std::string HolderText(const platform::PortHolder& holder) {
  // A pid of 0 shows the name alone, which may itself be empty.
  if (holder.pid == 0) return holder.name;
  const std::string pid = "pid " + std::to_string(holder.pid);
  return holder.name.empty() ? pid : holder.name + " (" + pid + ")";
}

std::string ForeignListener(const platform::PortHolder& holder, uint16_t port) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  switch (holder.owner) {
    case platform::PortHolder::Owner::kThisUser: return {};
    case platform::PortHolder::Owner::kOtherUser:
      return "another account holds " + where + (holder.ownerWhy.empty() ? "" : " (" + holder.ownerWhy + ")");
    case platform::PortHolder::Owner::kUnknown: break;
  }
  return "the system does not say which account holds " + where +
         (holder.ownerWhy.empty() ? "" : " (" + holder.ownerWhy + ")");
}

EngineProbe ProbeEngine(uint16_t port) {
  EngineProbe probe;
  probe.holder = platform::LoopbackPortHolder(port);
  // Another account's listener gets no connection: asked stays false and upgrade keeps its
  // default.
  if (probe.holder.owner == platform::PortHolder::Owner::kOtherUser) {
    // Whatever it would answer, it is not this user's engine.
    probe.foreign = ForeignListener(probe.holder, port);
    return probe;
  }
  WireClient client;
  probe.asked = true;
  probe.upgrade = client.Open(port, "", kProbeTimeoutMs);
  if (probe.upgrade.result == Upgrade::Result::kNoListener) return probe;
  // Someone listens: look again if the table showed nobody a moment ago.
  if (probe.holder.kind == platform::PortHolder::Kind::kNobody) probe.holder = platform::LoopbackPortHolder(port);
  probe.foreign = ForeignListener(probe.holder, port);
  // After the fresh lookup, another account still ends the probe before any request is sent; an
  // unknown owner goes on to be asked, with foreign filled in.
  if (!probe.foreign.empty() && probe.holder.owner == platform::PortHolder::Owner::kOtherUser) return probe;
  if (probe.upgrade.result != Upgrade::Result::kOpen) return probe;
  bool timedOut = false;
  // Treats the first reply as complete, so each Ask waits for one message.
  const auto one = [](const std::vector<std::string>&) { return true; };
  const std::vector<std::string> version = Ask(client, "get.version", kProbeTimeoutMs, one, &timedOut);
  // Example: "version:1.2.3" gives "1.2.3" after the 8-character prefix, capped at 64 bytes.
  if (version.size() != 1 || version[0].rfind("version:", 0) != 0) return probe;
  probe.version = Shortened(version[0].substr(8), 64);
  const std::vector<std::string> info = Ask(client, "get.info", kProbeTimeoutMs, one, &timedOut);
  if (info.size() == 1 && info[0].rfind("info:", 0) == 0) {
    // Parses without throwing; malformed or non-object text leaves info null.
    probe.info = nlohmann::ordered_json::parse(info[0].substr(5), nullptr, false);
    if (probe.info.is_discarded() || !probe.info.is_object()) probe.info = nullptr;
  }
  probe.isEngine = probe.info.is_object() && TextField(probe.info, "engine") == "KEM Engine";
  return probe;
}

}  // namespace KEM::tool
