// The upgrade request reader and the decision, in both modes. The input is
// the content of origins.txt, a NUL byte, the request bytes (their first byte
// also picks the receive chunk size), and, after a second NUL byte, the token
// file's text: with one, lock-down is on, and its first line is the token.
// The last byte of the input is the system's word on the peer (its value
// modulo 3: the same user, another user, not placed).
#include <cstdint>
#include <sstream>
#include <string>

#include "platform/token.h"
#include "server/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto peerUser = static_cast<KEM::platform::PeerUser>(data[size - 1] % 3);
  const std::string input(reinterpret_cast<const char*>(data), size - 1);
  const size_t split = input.find('\0');
  const std::string allowlist = split == std::string::npos ? std::string() : input.substr(0, split);
  std::string request = split == std::string::npos ? input : input.substr(split + 1);
  const size_t tokenSplit = request.find('\0');
  KEM::platform::Lockdown lockdown;
  if (tokenSplit != std::string::npos) {
    lockdown.on = true;
    lockdown.token = KEM::platform::TokenFromText(request.substr(tokenSplit + 1));
    request.resize(tokenSplit);
  }
  const size_t chunk = request.empty() ? 1 : 1 + static_cast<uint8_t>(request[0]) % 64;

  KEM::MemorySource source(request, chunk);
  KEM::BufferedReader reader(source);
  const auto parsed = KEM::ReadHandshakeRequest(reader);
  const KEM::AllowlistOpener open = [&] { return std::make_unique<std::istringstream>(allowlist); };
  const KEM::LockdownReader readLockdown = [&] { return lockdown; };
  if (parsed) {
    bool asked = false;
    const KEM::PeerLookup lookupPeer = [&] {
      asked = true;
      return KEM::platform::PeerIdentity{peerUser, {}};
    };
    const auto decision = KEM::DecideHandshake(*parsed, open, readLockdown, lookupPeer);
    // The system is asked only locked down.
    if (asked && !lockdown.on) __builtin_trap();
    if (decision == KEM::HandshakeDecision::kAccept) {
      // Every accept reply has the same length: the accept value is always 28 characters.
      static const size_t kReplySize = KEM::BuildAcceptReply("").size();
      if (KEM::BuildAcceptReply(parsed->key).size() != kReplySize) __builtin_trap();
      // Locked down, nobody gets in whom the system did not place as this
      // user, whatever it presents.
      if (lockdown.on && peerUser != KEM::platform::PeerUser::kSameUser) __builtin_trap();
    }
  }
  // The origin functions on the raw request text as well, in both modes.
  KEM::IsOriginAllowed(request, open, false);
  KEM::IsOriginAllowed(request, open, lockdown.on);
  return 0;
}
