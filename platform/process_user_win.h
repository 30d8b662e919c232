// Windows: whether a process runs as this process's user, from the user SID
// in each one's token. Shared by the peer look-up and the port-owner look-up.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace KEM::platform {

enum class SameUser { kYes, kNo, kUnknown };

// The user SID in a process's token; empty when it cannot be had.
std::vector<unsigned char> TokenUserSid(HANDLE process);

// The process's user as a SID string ("S-1-5-21-..."); empty when unknown.
std::string AccountOfProcess(HANDLE process);

// kUnknown when the process's token may not be read (another user's process
// at a higher level, a protected one).
SameUser ProcessUserIsThisUser(HANDLE process);

}  // namespace KEM::platform
