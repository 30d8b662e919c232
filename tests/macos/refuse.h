/* Included before every source in the macOS cross check (cmake/macos-zig.cmake).
   Zig's Apple headers are those of macOS 11 and carry no availability
   annotations, so a name that older systems lack compiles here; the names
   below are refused outright. What they stand for and why: docs/platforms.md. */
#ifndef KEM_MACOS_REFUSE_H
#define KEM_MACOS_REFUSE_H

#include <sys/socket.h>

/* send(2) on macOS documents no MSG_NOSIGNAL; the Apple branch sets
   SO_NOSIGPIPE on the socket instead (setsockopt(2)). */
#undef MSG_NOSIGNAL
#pragma GCC poison MSG_NOSIGNAL accept4 pipe2 SOCK_CLOEXEC SOCK_NONBLOCK

#endif
