// What each command needs: the scope a connection must hold for it, and the
// reply a connection without it gets instead (the command's own reply name
// with the reason word "denied"). The one table of command -> scope; the
// dispatcher enforces it, and the tests and docs read it.
#pragma once
#include <string_view>

#include "platform/scopes.h"

namespace KEM {

struct CommandScope {
  std::string_view command;  // as the dispatcher's table names it ("get.angle:", "get.sequence")
  ScopeSet scope;            // 0: always allowed
  std::string_view denied;   // the reply without it
};

inline constexpr CommandScope kCommandScopes[] = {
    {"get.version", 0, ""},
    {"get.info", 0, ""},
    {"vitals.subscribe", kScopeRead, "vitals.error:denied"},
    {"get.angle:", kScopeRead, "angle.error:denied"},
    {"debug.tlscan:", kScopeDiag, "tlscan.error:denied"},
    {"dump.angle:", kScopeDiag, "dump.error:denied"},
    {"get.clipsize:", kScopeRead, "clipsize.error:denied"},
    {"get.clipsize.marker:", kScopeRead, "clipsize.error:denied"},
    {"get.angle.marker:", kScopeRead, "angle.error:denied"},
    {"multicam.angle:", kScopeSwitch, "multicam.angle.error:denied"},
    {"get.commands", kScopeRead, "commands.error:denied"},
    {"exec:", kScopeExec, "exec.error:denied"},
    {"get.transitions:", kScopeRead, "transitions.error:denied"},
    {"get.sequence", kScopeRead, "sequence.error:denied"},
    {"get.angle.now", kScopeRead, "angle.error:denied"},
    {"angle.subscribe", kScopeRead, "angle.error:denied"},
    {"timecode.subscribe", kScopeRead, "timecode.error:denied"},
    {"meters.subscribe", kScopeRead, "meters.error:denied"},
    {"vitals.unsubscribe", kScopeRead, "vitals.error:denied"},
    {"angle.unsubscribe", kScopeRead, "angle.error:denied"},
    {"timecode.unsubscribe", kScopeRead, "timecode.error:denied"},
    {"meters.unsubscribe", kScopeRead, "meters.error:denied"},
    {"events.since", kScopeRead, "events.error:denied"},
};

// Any other message runs as a host command by name: the exec scope.
inline constexpr CommandScope kHostCommandScope = {"", kScopeExec, "exec.error:denied"};

// The rule for a command of the dispatcher's table (by its name there);
// kHostCommandScope for a name the table does not hold.
constexpr const CommandScope& ScopeOfCommand(std::string_view command) {
  for (const CommandScope& rule : kCommandScopes)
    if (rule.command == command) return rule;
  return kHostCommandScope;
}

}  // namespace KEM
