#include "events/event_hub.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/random.h"

namespace KEM {

std::string EventHub::NewRun() {
  uint8_t bytes[8] = {};
  platform::SecureRandom(bytes, sizeof bytes);
  return platform::HexText(bytes, sizeof bytes);
}

void EventHub::Subscribe(PushKind kind, uint64_t key, std::shared_ptr<Subscriber> subscriber) {
  if (kind == PushKind::kVitals) {
    // Events from the next one queued on.
    uint64_t next = 0;
    {
      std::lock_guard<std::mutex> lock(mEventMutex);
      next = mLastEvent + 1;
    }
    AddSubscriber(key, std::move(subscriber), next, false);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mSubscribersMutex);
    Entry entry;
    entry.subscriber = std::move(subscriber);
    if (!mSubscribers[Index(kind)].emplace(key, std::move(entry)).second) return;
    mCounts[Index(kind)].fetch_add(1);
  }
  if (kind == PushKind::kAngle) RequestAngleLook();
  else WakeLive();
}

void EventHub::AddSubscriber(uint64_t key, std::shared_ptr<Subscriber> subscriber, uint64_t nextEvent, bool held) {
  std::lock_guard<std::mutex> lock(mSubscribersMutex);
  Entry entry;
  entry.subscriber = std::move(subscriber);
  entry.nextEvent = nextEvent;
  entry.held = held;
  auto& kind = mSubscribers[Index(PushKind::kVitals)];
  const auto found = kind.find(key);
  if (found == kind.end()) {
    kind.emplace(key, std::move(entry));
    mCounts[Index(PushKind::kVitals)].fetch_add(1);
  } else if (held) {
    // Subscribed already and resuming now: from the resumed point on.
    found->second = std::move(entry);
  }
}

void EventHub::Release(uint64_t key) {
  {
    std::lock_guard<std::mutex> lock(mSubscribersMutex);
    const auto found = mSubscribers[Index(PushKind::kVitals)].find(key);
    if (found != mSubscribers[Index(PushKind::kVitals)].end()) found->second.held = false;
  }
  {
    std::lock_guard<std::mutex> lock(mEventMutex);
    mEventsDue = true;
  }
  mEventCondition.notify_one();
}

EventHub::ResumePoint EventHub::Resume(uint64_t key, std::shared_ptr<Subscriber> subscriber, std::string_view run,
                                       uint64_t since, bool fromNow) {
  ResumePoint point;
  point.run = mRun;
  {
    std::lock_guard<std::mutex> lock(mEventMutex);
    point.last = mLastEvent;
    // Every event after since is still here, and none of them is too old:
    // the client's last one is the journal's oldest but one or newer.
    const int64_t oldestKept = platform::SteadyNowNs() - kJournalMs * 1000000;
    const uint64_t firstKept = mJournal.empty() ? mLastEvent + 1 : mJournal.front().number;
    bool fresh = true;
    for (const JournalEntry& entry : mJournal)
      if (entry.number > since && entry.timeNs < oldestKept) fresh = false;
    point.covered = !fromNow && run == mRun && since <= mLastEvent && since + 1 >= firstKept && fresh;
  }
  // Events queued since are numbered after last: from since + 1 on, they
  // come too, after those the journal gives now.
  AddSubscriber(key, std::move(subscriber), point.covered ? since + 1 : point.last + 1, true);
  return point;
}

void EventHub::Unsubscribe(PushKind kind, uint64_t key) {
  std::lock_guard<std::mutex> lock(mSubscribersMutex);
  if (mSubscribers[Index(kind)].erase(key) > 0) mCounts[Index(kind)].fetch_sub(1);
}

void EventHub::UnsubscribeAll(uint64_t key) {
  std::lock_guard<std::mutex> lock(mSubscribersMutex);
  for (int i = 0; i < kPushKinds; ++i)
    if (mSubscribers[i].erase(key) > 0) mCounts[i].fetch_sub(1);
}

std::vector<std::shared_ptr<Subscriber>> EventHub::Subscribers(PushKind kind) const {
  std::lock_guard<std::mutex> lock(mSubscribersMutex);
  std::vector<std::shared_ptr<Subscriber>> out;
  out.reserve(mSubscribers[Index(kind)].size());
  for (const auto& entry : mSubscribers[Index(kind)])
    if (!entry.second.held) out.push_back(entry.second.subscriber);
  return out;
}

std::vector<AngleDelivery> EventHub::AngleNews(int32_t angle) {
  std::lock_guard<std::mutex> lock(mSubscribersMutex);
  std::vector<AngleDelivery> news;
  for (auto& entry : mSubscribers[Index(PushKind::kAngle)]) {
    if (entry.second.angle == angle) continue;
    entry.second.angle = angle;
    news.push_back({entry.second.subscriber, angle});
  }
  return news;
}

TimecodeDue EventHub::TimecodeNews(const std::string& message, int64_t stampNs, int64_t nowNs,
                                   int64_t spacingNs) {
  std::lock_guard<std::mutex> lock(mSubscribersMutex);
  TimecodeDue result;
  for (auto& entry : mSubscribers[Index(PushKind::kTimecode)]) {
    Entry& e = entry.second;
    if (e.lastMessage == message) continue;
    // The first message of a subscription is never held back.
    int64_t stamp = stampNs;
    if (!e.lastMessage.empty()) {
      const int64_t due = e.lastStampNs + spacingNs;
      if (stampNs < due && nowNs < due) {
        if (result.nextDueNs == 0 || due < result.nextDueNs) result.nextDueNs = due;
        continue;
      }
      // Released by the clock: it takes the turn it waited for, so a late
      // pass never pushes the turns after it later.
      if (stampNs < due) stamp = due;
    }
    e.lastMessage = message;
    e.lastStampNs = stamp;
    result.due.push_back(e.subscriber);
  }
  return result;
}

void EventHub::QueueEvent(std::string text) {
  const int64_t now = platform::SteadyNowNs();
  {
    std::lock_guard<std::mutex> lock(mEventMutex);
    ++mLastEvent;
    // Queued for the subscribers there are; kept in the journal either way.
    if (SubscriberCount() > 0) mEventQueue.emplace_back(mLastEvent, text);
    mJournal.push_back({mLastEvent, now, std::move(text)});
    while (mJournal.size() > kJournalEvents || now - mJournal.front().timeNs > kJournalMs * 1000000)
      mJournal.pop_front();
    mEventsDue = true;
  }
  mEventCondition.notify_one();
}

void EventHub::WaitForEvents(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& running) {
  std::unique_lock<std::mutex> lock(mEventMutex);
  while (!mEventsDue && running) {
    if (mEventCondition.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  mEventsDue = false;
}

std::vector<EventHub::EventDelivery> EventHub::TakeEventDeliveries() {
  struct Due {
    uint64_t key;
    std::shared_ptr<Subscriber> subscriber;
    uint64_t next;
  };
  std::vector<Due> due;
  uint64_t first = UINT64_MAX;
  {
    std::lock_guard<std::mutex> lock(mSubscribersMutex);
    for (const auto& [key, entry] : mSubscribers[Index(PushKind::kVitals)]) {
      if (entry.held) continue;
      due.push_back({key, entry.subscriber, entry.nextEvent});
      first = std::min(first, entry.nextEvent);
    }
  }
  // The queued events, and from the journal those before them that a
  // subscriber has not been given yet (one resumed, or one that came while
  // the last events were being given): the queue holds every event since the
  // last pass, the journal the ones before.
  std::vector<std::pair<uint64_t, std::string>> events;
  uint64_t last = 0;
  {
    std::lock_guard<std::mutex> lock(mEventMutex);
    last = mLastEvent;
    const uint64_t firstQueued = mEventQueue.empty() ? last + 1 : mEventQueue.front().first;
    if (first < firstQueued)
      for (const JournalEntry& entry : mJournal)
        if (entry.number >= first && entry.number < firstQueued) events.emplace_back(entry.number, entry.text);
    for (auto& queued : mEventQueue) events.push_back(std::move(queued));
    mEventQueue.clear();
  }
  std::vector<EventDelivery> deliveries;
  for (const Due& d : due) {
    EventDelivery delivery{d.subscriber, {}};
    for (const auto& [number, text] : events)
      if (number >= d.next) delivery.events.push_back(text);
    if (!delivery.events.empty()) deliveries.push_back(std::move(delivery));
  }
  // Given: from now on each starts after last (unless it subscribed anew meanwhile).
  std::lock_guard<std::mutex> lock(mSubscribersMutex);
  for (const Due& d : due) {
    const auto found = mSubscribers[Index(PushKind::kVitals)].find(d.key);
    if (found != mSubscribers[Index(PushKind::kVitals)].end() && found->second.subscriber == d.subscriber)
      found->second.nextEvent = std::max(found->second.nextEvent, last + 1);
  }
  return deliveries;
}

void EventHub::RequestAngleLook() {
  if (AngleSubscriberCount() < 1) return;
  mAngleLookRequested = true;
  NotifyLive();
}

void EventHub::WakeLive() {
  if (LiveCount() < 1) return;
  NotifyLive();
}

void EventHub::NotifyLive() {
  {
    std::lock_guard<std::mutex> lock(mLiveMutex);
    mLiveWake = true;
  }
  mLiveCondition.notify_one();
}

void EventHub::WaitLive(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& running) {
  std::unique_lock<std::mutex> lock(mLiveMutex);
  while (!mLiveWake && running) {
    if (mLiveCondition.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  mLiveWake = false;
}

void EventHub::Wake() {
  {
    std::lock_guard<std::mutex> lock(mEventMutex);
    mEventCondition.notify_all();
  }
  std::lock_guard<std::mutex> lock(mLiveMutex);
  mLiveWake = true;
  mLiveCondition.notify_all();
}

}  // namespace KEM
