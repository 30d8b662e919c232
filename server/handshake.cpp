// The WebSocket upgrade: reading the request, the decision in either mode,
// and the two replies; and Base64 in both of its alphabets.
#include "server/handshake.h"

#include "platform/clock.h"
#include "platform/sha1.h"

namespace KEM {
namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool StartsWithFolded(std::string_view line, std::string_view lowerPrefix) {
  return line.size() >= lowerPrefix.size() && ToLower(line.substr(0, lowerPrefix.size())) == lowerPrefix;
}

}  // namespace

namespace {

std::string Base64With(const char* alphabet, bool pad, const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    const uint32_t b0 = data[i];
    const uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
    const uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
    const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (i + 1 < size || pad) out += i + 1 < size ? alphabet[(v >> 6) & 63] : '=';
    if (i + 2 < size || pad) out += i + 2 < size ? alphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace

std::string Base64(const uint8_t* data, size_t size) {
  return Base64With("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true, data, size);
}

std::string Base64Url(const uint8_t* data, size_t size) { return Base64With(kBase64UrlAlphabet, false, data, size); }

std::string ComputeAcceptKey(std::string_view key) {
  std::string input(key);
  input += kAcceptGuid;
  uint8_t digest[platform::kSha1Size];
  platform::Sha1(input.data(), input.size(), digest);
  return Base64(digest, sizeof digest);
}

std::string BuildAcceptReply(std::string_view key) {
  std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
  reply += ComputeAcceptKey(key);
  reply += "\r\n\r\n";
  return reply;
}

std::optional<HandshakeRequest> ReadHandshakeRequest(BufferedReader& reader, const HandshakeLimits& limits) {
  const int64_t start = platform::SteadyNowNs();
  int64_t deadline = start + int64_t{limits.firstByteMs} * 1000000;
  const int64_t requestDeadline = start + int64_t{limits.totalMs} * 1000000;
  HandshakeRequest request;
  int lines = 0;
  for (;;) {
    // One line: LF ends it, CR is skipped wherever it stands, the end of the
    // stream ends it too.
    std::string line;
    for (;;) {
      const int b = reader.ReadByte(deadline);
      if (b == BufferedReader::kTimedOut) return std::nullopt;
      deadline = requestDeadline;  // the first byte has arrived (or the stream ended)
      if (b == BufferedReader::kEnd || b == '\n') break;
      if (b == '\r') continue;
      line += static_cast<char>(b);
      if (line.size() > limits.maxLineBytes) return std::nullopt;
    }
    if (line.empty()) break;
    if (++lines > limits.maxHeaderLines + 1) return std::nullopt;  // request line plus headers
    if (lines == 1) {
      // "GET TARGET HTTP/1.1": the target is kept (it names the pairing path).
      const size_t first = line.find(' ');
      const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
      if (first != std::string::npos) request.target = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
      continue;
    }
    if (StartsWithFolded(line, "sec-websocket-key:")) {
      request.key = Trim(std::string_view(line).substr(18));
    } else if (line.size() >= 8 && StartsWithFolded(line, "origin:")) {
      request.origin = Trim(std::string_view(line).substr(7));
    }
  }
  if (request.key.empty()) return std::nullopt;
  return request;
}

Admission AdmitLockedDown(const HandshakeRequest& request, const AllowlistOpener& openAllowlist,
                          const PeerLookup& lookupPeer) {
  if (request.key.empty()) return {HandshakeDecision::kDrop, 0};
  // The browser's rules first: they cost no system call.
  ScopeSet scopes = kAllScopes;
  if (!request.origin.empty()) {
    const OriginVerdict verdict = JudgeOrigin(request.origin, openAllowlist, true);
    if (!verdict.allowed) return {HandshakeDecision::kRefuse, 0};
    scopes = verdict.scopes;
  }
  // No bare secret gets in: another account's program pairs and proves
  // itself (the /kem-pair path) instead of presenting the token.
  if (lookupPeer && lookupPeer().user == platform::PeerUser::kSameUser) return {HandshakeDecision::kAccept, scopes};
  return {HandshakeDecision::kRefuse, 0};
}

Admission AdmitHandshake(const HandshakeRequest& request, const AllowlistOpener& openAllowlist,
                         const LockdownReader& readLockdown, const PeerLookup& lookupPeer) {
  if (request.key.empty()) return {HandshakeDecision::kDrop, 0};
  const platform::Lockdown lockdown = readLockdown ? readLockdown() : platform::Lockdown{};
  if (lockdown.on) return AdmitLockedDown(request, openAllowlist, lookupPeer);
  if (request.origin.empty()) return {HandshakeDecision::kAccept, kAllScopes};
  const OriginVerdict verdict = JudgeOrigin(request.origin, openAllowlist, false);
  if (!verdict.allowed) return {HandshakeDecision::kRefuse, 0};
  return {HandshakeDecision::kAccept, verdict.scopes};
}

}  // namespace KEM
