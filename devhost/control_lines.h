// The development host's control lines (standard input): each line calls the
// plug-in's registered suites as the host would, or changes the model.
#pragma once
#include <string>

#include "devhost/fake_host.h"
#include "devhost/plugin_session.h"
#include "devhost/roll.h"

namespace KEM::devhost {

struct ControlResult {
  bool quit = false;
  std::string error;  // empty when the line was carried out
};

// roller: the host's playback for "roll on" and "roll off" (null: those lines are refused).
ControlResult RunControlLine(const std::string& line, FakeHost& host, PluginSession& session,
                             Roller* roller = nullptr);

// The lines, for people (printed by the development host at start).
extern const char kControlLinesHelp[];

}  // namespace KEM::devhost
