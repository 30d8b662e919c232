// A paired device's proof and sealed frames as bytes: the worked example of
// docs/protocol.md (computed independently with Node's crypto, and held here
// against the engine's code), every way a frame can be forged, flipped,
// replayed, dropped or reordered, and the engine folder's pairing files.
#include <gtest/gtest.h>

#include <cstring>

#include "server/devices.h"
#include "server/pairing_proof.h"
#include "server/sealed.h"

namespace KEM {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

template <size_t N>
std::array<uint8_t, N> Counting(uint8_t first) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

std::string View(const std::array<uint8_t, 32>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The example of docs/protocol.md: key 00..1f, engine nonce 20..3f, device
// nonce 40..5f, device id 0123456789abcdef.
TEST(PairingProof, TheWorkedExampleByteForByte) {
  const DeviceKey key = Counting<32>(0x00);
  const std::string hello = EncodeHello(Counting<32>(0x20));
  EXPECT_EQ(Hex(hello), "6b656d2d7061697201202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");
  EXPECT_EQ(HelloVersion(hello), std::optional<uint8_t>(1));

  const std::optional<DeviceAnswer> answer = AnswerHello(hello, "0123456789abcdef", Counting<32>(0x40), key);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Hex(answer->message),
            "1030313233343536373839616263646566404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
            "e67fbf1200630ca8c38deded7e9356d5f0a5f2448f27924074434f99edf38c80");
  const std::optional<DeviceProof> proof = DecodeDeviceProof(hello, answer->message);
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->device, "0123456789abcdef");
  EXPECT_EQ(proof->transcript, answer->transcript);
  EXPECT_EQ(proof->tag, ComputeProofTag(ProofRole::kDevice, key, proof->transcript));
  EXPECT_EQ(Hex(View(ComputeProofTag(ProofRole::kEngine, key, proof->transcript))),
            "48fa05c132b2a96bf5083d8a2d0745a2446469a13cd4ba65430559d0b0ca3f65");

  const std::optional<SessionKeys> keys = DeriveSessionKeys(key, proof->transcript);
  ASSERT_TRUE(keys);
  EXPECT_EQ(Hex(View(keys->deviceToEngine.cipher)) + Hex(View(keys->deviceToEngine.mac)),
            "e1af72c72c0d3b7ec0973023470b51aae65a8375bc9ce501ab3cf3872db650ce"
            "9bb323364fe34948b5cc500e735a59d9c65574d617dfa8a6743b008b9bdd1364");
  EXPECT_EQ(Hex(View(keys->engineToDevice.cipher)) + Hex(View(keys->engineToDevice.mac)),
            "4e915ad8c4c008dd427dfb5be558795eb213bd00bdd052a046af57ab82e7d211"
            "2594e16d20a79648bfc2a4b209e89b6bd52e3403a5bbb4a8ff9909ec0a48906a");

  Sealer device(SealDirection::kDeviceToEngine, keys->deviceToEngine);
  Sealer engine(SealDirection::kEngineToDevice, keys->engineToDevice);
  const std::string first = device.Seal("get.version");
  EXPECT_EQ(Hex(first), "5a707075f945ef113c6e7786b53fe2938ff558bc5f877f08dc92b7b9eaaefa5d06808ecb15481168c85ae1");
  EXPECT_EQ(Hex(engine.Seal("version:1.2.4")),
            "20b5a2b5d425976baf8212812fb012fceef180396eeae2624e9531a1b19c2144f14992513661b712ca6a61e323");
  EXPECT_EQ(Hex(device.Seal("get.info")),
            "0f5e7c9ac981eb54f315f76e112c81d2ee00dd1a26317fd078418f94b1943c2ddcb62406dfb4bedc");
  Opener opener(SealDirection::kDeviceToEngine, keys->deviceToEngine);
  EXPECT_EQ(opener.Open(first), std::optional<std::string>("get.version"));
}

// Every frame after the one that fails counts for nothing: the engine ends
// the connection at the first.
TEST(SealedFrames, AnythingButTheNextFrameAsSealedIsRefused) {
  DirectionKeys keys;
  keys.cipher = Counting<32>(1);
  keys.mac = Counting<32>(101);
  DirectionKeys otherKeys;
  otherKeys.cipher = Counting<32>(2);
  otherKeys.mac = Counting<32>(102);
  struct Case {
    const char* what;
    // The frames the opener is given, by index into those sealed
    // (0 "exec:Markers:cmd.marker.add", 1 "get.angle.now", 2 "multicam.angle:2"),
    // -1 for one altered as the case says.
    std::vector<int> order;
    int opened;  // how many open before the first refusal (all: order.size())
  };
  const Case cases[] = {
      {"in order", {0, 1, 2}, 3},
      {"the first replayed", {0, 0, 1}, 1},
      {"the second dropped", {0, 2}, 1},
      {"two swapped", {1, 0}, 0},
      {"one altered", {0, -1, 2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sealer sealer(SealDirection::kDeviceToEngine, keys);
    const std::vector<std::string> sealed = {sealer.Seal("exec:Markers:cmd.marker.add"), sealer.Seal("get.angle.now"),
                                             sealer.Seal("multicam.angle:2")};
    Opener opener(SealDirection::kDeviceToEngine, keys);
    int opened = 0;
    for (int index : c.order) {
      std::string frame = index < 0 ? sealed[1] : sealed[static_cast<size_t>(index)];
      if (index < 0) frame[0] = static_cast<char>(frame[0] ^ 0x01);
      if (!opener.Open(frame)) break;
      ++opened;
    }
    EXPECT_EQ(opened, c.opened);
  }
  // Each bit of a frame, flipped alone, is caught: in the ciphertext and in the tag.
  Sealer sealer(SealDirection::kDeviceToEngine, keys);
  const std::string frame = sealer.Seal("switch");
  for (size_t bit = 0; bit < frame.size() * 8; ++bit) {
    std::string flipped = frame;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    Opener opener(SealDirection::kDeviceToEngine, keys);
    EXPECT_FALSE(opener.Open(flipped)) << "bit " << bit;
  }
  // Cut short, too short to hold a tag, the other direction's, or other keys'.
  Opener shortOne(SealDirection::kDeviceToEngine, keys);
  EXPECT_FALSE(shortOne.Open(frame.substr(0, frame.size() - 1)));
  EXPECT_FALSE(shortOne.Open(frame.substr(0, 31)));
  Opener wrongWay(SealDirection::kEngineToDevice, keys);
  EXPECT_FALSE(wrongWay.Open(frame));
  Opener wrongKeys(SealDirection::kDeviceToEngine, otherKeys);
  EXPECT_FALSE(wrongKeys.Open(frame));
  // The ciphertext is not the message, and two equal messages seal differently.
  EXPECT_EQ(frame.find("switch"), std::string::npos);
  Sealer twice(SealDirection::kDeviceToEngine, keys);
  EXPECT_NE(twice.Seal("get.version"), twice.Seal("get.version"));
}

TEST(PairingProof, AProofThatIsNotOneIsRefusedAsBytes) {
  const DeviceKey key = Counting<32>(0);
  const std::string hello = EncodeHello(Counting<32>(0x20));
  const std::string good = AnswerHello(hello, "dev-1", Counting<32>(0x40), key)->message;
  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"an id length of 0", std::string(1, '\0') + good.substr(6)},
      {"an id of 65 characters", std::string(1, '\x41') + std::string(65, 'a') + good.substr(6)},
      {"a space in the id", std::string("\x05") + "de v1" + good.substr(6)},
      {"the id longer than said", std::string("\x04") + good.substr(1)},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeDeviceProof(hello, c.message)) << c.what;
  EXPECT_TRUE(DecodeDeviceProof(hello, good));
  EXPECT_FALSE(AnswerHello(hello, "no spaces", Counting<32>(0), key));
  EXPECT_FALSE(HelloVersion(hello.substr(1)));
  EXPECT_FALSE(HelloVersion("kem-paiR" + hello.substr(8)));
}

TEST(PairingFiles, TheDevicesFileLineByLine) {
  const std::string keyText = Base64Url(Counting<32>(0).data(), 32);
  EXPECT_EQ(keyText, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  const std::string text = "# heading\n"
                           "a1 " + keyText + " read,switch Companion desk 2\n"
                           "\n"
                           "a2 " + keyText + " read Tally laptop\r\n"
                           "a3 " + keyText.substr(1) + " read Short key\n"
                           "a4 " + keyText + " read,fly Bad scope\n"
                           "a5 " + keyText + " read\n"
                           "a6 " + keyText + " read  leading space\n"
                           "a1 " + keyText + " read Same id again\n"
                           "a_7 " + keyText + " read Bad id\n";
  const std::vector<PairedDevice> devices = ParseDevices(text);
  ASSERT_EQ(devices.size(), 8u);
  const struct {
    int line;
    const char* id;
    ScopeSet scopes;
    const char* name;
    bool valid;
  } expected[] = {
      {2, "a1", kScopeRead | kScopeSwitch, "Companion desk 2", true},
      {4, "a2", kScopeRead, "Tally laptop", true},
      {5, "a3", 0, "Short key", false},
      {6, "a4", 0, "Bad scope", false},
      {7, "a5", 0, "", false},
      {8, "a6", 0, " leading space", false},
      {9, "a1", 0, "Same id again", false},
      {10, "a_7", 0, "Bad id", false},
  };
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(devices[i].line);
    EXPECT_EQ(devices[i].line, expected[i].line);
    EXPECT_EQ(devices[i].id, expected[i].id);
    EXPECT_EQ(devices[i].name, expected[i].name);
    EXPECT_EQ(devices[i].invalid.empty(), expected[i].valid) << devices[i].invalid;
    if (expected[i].valid) {
      EXPECT_EQ(devices[i].scopes, expected[i].scopes);
      EXPECT_EQ(devices[i].key, Counting<32>(0));
    }
  }
  // Written again, the valid lines come back the same.
  const std::vector<PairedDevice> again = ParseDevices(FormatDevices(devices));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].name, "Companion desk 2");
  EXPECT_EQ(again[1].scopes, kScopeRead);
}

TEST(PairingFiles, TheNetworkSettingAndThePairingUrl) {
  const struct {
    const char* text;
    bool on;
    const char* address;
    uint16_t port;
  } cases[] = {
      {"address 0.0.0.0\nport 7892\n", true, "0.0.0.0", 7892},
      {"# comment\nport 9000\n", true, "0.0.0.0", 9000},
      {"address 192.168.1.20\n", true, "192.168.1.20", 7892},
      {"address 192.168.1.256\n", false, "", 0},
      {"address 10.0.0\n", false, "", 0},
      {"address 010.0.0.1\n", false, "", 0},
      {"port 0\n", false, "", 0},
      {"port 70000\n", false, "", 0},
      {"port 80 81\n", false, "", 0},
      {"listen everywhere\n", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const NetworkSetting setting = ParseNetworkSetting(c.text);
    EXPECT_EQ(setting.on, c.on) << setting.problem;
    EXPECT_EQ(setting.problem.empty(), c.on);
    if (c.on) {
      EXPECT_EQ(setting.address, c.address);
      EXPECT_EQ(setting.port, c.port);
      EXPECT_EQ(ParseNetworkSetting(FormatNetworkSetting(setting)).port, c.port);
    }
  }

  const DeviceKey key = Counting<32>(0);
  const std::string url = PairingUrl("0123456789abcdef", key, "192.168.1.20", 7892);
  EXPECT_EQ(url, "kem://0123456789abcdef:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8@192.168.1.20:7892/");
  const std::optional<PairingTarget> target = ParsePairingUrl(url);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->id, "0123456789abcdef");
  EXPECT_EQ(target->key, key);
  EXPECT_EQ(target->host, "192.168.1.20");
  EXPECT_EQ(target->port, 7892);
  for (const char* bad : {"ws://a:b@c:1/", "kem://id@host:1/", "kem://id:AAAA@host:1/",
                          "kem://id:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8@host/",
                          "kem://i d:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8@host:1/",
                          "kem://id:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8@host:99999/"})
    EXPECT_FALSE(ParsePairingUrl(bad)) << bad;
  // RFC 4648's vectors, in the URL alphabet and without padding.
  const struct {
    const char* bytes;
    const char* text;
  } vectors[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
                 {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"}};
  for (const auto& v : vectors) {
    EXPECT_EQ(Base64Url(reinterpret_cast<const uint8_t*>(v.bytes), std::strlen(v.bytes)), v.text);
    EXPECT_EQ(FromBase64Url(v.text), std::optional<std::string>(v.bytes));
  }
  EXPECT_FALSE(FromBase64Url("Zh"));  // bits left over that no bytes give
  EXPECT_FALSE(FromBase64Url("Zm9v+"));
}

}  // namespace
}  // namespace KEM
