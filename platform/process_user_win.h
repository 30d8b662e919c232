// Windows: whether a process runs as this process's user, from the user SID
// in each one's token. Shared by the peer look-up and the port-owner look-up.
#pragma once
#include <windows.h>

namespace KEM::platform {

enum class SameUser { kYes, kNo, kUnknown };

// kUnknown when the process's token may not be read (another user's process
// at a higher level, a protected one).
SameUser ProcessUserIsThisUser(HANDLE process);

}  // namespace KEM::platform
