/* A stand-in for the part of Apple's CommonCrypto/CommonHMAC.h the plug-in uses, for the macOS compile
   check on Linux (Zig's Apple files carry CommonDigest.h only). Each declaration follows Apple's
   documentation of CCHmacInit, CCHmacUpdate and CCHmacFinal: the context (a plain array of
   CC_HMAC_CONTEXT_SIZE 32-bit words), the algorithm constant we pass, and the three functions. On a Mac
   the SDK's header is used; the functions are in libSystem there, and in the link stubs Zig carries of it
   here. */
#ifndef KEM_COMMONHMAC_STAND_IN_H
#define KEM_COMMONHMAC_STAND_IN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CCHmacAlgorithm;
enum { kCCHmacAlgSHA256 = 2 };

#define CC_HMAC_CONTEXT_SIZE 96
typedef struct {
  uint32_t ctx[CC_HMAC_CONTEXT_SIZE];
} CCHmacContext;

void CCHmacInit(CCHmacContext *ctx, CCHmacAlgorithm algorithm, const void *key, size_t keyLength);
void CCHmacUpdate(CCHmacContext *ctx, const void *data, size_t dataLength);
void CCHmacFinal(CCHmacContext *ctx, void *macOut);

#ifdef __cplusplus
}
#endif

#endif
