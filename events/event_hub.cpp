#include "events/event_hub.h"

#include "platform/clock.h"

namespace KEM {

void EventHub::NoteWatcherAdded() {
  if (mSubscriberCount.load() + mAngleSubscriberCount.load() == 1) mWatchingSince = platform::SteadyNowNs();
}

void EventHub::Subscribe(uint64_t key, std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard<std::mutex> lock(mSubscribersMutex);
  if (mSubscribers.emplace(key, std::move(subscriber)).second) {
    mSubscriberCount.fetch_add(1);
    NoteWatcherAdded();
  }
}

void EventHub::Unsubscribe(uint64_t key) {
  std::lock_guard<std::mutex> lock(mSubscribersMutex);
  if (mSubscribers.erase(key) > 0) mSubscriberCount.fetch_sub(1);
  if (mAngleSubscribers.erase(key) > 0) mAngleSubscriberCount.fetch_sub(1);
}

void EventHub::SubscribeAngle(uint64_t key, std::shared_ptr<Subscriber> subscriber) {
  {
    std::lock_guard<std::mutex> lock(mSubscribersMutex);
    if (!mAngleSubscribers.emplace(key, AngleDelivery{std::move(subscriber), -1}).second) return;
    mAngleSubscriberCount.fetch_add(1);
    NoteWatcherAdded();
  }
  RequestAngleLook();
}

std::vector<AngleDelivery> EventHub::AngleNews(int32_t angle) {
  std::lock_guard<std::mutex> lock(mSubscribersMutex);
  std::vector<AngleDelivery> news;
  for (auto& entry : mAngleSubscribers) {
    if (entry.second.angle == angle) continue;
    entry.second.angle = angle;
    news.push_back(entry.second);
  }
  return news;
}

void EventHub::RequestAngleLook() {
  if (mAngleSubscriberCount.load() < 1) return;
  {
    std::lock_guard<std::mutex> lock(mEventMutex);
    mAngleLookRequested = true;
  }
  mEventCondition.notify_one();
}

std::vector<std::shared_ptr<Subscriber>> EventHub::Subscribers() const {
  std::lock_guard<std::mutex> lock(mSubscribersMutex);
  std::vector<std::shared_ptr<Subscriber>> out;
  out.reserve(mSubscribers.size());
  for (const auto& entry : mSubscribers) out.push_back(entry.second);
  return out;
}

void EventHub::QueueEvent(std::string text) {
  if (mSubscriberCount.load() < 1) return;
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
  while (mEventQueue.empty() && !mAngleLookRequested.load() && running) {
    if (mEventCondition.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  events.swap(mEventQueue);
  return events;
}

void EventHub::Wake() {
  std::lock_guard<std::mutex> lock(mEventMutex);
  mEventCondition.notify_all();
}

}  // namespace KEM
