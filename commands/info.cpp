// The commands that need no host: version and capabilities.
#include "commands/handlers.h"
#include "platform/platform_name.h"
#include "platform/version.h"

namespace KEM {
namespace {
#define KEM_VENDOR_SITE "https://kem-engine.dev"
constexpr std::string_view kInfoReply =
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
    "\"originPolicy\":\"allowlist\",\"telemetry\":false}";
#undef KEM_VENDOR_SITE
}  // namespace

void HandleGetVersion(const Request& request) { request.Reply("version:" KEM_ENGINE_VERSION); }

void HandleGetInfo(const Request& request) { request.Reply(kInfoReply); }

}  // namespace KEM
