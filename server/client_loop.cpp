// One client connection: handshake, registration, the message loop, and the
// clean-up that always ends it (unregister, tell the handler, then close).
#include <algorithm>

#include "server/byte_source.h"
#include "server/frame.h"
#include "server/handshake.h"
#include "server/server.h"

namespace KEM {

bool Server::Upgrade(const std::shared_ptr<Connection>& connection, BufferedReader& reader,
                     HandshakeRequest* admitted) {
  // Another account's handshake has a short deadline of its own.
  HandshakeLimits limits = mOptions.handshake;
  if (&PendingOf(connection->Peer()) == &mPendingOther) {
    limits.firstByteMs = std::min(limits.firstByteMs, mOptions.otherHandshakeMs);
    limits.totalMs = std::min(limits.totalMs, mOptions.otherHandshakeMs);
  }
  const std::optional<HandshakeRequest> request = ReadHandshakeRequest(reader, limits);
  if (!request) return false;
  const Admission admission =
      AdmitHandshake(*request, {}, mOptions.readLockdown, [&connection] { return connection->Peer(); });
  if (admission.decision == HandshakeDecision::kRefuse) connection->WriteFrame(kForbiddenReply);
  if (admission.decision != HandshakeDecision::kAccept) return false;
  // Only upgraded connections count against the cap; one that finishes its
  // handshake while the cap is full goes as the cap's others do, unanswered.
  if (mUpgradedCount.fetch_add(1) >= mOptions.maxConnections) {
    mUpgradedCount.fetch_sub(1);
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
  const bool upgraded = Upgrade(connection, reader, &request);
  PendingOf(connection->Peer()).fetch_sub(1);

  if (upgraded) {
    {
      std::lock_guard<std::mutex> lock(mClientsMutex);
      mClients[socket] = request;
    }
    bool refused = false;
    if (mLockdownGeneration.load() != generation) {
      const platform::Lockdown lockdown = mOptions.readLockdown ? mOptions.readLockdown() : platform::Lockdown{};
      refused = lockdown.on && RefusedNow(*connection, request, lockdown);
      if (refused) connection->WriteFrame(kLockdownCloseFrame);
    }
    const ControlWriter writeControl = [&connection](std::string_view frame) { connection->WriteFrame(frame); };
    while (mRunning && !refused) {
      const std::string message = ReadMessage(reader, writeControl);
      if (message.empty()) break;
      mHandler.OnMessage(connection, message);
    }
  }

  {
    std::lock_guard<std::mutex> lock(mClientsMutex);
    mClients.erase(socket);
    mConnections.erase(socket);
  }
  mHandler.OnConnectionEnd(*connection);  // before the socket number can be reused
  connection->Close();
  if (upgraded) mUpgradedCount.fetch_sub(1);
}

}  // namespace KEM
