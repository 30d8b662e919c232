// The event hub: the subscribers of pushed messages, the queue of events the
// host callbacks raise for the vitals thread to deliver, and the wake-ups of
// the live thread (tally, timecode, meters). A subscriber is anything that can
// take one pushed message (Subscriber), so nothing here knows sockets.
// Subscribers are kept per kind of push by their key (the connection's socket
// number), in ascending order, under the hub's own lock; the event journal
// and the live wake-up each have their own lock and condition. No lock is
// held while a subscriber is called.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// The kinds of push a connection subscribes to, each on its own.
enum class PushKind {
  kVitals,    // "vitals:" about once a second, and the transport and marker events
  kAngle,     // "event:angle:" when the camera on screen changes
  kTimecode,  // "event:timecode:" when the playhead moves
  kMeters,    // "event:meters:" while the host plays
};
inline constexpr int kPushKinds = 4;

// A subscriber of the angle on screen, with what it was last told.
struct AngleDelivery {
  std::shared_ptr<Subscriber> subscriber;
  int32_t angle;
};

// The timecode subscribers due a message now, and the steady time (ns) at
// which the next of those held back by their spacing falls due (0: none).
struct TimecodeDue {
  std::vector<std::shared_ptr<Subscriber>> due;
  int64_t nextDueNs = 0;
};

class EventHub {
 public:
  // Adds the subscriber under key once; a second subscription changes
  // nothing. A live kind (angle, timecode, meters) wakes the live thread, so
  // the newcomer is told the current state at once.
  void Subscribe(PushKind kind, uint64_t key, std::shared_ptr<Subscriber> subscriber);
  // Ends one subscription of key; harmless when there is none.
  void Unsubscribe(PushKind kind, uint64_t key);
  // Ends every subscription of key (the connection ended).
  void UnsubscribeAll(uint64_t key);
  int32_t Count(PushKind kind) const { return mCounts[Index(kind)].load(); }
  // Subscribers of vitals and events.
  int32_t SubscriberCount() const { return Count(PushKind::kVitals); }
  int32_t AngleSubscriberCount() const { return Count(PushKind::kAngle); }
  // A copy of the subscribers of one kind, in ascending key order.
  std::vector<std::shared_ptr<Subscriber>> Subscribers(PushKind kind = PushKind::kVitals) const;

  // [live thread] The angle subscribers not yet told this angle, in ascending
  // key order; from now on each counts as told.
  std::vector<AngleDelivery> AngleNews(int32_t angle);
  // [live thread] The timecode subscribers to whom message is news and due:
  // their last message's stamp is at least spacingNs before this one's
  // (stampNs: when the host reported it), or spacingNs has passed since then
  // by the clock (nowNs; it then counts as sent at its turn). From now on
  // each counts as told. The pace is the host's, not the sending's, so a late
  // send never holds back the next one.
  // The others, for whom it is news too early, are left for nextDueNs.
  TimecodeDue TimecodeNews(const std::string& message, int64_t stampNs, int64_t nowNs, int64_t spacingNs);

  // Connections for which the vitals keep the host's timecode: vitals and
  // angle subscribers.
  int32_t WatcherCount() const { return Count(PushKind::kVitals) + Count(PushKind::kAngle); }
  // Connections the live thread works for.
  int32_t LiveCount() const {
    return Count(PushKind::kAngle) + Count(PushKind::kTimecode) + Count(PushKind::kMeters);
  }

  // An event for the vitals thread to deliver, numbered and kept in the
  // journal for kJournalMs (at most kJournalEvents), so that a connection back
  // from a broken link can be given what it missed, once and in order.
  void QueueEvent(std::string text);
  // [vitals thread] Waits until an event is queued or a resumed subscriber
  // has events due, running turns false or the deadline passes.
  void WaitForEvents(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& running);
  // [vitals thread] The events due to each vitals subscriber: those after
  // the last it was given (or after its subscription), in order; from now on
  // each counts as given them.
  struct EventDelivery {
    std::shared_ptr<Subscriber> subscriber;
    std::vector<std::string> events;
  };
  std::vector<EventDelivery> TakeEventDeliveries();

  // Where a resumed subscription starts. covered: every event after the
  // client's last one is in the journal (and no older than kJournalMs), so
  // they come first, in order; otherwise the client missed some, and events
  // come from last on. last: the number of the newest event now.
  struct ResumePoint {
    std::string run;
    uint64_t last = 0;
    bool covered = false;
  };
  // Subscribes key to vitals and events as Subscribe does, but from the
  // event after `since` of this engine's run `run` when the journal covers
  // it. fromNow: no point to resume from (a first subscription). Nothing is
  // pushed to it (events nor vitals) until Release(key), so that the client
  // hears where its events start before the first of them.
  ResumePoint Resume(uint64_t key, std::shared_ptr<Subscriber> subscriber, std::string_view run, uint64_t since,
                     bool fromNow);
  void Release(uint64_t key);
  // This engine's run: events are numbered anew in each.
  const std::string& Run() const { return mRun; }

  static constexpr int64_t kJournalMs = 30000;
  static constexpr size_t kJournalEvents = 1024;

  // Asks the live thread to look at the angle on screen now (a subscription,
  // a host command ran); TakeAngleLook tells, once, whether one was asked for.
  void RequestAngleLook();
  bool TakeAngleLook() { return mAngleLookRequested.exchange(false); }
  // Wakes the live thread (a new timecode, a transport change); does nothing
  // while nobody takes live pushes. Never waits beyond a short lock.
  void WakeLive();
  // [live thread] Waits until woken, running turns false or the deadline passes.
  void WaitLive(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& running);

  // Wakes both threads that wait (after running turned false).
  void Wake();

 private:
  struct Entry {
    std::shared_ptr<Subscriber> subscriber;
    uint64_t nextEvent = 0;    // vitals: the number of the first event not yet given
    bool held = false;         // vitals: resumed, not yet released: nothing is pushed
    int32_t angle = -1;        // angle: the one last told, -1 for none yet
    std::string lastMessage;   // timecode: the message last sent
    int64_t lastStampNs = 0;   // timecode: the stamp it counts as sent at
  };
  static int Index(PushKind kind) { return static_cast<int>(kind); }
  void NotifyLive();

  mutable std::mutex mSubscribersMutex;
  std::map<uint64_t, Entry> mSubscribers[kPushKinds];
  std::atomic<int32_t> mCounts[kPushKinds] = {};
  std::atomic<bool> mAngleLookRequested{false};
  // The event journal, its numbering and the vitals thread's wake-up, under
  // mEventMutex (never taken with mSubscribersMutex held, nor the other way).
  struct JournalEntry {
    uint64_t number;
    int64_t timeNs;
    std::string text;
  };
  void AddSubscriber(uint64_t key, std::shared_ptr<Subscriber> subscriber, uint64_t nextEvent, bool held);
  const std::string mRun = NewRun();
  static std::string NewRun();
  std::mutex mEventMutex;
  std::deque<JournalEntry> mJournal;
  uint64_t mLastEvent = 0;
  // The events not yet given to the subscribers (never bounded: a live
  // subscriber gets every event), numbered as in the journal.
  std::vector<std::pair<uint64_t, std::string>> mEventQueue;
  bool mEventsDue = false;
  std::condition_variable mEventCondition;
  std::mutex mLiveMutex;
  bool mLiveWake = false;
  std::condition_variable mLiveCondition;
};

}  // namespace KEM
