// The commands that need no host: version and capabilities.
#include "commands/handlers.h"
#include "platform/json_text.h"
#include "platform/platform_name.h"
#include "platform/token.h"
#include "platform/version.h"

namespace KEM {
namespace {
#define KEM_VENDOR_SITE "https://kem-engine.dev"
// Everything up to the origin policy's value, and what follows it.
constexpr std::string_view kInfoHead =
    "info:{\"engine\":\"KEM Engine\",\"version\":\"" KEM_ENGINE_VERSION "\",\"api\":1,\"platform\":\"" KEM_PLATFORM_NAME "\","
    "\"commands\":[\"get.version\",\"get.info\",\"get.sequence\",\"get.angle\",\"get.angle.marker\","
    "\"get.clipsize\",\"get.clipsize.marker\",\"get.transitions\",\"get.commands\",\"exec\",\"multicam.angle\","
    "\"vitals.subscribe\",\"dump.angle\",\"debug.tlscan\",\"get.angle.now\",\"angle.subscribe\","
    "\"timecode.subscribe\",\"meters.subscribe\",\"vitals.unsubscribe\",\"angle.unsubscribe\","
    "\"timecode.unsubscribe\",\"meters.unsubscribe\"],"
    "\"unstable\":[\"dump.angle\",\"debug.tlscan\"],"
    "\"events\":[\"vitals\",\"event:transport\",\"event:angle\",\"event:timecode\",\"event:meters\"],"
    "\"updateUrl\":\"" KEM_VENDOR_SITE "/kem-engine/latest.json\","
    "\"downloadUrl\":\"" KEM_VENDOR_SITE "/kem-engine\","
    "\"docsUrl\":\"" KEM_VENDOR_SITE "/kem-engine/api\","
    "\"licenseUrl\":\"" KEM_VENDOR_SITE "/kem-engine/license\","
    "\"originPolicy\":\"";
constexpr std::string_view kInfoTail = "\",\"telemetry\":false";
#undef KEM_VENDOR_SITE
}  // namespace

void HandleGetVersion(const Request& request) { request.Reply("version:" KEM_ENGINE_VERSION); }

// "allowlist", or "allowlist+token" while lock-down is on (a token file
// exists, read afresh as each handshake reads it); "scopes" last, only on a
// connection that may not do everything.
void HandleGetInfo(const Request& request) {
  std::string reply(kInfoHead);
  reply += platform::ReadUserLockdown().on ? "allowlist+token" : "allowlist";
  reply += kInfoTail;
  // A connection admitted with fewer than every scope is told which it holds.
  const ScopeSet scopes = request.sink.Scopes();
  if (scopes != kAllScopes) reply += ",\"scopes\":[" + (scopes ? "\"" + ScopeWords(scopes, "\",\"") + "\"" : "") + "]";
  // A paired device is told its name, as the user paired it.
  if (const std::string device = request.sink.DeviceName(); !device.empty())
    reply += ",\"device\":\"" + JsonEscape(device) + "\"";
  reply += '}';
  request.Reply(reply);
}

}  // namespace KEM
