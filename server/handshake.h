// The WebSocket upgrade (RFC 6455 section 4.2): reading the request, the
// decision (the origin policy of allowlist.h; locked down, also who calls, by
// the system's word or the token) with the scopes it admits a connection
// with, and the two replies.
#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/peer.h"
#include "platform/scopes.h"
#include "platform/token.h"
#include "server/allowlist.h"
#include "server/byte_source.h"

namespace KEM {

// Exactly 64 bytes.
inline constexpr std::string_view kForbiddenReply =
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// Base64 (RFC 4648, with padding): the accept value, and a client's key.
std::string Base64(const uint8_t* data, size_t size);
// Base64url without padding (RFC 4648 section 5), as pairing URLs carry keys.
inline constexpr char kBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
std::string Base64Url(const uint8_t* data, size_t size);
std::string ComputeAcceptKey(std::string_view key);
std::string BuildAcceptReply(std::string_view key);

struct HandshakeRequest {
  std::string key;     // Sec-WebSocket-Key, trimmed, case kept
  std::string origin;  // Origin, trimmed, case kept
  std::string target;  // the request line's target ("/", "/kem-pair"), as sent
};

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
// A decision, and what an accepted connection may do for its lifetime: the
// scopes of its Origin's verdict, or every scope without an Origin.
struct Admission {
  HandshakeDecision decision = HandshakeDecision::kDrop;
  ScopeSet scopes = 0;
};
// Not locked down: the origin policy alone. Locked down, a request is accepted
// when its Origin (if it sends one) passes the locked-down policy and the
// system says its peer runs as this process's user; a peer the system cannot
// place is refused. No bare secret is taken: a program of another account
// pairs and proves itself on the pairing path instead. Refused requests get
// the refusal a disallowed origin gets. lookupPeer is called only locked
// down; empty: nobody is placed.
Admission AdmitHandshake(const HandshakeRequest& request, const AllowlistOpener& openAllowlist = {},
                         const LockdownReader& readLockdown = platform::ReadUserLockdown,
                         const PeerLookup& lookupPeer = {});
inline HandshakeDecision DecideHandshake(const HandshakeRequest& request, const AllowlistOpener& openAllowlist = {},
                                         const LockdownReader& readLockdown = platform::ReadUserLockdown,
                                         const PeerLookup& lookupPeer = {}) {
  return AdmitHandshake(request, openAllowlist, readLockdown, lookupPeer).decision;
}
// The locked-down judgement alone (to judge open connections again when
// lock-down comes on).
Admission AdmitLockedDown(const HandshakeRequest& request, const AllowlistOpener& openAllowlist,
                          const PeerLookup& lookupPeer);

}  // namespace KEM
