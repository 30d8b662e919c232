// The documented shapes of the replies kem check asks for: each grammar takes
// the replies to one request and says whether they are as documented.
#pragma once
#include <string>
#include <vector>

namespace KEM::tool {

struct Verdict {
  bool ok = false;
  std::string wanted;   // not ok: what the protocol promises instead
  std::string note;     // ok: a detail worth showing
  std::string warning;  // ok, but the host could not answer fully
};

enum class ReplyKind { kVersion, kInfo, kSequence, kCommands, kAngle, kClipSize, kTransitions, kExec };

// Whether the replies to a request of this kind are complete.
bool RepliesComplete(ReplyKind kind, const std::vector<std::string>& replies);
// request: the request itself (exec: names the command).
Verdict JudgeReplies(ReplyKind kind, const std::string& request, const std::vector<std::string>& replies);
// A pushed message (vitals: or event:); "" when it is as documented.
std::string PushProblem(const std::string& message);

}  // namespace KEM::tool
