// The event hub: the subscribers of pushed messages and the queue of events
// the host callbacks raise for the vitals thread to deliver. A subscriber is
// anything that can take one pushed message (Subscriber), so nothing here
// knows sockets. Subscribers are kept by their key (the connection's socket
// number), in ascending order, under the hub's own lock; the queue has its own
// lock and condition. No lock is held while a subscriber is called.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace KEM {

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Sends one pushed message; does nothing once the subscriber has gone.
  virtual void Deliver(std::string_view text) = 0;
  // Sends several pushed messages in order, as Deliver one after the other
  // would; a subscriber may write them together.
  virtual void DeliverAll(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) Deliver(text);
  }
};

// A subscriber of the angle on screen, with what it was last told.
struct AngleDelivery {
  std::shared_ptr<Subscriber> subscriber;
  int32_t angle;
};

class EventHub {
 public:
  // Adds the subscriber under key once; a second subscription changes nothing.
  void Subscribe(uint64_t key, std::shared_ptr<Subscriber> subscriber);
  // Ends both subscriptions of key (vitals and angle).
  void Unsubscribe(uint64_t key);
  // Subscribers of vitals and events.
  int32_t SubscriberCount() const { return mSubscriberCount.load(); }
  // A copy of the subscribers, in ascending key order.
  std::vector<std::shared_ptr<Subscriber>> Subscribers() const;

  // The angle on screen: subscribers apart from those of vitals, each told
  // the angle once at once and again whenever it changes. Subscribing wakes
  // the vitals thread for a look; a second subscription changes nothing.
  void SubscribeAngle(uint64_t key, std::shared_ptr<Subscriber> subscriber);
  int32_t AngleSubscriberCount() const { return mAngleSubscriberCount.load(); }
  // [vitals thread] The angle subscribers not yet told this angle, in
  // ascending key order; from now on each counts as told.
  std::vector<AngleDelivery> AngleNews(int32_t angle);
  // Asks the vitals thread to look at the angle on screen now (a host command
  // ran); TakeAngleLook tells, once, whether one was asked for.
  void RequestAngleLook();
  bool TakeAngleLook() { return mAngleLookRequested.exchange(false); }

  // Connections that want the host's timecode kept (vitals or angle
  // subscribers), and the steady time (ns) at which there last came to be one
  // after there was none: a timecode stored before then may be stale.
  int32_t WatcherCount() const { return mSubscriberCount.load() + mAngleSubscriberCount.load(); }
  int64_t WatchingSince() const { return mWatchingSince.load(); }

  // Queues an event for the vitals thread; dropped while nobody is subscribed.
  void QueueEvent(std::string text);
  // Waits until an event is queued, an angle look is asked for, running turns
  // false or the deadline passes, then takes every queued event.
  std::vector<std::string> TakeEvents(std::chrono::steady_clock::time_point deadline,
                                      const std::atomic<bool>& running);
  // Wakes a TakeEvents that waits (after running turned false).
  void Wake();

 private:
  void NoteWatcherAdded();  // caller holds mSubscribersMutex

  mutable std::mutex mSubscribersMutex;
  std::map<uint64_t, std::shared_ptr<Subscriber>> mSubscribers;
  std::atomic<int32_t> mSubscriberCount{0};
  std::map<uint64_t, AngleDelivery> mAngleSubscribers;  // angle -1: not told yet
  std::atomic<int32_t> mAngleSubscriberCount{0};
  std::atomic<int64_t> mWatchingSince{0};
  std::atomic<bool> mAngleLookRequested{false};
  std::mutex mEventMutex;
  std::vector<std::string> mEventQueue;
  std::condition_variable mEventCondition;
};

}  // namespace KEM
