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
  Upgrade upgrade;                 // kNoListener when nothing accepts (or it was not asked)
  bool isEngine = false;           // it answered get.version and get.info as KEM Engine
  std::string version;             // its version text
  nlohmann::ordered_json info;     // its get.info object; null when none
  platform::PortHolder holder;     // the listening process and its account, where the system says
  // Not empty when something listens that the system does not say is this
  // user's: why kem does not vouch for it. Another account's listener is
  // not even asked (upgrade stays kNoListener, asked false).
  std::string foreign;
  bool asked = false;
};

// A field of an engine's answer, whatever type it turned out to have: the
// text, or "" when it is missing or not text; the whole number, or 0.
std::string TextField(const nlohmann::ordered_json& object, const char* key);
long long NumberField(const nlohmann::ordered_json& object, const char* key);

// Who holds the port by the system's word, then, unless that is another
// account, connects as this program (no Origin) and asks get.version and
// get.info.
EngineProbe ProbeEngine(uint16_t port);

// Why what listens on the port is not vouched for: another account holds it,
// or the system does not say whose it is; "" for a listener of this user.
std::string ForeignListener(const platform::PortHolder& holder, uint16_t port);

// "kem-devhost (pid 4242)", "pid 4242", or "" when the system did not say.
std::string HolderText(const platform::PortHolder& holder);

// The most kem reads for one request, replies and pushes together: a
// listener that sends without end cannot make it hold more.
inline constexpr size_t kMaxBytesPerRequest = 16 * 1024 * 1024;

// The replies to one request, skipping pushes (vitals:, event:), until done
// says the reply is complete, timeoutMs passes, or kMaxBytesPerRequest were
// read. *timedOut is false only for a complete reply; *tooMuch (when given)
// tells that the bound ended it.
using ReplyComplete = std::function<bool(const std::vector<std::string>&)>;
std::vector<std::string> Ask(WireClient& client, const std::string& request, int timeoutMs,
                             const ReplyComplete& done, bool* timedOut, bool* tooMuch = nullptr);

// At most maxBytes of text, cut at a whole UTF-8 character, with how much
// was left out said after it.
std::string Shortened(const std::string& text, size_t maxBytes);

}  // namespace KEM::tool
