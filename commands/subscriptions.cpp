// Subscribing to pushes and ending a subscription: no reply to any of them.
// Subscribing twice, or ending a subscription there is none of, changes nothing.
#include "commands/handlers.h"

namespace KEM {

void HandleSubscribe(const Request& request) { request.sink.Subscribe(PushKind::kVitals); }
void HandleAngleSubscribe(const Request& request) { request.sink.Subscribe(PushKind::kAngle); }
void HandleTimecodeSubscribe(const Request& request) { request.sink.Subscribe(PushKind::kTimecode); }
void HandleMetersSubscribe(const Request& request) { request.sink.Subscribe(PushKind::kMeters); }

void HandleVitalsUnsubscribe(const Request& request) { request.sink.Unsubscribe(PushKind::kVitals); }

// "events.since" subscribes as vitals.subscribe does and says where the
// events start: "events.since:RUN:LAST" (RUN this engine's run, LAST the
// number of its newest event). "events.since:RUN:N" after a broken link:
// when the journal holds every event after N of that run, the reply is
// "events.since:RUN:LAST" and they come first, once and in order; otherwise
// "events.missed:RUN:LAST" says in so many words that some are gone, and
// events come from LAST on. Either way the reply comes before any event.
void HandleEventsSince(const Request& request) {
  std::string_view args = request.text;
  const bool fromNow = args == "events.since";
  std::string_view run;
  uint64_t since = 0;
  if (!fromNow) {
    args.remove_prefix(std::string_view("events.since:").size());
    const size_t colon = args.find(':');
    const std::string_view number = colon == std::string_view::npos ? std::string_view() : args.substr(colon + 1);
    if (colon == 0 || number.empty() || number.size() > 19 ||
        number.find_first_not_of("0123456789") != std::string_view::npos) {
      request.Reply("events.error:parse");
      return;
    }
    run = args.substr(0, colon);
    since = std::stoull(std::string(number));
  }
  // The point is taken and the subscription made in one step, held until
  // the reply is out, so that nothing pushed comes before it.
  const EventHub::ResumePoint point = request.sink.Resume(run, since, fromNow);
  request.Reply(std::string(fromNow || point.covered ? "events.since:" : "events.missed:") + point.run + ":" +
                std::to_string(point.last));
  request.sink.ReleaseResumed();
}
void HandleAngleUnsubscribe(const Request& request) { request.sink.Unsubscribe(PushKind::kAngle); }
void HandleTimecodeUnsubscribe(const Request& request) { request.sink.Unsubscribe(PushKind::kTimecode); }
void HandleMetersUnsubscribe(const Request& request) { request.sink.Unsubscribe(PushKind::kMeters); }

}  // namespace KEM
