// What listens on the engine's port: nothing, KEM Engine (its version and
// get.info), or another program, named where the system says.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/port_owner.h"
#include "tool/wire.h"

namespace KEM::tool {

inline constexpr int kProbeTimeoutMs = 3000;

struct EngineProbe {
  Upgrade upgrade;                 // kNoListener when nothing accepts
  bool isEngine = false;           // it answered get.version and get.info as KEM Engine
  std::string version;             // its version text
  nlohmann::ordered_json info;     // its get.info object; null when none
  platform::PortHolder holder;     // the listening process, where the system says
};

// A field of an engine's answer, whatever type it turned out to have: the
// text, or "" when it is missing or not text; the whole number, or 0.
std::string TextField(const nlohmann::ordered_json& object, const char* key);
long long NumberField(const nlohmann::ordered_json& object, const char* key);

// Connects as this program (no Origin), asks get.version and get.info.
EngineProbe ProbeEngine(uint16_t port);

// "kem-devhost (pid 4242)", "pid 4242", or "" when the system did not say.
std::string HolderText(const platform::PortHolder& holder);

// The replies to one request, skipping pushes (vitals:, event:), until done
// says the reply is complete or timeoutMs passes. *timedOut tells which.
using ReplyComplete = std::function<bool(const std::vector<std::string>&)>;
std::vector<std::string> Ask(WireClient& client, const std::string& request, int timeoutMs,
                             const ReplyComplete& done, bool* timedOut);

}  // namespace KEM::tool
