// A terminal on standard output: isatty on POSIX; on Windows a console,
// switched to read colour escapes (Windows 10 on), else no colour.
#include "platform/terminal.h"

#include <cstdlib>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace KEM::platform {

bool StdoutTakesColour() {
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour && *noColour) return false;
#if defined(_WIN32)
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) return false;
  return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  const char* term = std::getenv("TERM");
  return ::isatty(1) == 1 && !(term && std::string_view(term) == "dumb");
#endif
}

}  // namespace KEM::platform
