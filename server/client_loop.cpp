// One client connection: handshake, registration, the message loop (plain,
// or a paired device's sealed one after its proof), and the clean-up that
// always ends it (unregister, tell the handler, then close).
#include <algorithm>

#include "server/byte_source.h"
#include "server/frame.h"
#include "server/handshake.h"
#include "server/server.h"

namespace KEM {
namespace {

// The request line's target without its query: "/kem-pair?x" asks to pair.
bool AsksToPair(const HandshakeRequest& request) {
  return std::string_view(request.target).substr(0, request.target.find('?')) == kPairingTarget;
}

}  // namespace

bool Server::CountsAsOther(const Connection& connection, const HandshakeRequest& request) const {
  return mOptions.listener == ListenerKind::kLoopback &&
         (AsksToPair(request) || connection.Peer().user != platform::PeerUser::kSameUser);
}

bool Server::Upgrade(const std::shared_ptr<Connection>& connection, BufferedReader& reader,
                     HandshakeRequest* admitted) {
  // Another account's handshake, and every one on the network, has a short
  // deadline of its own.
  HandshakeLimits limits = mOptions.handshake;
  if (mOptions.listener == ListenerKind::kNetwork || &PendingOf(connection->Peer()) == &mPendingOther) {
    limits.firstByteMs = std::min(limits.firstByteMs, mOptions.otherHandshakeMs);
    limits.totalMs = std::min(limits.totalMs, mOptions.otherHandshakeMs);
  }
  const std::optional<HandshakeRequest> request = ReadHandshakeRequest(reader, limits);
  if (!request) return false;
  Admission admission;
  if (mOptions.listener == ListenerKind::kNetwork || AsksToPair(*request)) {
    // A paired device proves itself after the upgrade, whoever runs it: no
    // Origin rule, no same-user rule, no token. A browser is not a device.
    admission = {request->origin.empty() ? HandshakeDecision::kAccept : HandshakeDecision::kRefuse, 0};
  } else {
    admission = AdmitHandshake(*request, {}, mOptions.readLockdown, [&connection] { return connection->Peer(); });
  }
  if (admission.decision == HandshakeDecision::kRefuse) connection->WriteFrame(kForbiddenReply);
  if (admission.decision != HandshakeDecision::kAccept) return false;
  // Only upgraded connections count against the cap; one that finishes its
  // handshake while the cap is full goes as the cap's others do, unanswered.
  // On the loopback listener, another account's and every paired device's
  // count against a share of it too, so the user's own programs keep the rest.
  const bool other = CountsAsOther(*connection, *request);
  if (other && mOtherUpgraded.fetch_add(1) >= mOptions.maxOtherConnections) {
    mOtherUpgraded.fetch_sub(1);
    return false;
  }
  if (mUpgradedCount.fetch_add(1) >= mOptions.maxConnections) {
    mUpgradedCount.fetch_sub(1);
    if (other) mOtherUpgraded.fetch_sub(1);
    return false;
  }
  connection->SetScopes(admission.scopes);
  connection->WriteFrame(BuildAcceptReply(request->key));
  *admitted = *request;
  return true;
}

void Server::HandleClient(const std::shared_ptr<Connection>& connection) {
  const platform::SocketHandle socket = connection->socket();
  SocketSource source(socket, mRunning, connection->ClosedFlag());
  BufferedReader reader(source);

  // Lock-down changes after this are judged again below if the watch's scan
  // of the registered connections came before this one's registration.
  const uint64_t generation = mLockdownGeneration.load();
  HandshakeRequest request;
  bool upgraded = Upgrade(connection, reader, &request);
  const bool paired = upgraded && (mOptions.listener == ListenerKind::kNetwork || AsksToPair(request));
  const bool other = upgraded && CountsAsOther(*connection, request);
  std::unique_ptr<Opener> opener;
  PairedDevice proven;
  if (paired) {
    opener = Prove(connection, reader, &proven);
    if (!opener) {
      mUpgradedCount.fetch_sub(1);
      upgraded = false;
    }
  } else if (!upgraded && mOptions.listener == ListenerKind::kNetwork) {
    // No upgrade at all from the network: an attempt that failed.
    mDevices->Failed(connection->Address());
    if (const int held = mDevices->LogGate(PairedDevices::LogKind::kFailure); held >= 0)
      Log("an attempt from " + connection->Address() + " failed" +
          (held ? " (and " + std::to_string(held) + " more failures not told)" : ""));
  }
  EndPending(*connection);

  if (upgraded) {
    {
      std::lock_guard<std::mutex> lock(mClientsMutex);
      mClients[socket] = request;
    }
    bool refused = false;
    if (!paired && mLockdownGeneration.load() != generation) {
      const platform::Lockdown lockdown = mOptions.readLockdown ? mOptions.readLockdown() : platform::Lockdown{};
      refused = lockdown.on && RefusedNow(*connection, request);
      if (refused) connection->WriteFrame(kLockdownCloseFrame);
    }
    if (paired) {
      // Unpaired or changed between its proof and its registration: closed now.
      const std::optional<PairedDevice> now = mDevices->Find(proven.id);
      if (now && now->key == proven.key && now->scopes == proven.scopes && now->name == proven.name)
        SealedLoop(connection, reader, *opener);
    } else {
      const ControlWriter writeControl = [&connection](std::string_view frame) { connection->WriteFrame(frame); };
      while (mRunning && !refused) {
        const std::string message = ReadMessage(reader, writeControl);
        if (message.empty()) break;
        mHandler.OnMessage(connection, message);
      }
    }
  }

  {
    std::lock_guard<std::mutex> lock(mClientsMutex);
    mClients.erase(socket);
    mConnections.erase(socket);
  }
  if (paired && upgraded)
    if (const int held = mDevices->LogGate(PairedDevices::LogKind::kConnection); held >= 0)
      Log("paired device \"" + connection->DeviceName() + "\" at " + connection->Address() + " disconnected" +
          (held ? " (and " + std::to_string(held) + " more connections and disconnections not told)" : ""));
  mHandler.OnConnectionEnd(*connection);  // before the socket number can be reused
  connection->Close();
  if (upgraded) mUpgradedCount.fetch_sub(1);
  if (other) mOtherUpgraded.fetch_sub(1);
}

}  // namespace KEM
