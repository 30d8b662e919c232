#include "tool/engine.h"

#include <chrono>

namespace KEM::tool {

std::vector<std::string> Ask(WireClient& client, const std::string& request, int timeoutMs,
                             const ReplyComplete& done, bool* timedOut) {
  std::vector<std::string> replies;
  *timedOut = true;
  if (!client.Send(request)) return replies;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return replies;
    std::optional<std::string> message = client.Receive(static_cast<int>(left.count()));
    if (!message) return replies;
    if (message->rfind("vitals:", 0) == 0 || message->rfind("event:", 0) == 0) continue;
    replies.push_back(*message);
    if (done(replies)) {
      *timedOut = false;
      return replies;
    }
  }
}

std::string TextField(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long NumberField(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

std::string HolderText(const platform::PortHolder& holder) {
  if (holder.pid == 0) return holder.name;
  const std::string pid = "pid " + std::to_string(holder.pid);
  return holder.name.empty() ? pid : holder.name + " (" + pid + ")";
}

EngineProbe ProbeEngine(uint16_t port) {
  EngineProbe probe;
  WireClient client;
  probe.upgrade = client.Open(port, "", kProbeTimeoutMs);
  if (probe.upgrade.result == Upgrade::Result::kNoListener) return probe;
  probe.holder = platform::LoopbackPortHolder(port);
  if (probe.upgrade.result != Upgrade::Result::kOpen) return probe;
  bool timedOut = false;
  const auto one = [](const std::vector<std::string>&) { return true; };
  const std::vector<std::string> version = Ask(client, "get.version", kProbeTimeoutMs, one, &timedOut);
  if (version.size() != 1 || version[0].rfind("version:", 0) != 0) return probe;
  probe.version = version[0].substr(8);
  const std::vector<std::string> info = Ask(client, "get.info", kProbeTimeoutMs, one, &timedOut);
  if (info.size() == 1 && info[0].rfind("info:", 0) == 0) {
    probe.info = nlohmann::ordered_json::parse(info[0].substr(5), nullptr, false);
    if (probe.info.is_discarded() || !probe.info.is_object()) probe.info = nullptr;
  }
  probe.isEngine = probe.info.is_object() && TextField(probe.info, "engine") == "KEM Engine";
  return probe;
}

}  // namespace KEM::tool
