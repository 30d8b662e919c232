// Subscribing to pushes and ending a subscription: no reply to any of them.
// Subscribing twice, or ending a subscription there is none of, changes nothing.
#include "commands/handlers.h"

namespace KEM {

void HandleSubscribe(const Request& request) { request.sink.Subscribe(PushKind::kVitals); }
void HandleAngleSubscribe(const Request& request) { request.sink.Subscribe(PushKind::kAngle); }
void HandleTimecodeSubscribe(const Request& request) { request.sink.Subscribe(PushKind::kTimecode); }
void HandleMetersSubscribe(const Request& request) { request.sink.Subscribe(PushKind::kMeters); }

void HandleVitalsUnsubscribe(const Request& request) { request.sink.Unsubscribe(PushKind::kVitals); }
void HandleAngleUnsubscribe(const Request& request) { request.sink.Unsubscribe(PushKind::kAngle); }
void HandleTimecodeUnsubscribe(const Request& request) { request.sink.Unsubscribe(PushKind::kTimecode); }
void HandleMetersUnsubscribe(const Request& request) { request.sink.Unsubscribe(PushKind::kMeters); }

}  // namespace KEM
