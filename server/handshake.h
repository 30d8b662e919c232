// The WebSocket upgrade (RFC 6455 section 4.2): reading the request, the origin
// policy (built-in hosts, then the user's origins.txt), lock-down (a token for
// clients that send no Origin) and the two replies.
#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/peer.h"
#include "platform/token.h"
#include "server/byte_source.h"

namespace KEM {

// The built-in host patterns, consulted in this order: the loopback names, then
// the vendor's two web domains, each bare and as a wildcard for the hosts below it.
inline constexpr std::string_view BuiltinOrigins[] = {
    "localhost", "127.0.0.1", "[::1]", "kem-engine.dev", "*.kem-engine.dev", "kemengine.app", "*.kemengine.app",
};
// The rows of BuiltinOrigins from which on they are the vendor's domains
// (trusted over https only while locked down); the rows before are loopback.
inline constexpr size_t kFirstVendorOrigin = 3;

// Exactly 64 bytes.
inline constexpr std::string_view kForbiddenReply =
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

std::string Trim(std::string_view text);
std::string ToLower(std::string_view text);
std::string ExtractOriginHost(std::string_view text);
bool MatchOriginPattern(std::string_view host, std::string_view pattern);
std::string ComputeAcceptKey(std::string_view key);
std::string BuildAcceptReply(std::string_view key);

// The most of origins.txt that is read; a line cut by this bound is dropped.
inline constexpr size_t kAllowlistMaxBytes = 64 * 1024;

// Opens the user allowlist; null when there is none to read.
using AllowlistOpener = std::function<std::unique_ptr<std::istream>()>;
// The allowlist at path, read at once without blocking: null unless it is a
// regular file that opens; at most kAllowlistMaxBytes of it.
std::unique_ptr<std::istream> OpenAllowlistFile(const std::string& path);
// The user's allowlist (platform/file.h says where); null when its folder's
// variable (HOME, or APPDATA on Windows) is unset or empty, or the file cannot be read.
std::unique_ptr<std::istream> OpenUserAllowlist();
// The same, locked down: read only when nobody else can have changed it
// (platform/file.h, FileGuard::kUserWritable); else null, as if empty.
std::unique_ptr<std::istream> OpenUserAllowlistLockedDown();
// Decision for a non-empty Origin value. The file is read afresh on every call
// that reaches it; an empty openAllowlist reads the user's (the locked-down
// way while locked down). Locked down, an origin whose scheme is not http(s)
// is allowed only when origins.txt lists it as a full origin (same scheme and
// host); the vendor's domains, and entries without a scheme (bare hosts and
// wildcards), only over https; a full http:// entry allows http for its host;
// the loopback names over http and https.
bool IsOriginAllowed(std::string_view origin, const AllowlistOpener& openAllowlist = {}, bool lockedDown = false);

struct HandshakeRequest {
  std::string key;            // Sec-WebSocket-Key, trimmed, case kept
  std::string origin;         // Origin, trimmed, case kept
  std::string target;         // the request line's target ("/", "/?token=..."), as sent
  std::string authorization;  // Authorization, trimmed, case kept
};

// The token a request presents: "Authorization: Bearer TOKEN" (the scheme in
// any case), else the target's query parameter token (/?token=TOKEN),
// percent-decoded ('+' stays '+'); empty when its escapes are malformed.
std::string PresentedToken(const HandshakeRequest& request);
// Whether presented equals expected, in time that does not depend on where
// they differ.
bool TokensMatch(std::string_view presented, std::string_view expected);

// The lock-down state, read afresh for every handshake.
using LockdownReader = std::function<platform::Lockdown()>;
// Who the system says is at the other end; asked only while locked down.
using PeerLookup = std::function<platform::PeerIdentity()>;

// Bounds on a request: nothing readable within firstByteMs, a line longer than
// maxLineBytes, more than maxHeaderLines lines after the request line, or a
// request not complete within totalMs drops the connection.
struct HandshakeLimits {
  int firstByteMs = 5000;
  int totalMs = 10000;
  size_t maxLineBytes = 8192;
  int maxHeaderLines = 100;
};

// Reads the upgrade request up to its blank line (or the end of the stream).
// nullopt: the connection is dropped without a reply.
std::optional<HandshakeRequest> ReadHandshakeRequest(BufferedReader& reader, const HandshakeLimits& limits = {});

enum class HandshakeDecision { kAccept, kRefuse, kDrop };
// Not locked down: the origin policy alone. Locked down, a request is accepted
// when its Origin (if it sends one) passes the locked-down policy and either
// it presents the token or the system says its peer runs as this process's
// user; a peer the system cannot place needs the token. Refused requests get
// the refusal a disallowed origin gets. lookupPeer is called only locked
// down, and only when the token did not already settle it; empty: nobody is
// placed.
HandshakeDecision DecideHandshake(const HandshakeRequest& request, const AllowlistOpener& openAllowlist = {},
                                  const LockdownReader& readLockdown = platform::ReadUserLockdown,
                                  const PeerLookup& lookupPeer = {});
// The same with the lock-down state already read (to judge open connections
// again when it changes).
HandshakeDecision DecideLockedDown(const HandshakeRequest& request, const platform::Lockdown& lockdown,
                                   const AllowlistOpener& openAllowlist, const PeerLookup& lookupPeer);

}  // namespace KEM
