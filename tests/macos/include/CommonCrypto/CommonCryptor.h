/* A stand-in for the part of Apple's CommonCrypto/CommonCryptor.h the plug-in uses, for the macOS compile
   check on Linux (Zig's Apple files carry CommonDigest.h only). Each declaration follows Apple's
   documentation of CCCryptorCreate, CCCryptorUpdate and CCCryptorRelease: their types, the status that
   means success, and the constants we pass (encrypt, AES, ECB, a 256-bit key). On a Mac the SDK's header is
   used; the functions are in libSystem there, and in the link stubs Zig carries of it here. */
#ifndef KEM_COMMONCRYPTOR_STAND_IN_H
#define KEM_COMMONCRYPTOR_STAND_IN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _CCCryptor *CCCryptorRef;

typedef int32_t CCCryptorStatus;
enum { kCCSuccess = 0 };

typedef uint32_t CCOperation;
enum { kCCEncrypt = 0 };

typedef uint32_t CCAlgorithm;
enum { kCCAlgorithmAES = 0 };

typedef uint32_t CCOptions;
enum { kCCOptionECBMode = 0x0002 };

enum { kCCKeySizeAES256 = 32 };

CCCryptorStatus CCCryptorCreate(CCOperation op, CCAlgorithm alg, CCOptions options, const void *key, size_t keyLength,
                                const void *iv, CCCryptorRef *cryptorRef);
CCCryptorStatus CCCryptorUpdate(CCCryptorRef cryptorRef, const void *dataIn, size_t dataInLength, void *dataOut,
                                size_t dataOutAvailable, size_t *dataOutMoved);
CCCryptorStatus CCCryptorRelease(CCCryptorRef cryptorRef);

#ifdef __cplusplus
}
#endif

#endif
