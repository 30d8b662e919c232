/* A stand-in for the one part of Apple's CoreGraphics the plug-in uses, for
   the macOS compile check on Linux (Zig's Apple files do not include
   CoreGraphics). Each declaration follows Apple's documentation of
   CGEventSourceSecondsSinceLastEventType: the state ID and event type it
   takes, the constants we pass, and the CFTimeInterval it returns. The
   real framework replaces this on a Mac; nothing here is linked into a
   shipped bundle (CoreGraphics.tbd only names the symbol for the linker). */
#ifndef KEM_COREGRAPHICS_STAND_IN_H
#define KEM_COREGRAPHICS_STAND_IN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef double CFTimeInterval;

typedef int32_t CGEventSourceStateID;
enum {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1
};

typedef uint32_t CGEventType;
#define kCGAnyInputEventType ((CGEventType)(~0))

CFTimeInterval CGEventSourceSecondsSinceLastEventType(CGEventSourceStateID source, CGEventType eventType);

#ifdef __cplusplus
}
#endif

#endif
