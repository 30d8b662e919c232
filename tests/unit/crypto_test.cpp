// The crypto primitives of platform/crypto.h against published test vectors: run here on OpenSSL and under
// Wine on BCrypt (with the counter-mode loop over ECB), compiled for macOS.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/ctr_mode.h"
#include "platform/random.h"

namespace KEM::platform {
namespace {

// Hex text (blanks allowed between digits) as bytes.
std::string Bytes(std::string_view hex) {
  std::string bytes;
  // high holds the pending upper digit, or -1 when none is pending. A lone final digit is never
  // emitted.
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    // Digits map directly. For letters, OR-ing 0x20 lowers 'A'..'F', so 'B' (0x42) becomes 'b'
    // (0x62), giving 11. Other characters are not checked.
    const int nibble = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      // A pair such as "3c" gives 3 << 4 | 12 = 0x3c.
      bytes += static_cast<char>(high << 4 | nibble);
      high = -1;
    }
  }
  return bytes;
}

// Views string bytes as the uint8_t pointers the crypto functions take.
const uint8_t* Data(const std::string& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }
std::string Hex(const uint8_t* bytes, size_t size) { return HexText(bytes, size); }
std::string Hex(const std::string& bytes) { return HexText(bytes.data(), bytes.size()); }

TEST(Sha256, FipsVectors) {
  struct Case {
    const char* name;
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t out[kSha256Size];
    // Sha256 reports failure through its return value, so a failure stops the case before the
    // digest is compared.
    ASSERT_TRUE(Sha256(c.message.data(), c.message.size(), out));
    EXPECT_EQ(Hex(out, sizeof out), c.digest);
  }
}

// RFC 4231's HMAC-SHA-256 test cases (the tag of case 5 truncated to 128 bits, as there), and the empty key
// and message, which no system library is handed as such.
struct HmacCase {
  const char* name;
  std::string key;
  std::string data;
  const char* tag;
};

std::vector<HmacCase> HmacCases() {
  // 131 bytes is longer than SHA-256's 64-byte block, so HMAC must hash this key before using it.
  const std::string longKey(131, '\xaa');
  return {
      {"case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 4", Bytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 5", std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {"case 6", longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7", longKey,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"empty key and message", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
}

std::string TagHex(const uint8_t tag[kSha256Size], const char* expected) {
  // Cuts the computed hex to the expected length. Case 5 thus compares only the first 16 bytes (32
  // hex digits), and every other case compares the whole tag.
  return Hex(tag, kSha256Size).substr(0, std::string_view(expected).size());
}

TEST(HmacSha256, VectorsThroughOnePreparedKeyMessageAfterMessage) {
  for (const HmacCase& c : HmacCases()) {
    SCOPED_TRACE(c.name);
    HmacSha256 mac(c.key.empty() ? nullptr : c.key.data(), c.key.size());  // no key may come as no pointer
    ASSERT_TRUE(mac.ok());
    uint8_t tag[kSha256Size];
    // Two rounds on one object check that a prepared key stays usable and that nothing from the
    // first message carries into the second.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(mac.Compute({c.data}, tag));
      EXPECT_EQ(TagHex(tag, c.tag), c.tag) << "message " << round + 1 << " on the same object";
    }
    // The message in parts cut at odd places, an empty part among them.
    const std::string_view data = c.data;
    // For "Hi There" (8 bytes) the parts are "H", "", "i Ther" and "e". For the empty message
    // every part is empty.
    const size_t first = std::min<size_t>(1, data.size()), second = std::min<size_t>(7, data.size());
    ASSERT_TRUE(mac.Compute({data.substr(0, first), {}, data.substr(first, second - first), data.substr(second)}, tag));
    EXPECT_EQ(TagHex(tag, c.tag), c.tag) << "in parts";
    // The one-shot form takes the key as a string, empty key included.
    ASSERT_TRUE(HmacSha256Once(c.key, {c.data}, tag));
    EXPECT_EQ(TagHex(tag, c.tag), c.tag) << "once";
  }
}

// RFC 5869's HKDF-SHA-256 test cases 1 to 3.
TEST(HkdfSha256, Rfc5869Vectors) {
  struct Case {
    const char* name;
    std::string ikm, salt, info;
    const char* prk;
    const char* okm;
  };
  std::string range0, range60, rangeB0;
  // Three 80-byte runs: 0x00..0x4f, 0x60..0xaf and 0xb0..0xff.
  for (int i = 0; i < 0x50; ++i) {
    range0 += static_cast<char>(i);
    range60 += static_cast<char>(0x60 + i);
    rangeB0 += static_cast<char>(0xb0 + i);
  }
  const Case cases[] = {
      {"case 1", std::string(22, '\x0b'), Bytes("000102030405060708090a0b0c"), Bytes("f0f1f2f3f4f5f6f7f8f9"),
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 2", range0, range60, rangeB0, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"case 3 (no salt, no info)", std::string(22, '\x0b'), "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t prk[kSha256Size];
    ASSERT_TRUE(HkdfSha256Extract(c.salt, c.ikm, prk));
    EXPECT_EQ(Hex(prk, sizeof prk), c.prk);
    // The output length comes from the expected hex: case 1's 84 digits give 42 bytes.
    std::vector<uint8_t> okm(std::string_view(c.okm).size() / 2);
    ASSERT_TRUE(HkdfSha256Expand(ByteView(prk, sizeof prk), c.info, okm.data(), okm.size()));
    EXPECT_EQ(Hex(okm.data(), okm.size()), c.okm) << "expand";
    // Cleared so the combined call has to write every byte itself rather than leaving the expand
    // result in place.
    std::fill(okm.begin(), okm.end(), uint8_t{0});
    ASSERT_TRUE(HkdfSha256(c.salt, c.ikm, c.info, okm.data(), okm.size()));
    EXPECT_EQ(Hex(okm.data(), okm.size()), c.okm) << "extract and expand";
  }
}

TEST(HkdfSha256, LengthsAtAndBeyondTheBounds) {
  const std::string ikm(22, '\x0b'), salt = Bytes("000102030405060708090a0b0c"), info = Bytes("f0f1f2f3f4f5f6f7f8f9");
  // The longest output begins with the shorter one of RFC 5869's case 1 (each block depends only on
  // those before it), and its last block is there.
  std::vector<uint8_t> longest(kHkdfSha256MaxLength, 0);
  ASSERT_TRUE(HkdfSha256(salt, ikm, info, longest.data(), longest.size()));
  EXPECT_EQ(Hex(longest.data(), 42),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // The buffer started zeroed, so a final 32-byte block that is not all zeros shows the last of
  // the 255 blocks was written.
  EXPECT_FALSE(std::all_of(longest.end() - kSha256Size, longest.end(), [](uint8_t b) { return b == 0; }));

  struct Refused {
    const char* name;
    size_t prkSize;
    size_t length;
  };
  // Past 255 blocks of output, zero output, and a PRK shorter than the 32-byte hash must all be
  // refused.
  const Refused refused[] = {
      {"one byte beyond 255 blocks", kSha256Size, kHkdfSha256MaxLength + 1},
      {"no output", kSha256Size, 0},
      {"a key shorter than the hash", kSha256Size - 1, 42},
  };
  const std::string prk(kSha256Size, '\x07');
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    // One byte beyond the requested length, filled with 0x5a so that any write shows. The spare
    // byte itself is not checked.
    std::vector<uint8_t> out(r.length + 1, 0x5a);
    EXPECT_FALSE(HkdfSha256Expand(std::string_view(prk).substr(0, r.prkSize), info, out.data(), r.length));
    // The over-bound case is exempt. For zero length the range is empty and the check holds
    // trivially, so in effect this checks that the short-key refusal zeroes its 42 bytes.
    if (r.length <= kHkdfSha256MaxLength) {
      EXPECT_TRUE(std::all_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.length), [](uint8_t b) {
        return b == 0;
      })) << "the output is zeroed";
    }
  }
}

// AES-256-CTR (NIST SP 800-38A, F.5.5 encrypt and F.5.6 decrypt), through the system's counter mode and
// through the counter-mode loop over ECB (ctr_mode.h) with single blocks of the system's cipher as its
// ECB, so the loop runs against the vectors on every system, not only where the system branch uses it.
const char kAesKey[] = "603e01f07fb708a8cd9928c3910cfcdb4f14896a908d0f7920f142acd9071d5f";
const char kAesCounter[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
// The blanks between blocks are skipped by Bytes; four 16-byte blocks, 64 bytes in all.
const char kPlaintext[] =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51 30c81c46a35ce411e5fbc1191a0a52ef "
    "f69f2445df4f9b17ad2b417be66c3710";
const char kCiphertext[] =
    "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5 2b0930daa23de94ce87017ba2d84988d "
    "dfc9c58db67aada613c2dd08457941a6";

bool SystemCtr(Aes256Ctr& aes, const uint8_t* counter, const uint8_t* in, uint8_t* out, size_t size) {
  // Wraps Aes256Ctr::Apply in the common engine signature.
  return aes.Apply(counter, in, out, size);
}

// ECB from counter mode: a block of zeros under counter block b is E(b).
bool EcbThroughCtr(void* cipher, const uint8_t* in, uint8_t* out, size_t size) {
  static constexpr uint8_t kZeros[kAesBlockSize] = {};
  for (size_t b = 0; b < size; b += kAesBlockSize) {
    // Each input block is used as the counter block over one block of zeros, so the matching
    // output block receives the cipher of that input block.
    if (!static_cast<Aes256Ctr*>(cipher)->Apply(in + b, kZeros, out + b, kAesBlockSize)) return false;
  }
  return true;
}

bool LoopOverEcb(Aes256Ctr& aes, const uint8_t* counter, const uint8_t* in, uint8_t* out, size_t size) {
  // The Aes256Ctr object travels through CtrOverEcb's untyped context pointer back to
  // EcbThroughCtr.
  return CtrOverEcb(EcbThroughCtr, &aes, counter, in, out, size);
}

struct CtrEngine {
  const char* name;
  bool (*apply)(Aes256Ctr&, const uint8_t*, const uint8_t*, uint8_t*, size_t);
};
// Each AES test runs every vector through both engines from this one table.
const CtrEngine kEngines[] = {{"the system's counter mode", SystemCtr}, {"the loop over ECB", LoopOverEcb}};

// The counter block plus n, as a 128-bit big-endian number.
std::string CounterPlus(std::string block, size_t n) {
  // Adds n from the last byte upward, carrying, and stops once nothing is left. Anything carried
  // past the first byte is lost, so the count wraps modulo 2^128. Example: ...feff + 1 makes the
  // last byte 0x00 and carries 1, then 0xfe becomes 0xff with nothing left, giving ...ff00.
  for (size_t i = block.size(); i-- > 0 && n > 0;) {
    n += static_cast<uint8_t>(block[i]);
    block[i] = static_cast<char>(n & 0xff);
    n >>= 8;
  }
  return block;
}

struct CtrVector {
  const char* name;
  std::string in, out;
};
std::vector<CtrVector> CtrVectors() {
  // Counter mode decrypts with the same operation, so the decrypt vector just swaps input and
  // output.
  return {{"F.5.5 encrypt", Bytes(kPlaintext), Bytes(kCiphertext)},
          {"F.5.6 decrypt", Bytes(kCiphertext), Bytes(kPlaintext)}};
}

TEST(Aes256Ctr, NistVectorsWholeAndInPlace) {
  const std::string key = Bytes(kAesKey), counter = Bytes(kAesCounter);
  Aes256Ctr aes(Data(key));
  ASSERT_TRUE(aes.ok());
  for (const CtrEngine& engine : kEngines) {
    for (const CtrVector& v : CtrVectors()) {
      SCOPED_TRACE(std::string(engine.name) + ", " + v.name);
      std::string out(v.in.size(), '\0');
      ASSERT_TRUE(engine.apply(aes, Data(counter), Data(v.in), reinterpret_cast<uint8_t*>(out.data()), out.size()));
      EXPECT_EQ(Hex(out), Hex(v.out));
      std::string inPlace = v.in;
      auto* bytes = reinterpret_cast<uint8_t*>(inPlace.data());
      // The same buffer is passed as input and output.
      ASSERT_TRUE(engine.apply(aes, Data(counter), bytes, bytes, inPlace.size()));
      EXPECT_EQ(Hex(inPlace), Hex(v.out)) << "in place";
    }
  }
}

TEST(Aes256Ctr, NistVectorsInPiecesOfOddLengths) {
  // Each piece starts at a block, with the counter block of that block, and ends anywhere.
  struct Piece {
    size_t begin, end;
  };
  // Every begin is a block boundary (0, 16, 32 or 48), so its counter is the start plus begin /
  // 16. {16, 33} starts at counter + 1 and ends one byte into the third block, and {32, 32} is an
  // empty piece that must still succeed.
  const Piece pieces[] = {{0, 1}, {0, 17}, {0, 37}, {16, 33}, {16, 64}, {32, 47}, {48, 63}, {48, 64}, {32, 32}};
  const std::string key = Bytes(kAesKey), counter = Bytes(kAesCounter);
  Aes256Ctr aes(Data(key));
  ASSERT_TRUE(aes.ok());
  for (const CtrEngine& engine : kEngines) {
    for (const CtrVector& v : CtrVectors()) {
      for (const Piece& p : pieces) {
        SCOPED_TRACE(std::string(engine.name) + ", " + v.name + ", bytes " + std::to_string(p.begin) + " to " +
                     std::to_string(p.end));
        const std::string start = CounterPlus(counter, p.begin / kAesBlockSize);
        std::string out(p.end - p.begin, '\0');
        ASSERT_TRUE(
            engine.apply(aes, Data(start), Data(v.in) + p.begin, reinterpret_cast<uint8_t*>(out.data()), out.size()));
        EXPECT_EQ(Hex(out), Hex(v.out.substr(p.begin, p.end - p.begin)));
      }
    }
  }
}

TEST(Aes256Ctr, CounterCarriesAcrossManyBatches) {
  // A run longer than two of the loop's batches, ending inside a block, from counters whose next block
  // carries; each block is checked against one block produced alone from its own counter block, the
  // second one written out here rather than computed.
  struct Carry {
    const char* name;
    const char* start;
    const char* next;
  };
  const Carry carries[] = {
      {"through the low byte", kAesCounter, "f0f1f2f3f4f5f6f7f8f9fafbfcfdff00"},
      {"out of the low 64 bits", "0001020304050607ffffffffffffffff", "00010203040506080000000000000000"},
      {"all 128 bits wrap to zero", "ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
  };
  const std::string key = Bytes(kAesKey);
  Aes256Ctr aes(Data(key));
  ASSERT_TRUE(aes.ok());
  // More than two of the loop's batches, plus three more blocks and a five-byte partial block.
  const size_t size = (2 * kCtrBatchBlocks + 3) * kAesBlockSize + 5;
  std::string in(size, '\0');
  // i * 7 + 3 kept to its low byte, so no block is all zeros and neighboring blocks differ.
  for (size_t i = 0; i < size; ++i) in[i] = static_cast<char>(i * 7 + 3);

  for (const Carry& c : carries) {
    const std::string start = Bytes(c.start), next = Bytes(c.next);
    std::string expected(size, '\0');
    for (size_t at = 0, block = 0; at < size; at += kAesBlockSize, ++block) {
      // Block 0 uses start, and block k uses next + (k - 1). next is written out in the table, so
      // the first carry is never computed by CounterPlus itself.
      const std::string counter = block == 0 ? start : CounterPlus(next, block - 1);
      // The last reference block is only size - at = 5 bytes long.
      ASSERT_TRUE(aes.Apply(Data(counter), Data(in) + at, reinterpret_cast<uint8_t*>(expected.data()) + at,
                            std::min(kAesBlockSize, size - at)));
    }
    for (const CtrEngine& engine : kEngines) {
      SCOPED_TRACE(std::string(engine.name) + ", " + c.name);
      std::string out(size, '\0');
      ASSERT_TRUE(engine.apply(aes, Data(start), Data(in), reinterpret_cast<uint8_t*>(out.data()), size));
      // Both engines are checked against a reference built block by block with the system cipher.
      EXPECT_EQ(Hex(out), Hex(expected));
    }
  }
}

TEST(ConstantTimeEqual, EqualAndDifferingAtEitherEnd) {
  struct Case {
    const char* name;
    size_t at;  // the byte changed, or none
    bool equal;
  };
  // kNone equals kSize, the one value of at that changes no byte.
  constexpr size_t kSize = 32, kNone = kSize;
  const Case cases[] = {
      {"equal", kNone, true},
      {"first byte differs", 0, false},
      {"last byte differs", kSize - 1, false},
  };
  uint8_t a[kSize];
  // 0xa5 ^ i gives 32 distinct bytes.
  for (size_t i = 0; i < kSize; ++i) a[i] = static_cast<uint8_t>(0xa5 ^ i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t b[kSize];
    std::copy(a, a + kSize, b);
    // Flipping one bit at either end checks that a difference in the first or the last byte is
    // seen.
    if (c.at != kNone) b[c.at] ^= 0x01;
    EXPECT_EQ(ConstantTimeEqual(a, b, kSize), c.equal);
  }
}

}  // namespace
}  // namespace KEM::platform
