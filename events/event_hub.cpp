#include "events/event_hub.h"

namespace KEM {

void EventHub::Subscribe(PushKind kind, uint64_t key, std::shared_ptr<Subscriber> subscriber) {
  {
    std::lock_guard<std::mutex> lock(mSubscribersMutex);
    Entry entry;
    entry.subscriber = std::move(subscriber);
    if (!mSubscribers[Index(kind)].emplace(key, std::move(entry)).second) return;
    mCounts[Index(kind)].fetch_add(1);
  }
  if (kind == PushKind::kAngle) RequestAngleLook();
  else if (kind != PushKind::kVitals) WakeLive();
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
  for (const auto& entry : mSubscribers[Index(kind)]) out.push_back(entry.second.subscriber);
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
  if (SubscriberCount() < 1) return;
  {
    std::lock_guard<std::mutex> lock(mEventMutex);
    mEventQueue.push_back(std::move(text));
  }
  mEventCondition.notify_one();
}

std::vector<std::string> EventHub::TakeEvents(std::chrono::steady_clock::time_point deadline,
                                              const std::atomic<bool>& running) {
  std::vector<std::string> events;
  std::unique_lock<std::mutex> lock(mEventMutex);
  while (mEventQueue.empty() && running) {
    if (mEventCondition.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  events.swap(mEventQueue);
  return events;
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
