// The server's messages as commands: each is dispatched against the instance's
// parts with a sink over the connection it came on; a subscription puts that
// connection among the event hub's subscribers, and its end takes it out.
#include "commands/dispatcher.h"
#include "server/frame.h"
#include "surface/control_surface.h"

namespace KEM {
namespace {

// A connection as a subscriber: pushes go through the connection object the
// subscription was made with, never through a reused socket number.
class ConnectionSubscriber : public Subscriber {
 public:
  explicit ConnectionSubscriber(std::shared_ptr<Connection> connection) : mConnection(std::move(connection)) {}
  void Deliver(std::string_view text) override { SendText(*mConnection, text); }
  void DeliverAll(const std::vector<std::string>& texts) override { SendTexts(*mConnection, texts); }

 private:
  std::shared_ptr<Connection> mConnection;
};

// Replies go out on the connection; a subscription subscribes it.
class ConnectionSink : public ReplySink {
 public:
  ConnectionSink(EventHub& events, const std::shared_ptr<Connection>& connection)
      : mEvents(events), mConnection(connection) {}
  void Reply(std::string_view message) override { SendText(*mConnection, message); }
  void Subscribe(PushKind kind) override {
    mEvents.Subscribe(kind, Key(), std::make_shared<ConnectionSubscriber>(mConnection));
  }
  void Unsubscribe(PushKind kind) override { mEvents.Unsubscribe(kind, Key()); }
  EventHub::ResumePoint Resume(std::string_view run, uint64_t since, bool fromNow) override {
    return mEvents.Resume(Key(), std::make_shared<ConnectionSubscriber>(mConnection), run, since, fromNow);
  }
  void ReleaseResumed() override { mEvents.Release(Key()); }
  ScopeSet Scopes() const override { return mConnection->Scopes(); }
  std::string DeviceName() const override { return mConnection->DeviceName(); }

 private:
  uint64_t Key() const { return static_cast<uint64_t>(mConnection->socket()); }

  EventHub& mEvents;
  const std::shared_ptr<Connection>& mConnection;
};

}  // namespace

void KEMEngineControlSurface::ClientMessages::OnMessage(const std::shared_ptr<Connection>& connection,
                                                        std::string_view text) {
  ConnectionSink sink(mSurface.mEvents, connection);
  DispatchCommand(mSurface.mParts, sink, text);
}

void KEMEngineControlSurface::ClientMessages::OnConnectionEnd(const Connection& connection) {
  mSurface.mEvents.UnsubscribeAll(static_cast<uint64_t>(connection.socket()));
}

}  // namespace KEM
