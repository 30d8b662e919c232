// The sealed-frame reader of a paired connection: whatever bytes arrive
// after the proof, frames are read and opened one by one until the first
// that is not the next sealed frame, and nothing but what was sealed in its
// turn is ever opened. The first byte chooses: a stream of frames as they
// come (a forged frame never opens), or a sealed frame of the rest of the
// input with bytes changed where the input says (it opens only unchanged).
#include <cstdint>
#include <string>

#include "server/frame.h"
#include "server/sealed.h"

namespace {

KEM::DirectionKeys Keys() {
  KEM::DirectionKeys keys;
  for (size_t i = 0; i < 32; ++i) {
    keys.cipher[i] = static_cast<uint8_t>(i);
    keys.mac[i] = static_cast<uint8_t>(100 + i);
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const KEM::DirectionKeys keys = Keys();
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  if (data[0] % 2 == 0) {
    KEM::MemorySource source(rest, 1 + data[1] % 64);
    KEM::BufferedReader reader(source);
    KEM::Opener opener(KEM::SealDirection::kDeviceToEngine, keys);
    const KEM::ControlWriter control = [](std::string_view) {};
    for (int i = 0; i < 1000; ++i) {
      KEM::DataFrame frame;
      if (KEM::ReadDataFrame(reader, control, -1, 1000, &frame) != KEM::FrameRead::kFrame) break;
      if (frame.opcode == KEM::kOpPong) continue;
      if (frame.opcode != KEM::kOpBinary) break;
      // Without the keys nobody makes a frame that opens; the first that
      // does not ends the connection.
      if (opener.Open(frame.payload)) __builtin_trap();
      break;
    }
    return 0;
  }
  // A sealed frame, altered at the positions and by the masks the input gives.
  const size_t split = rest.size() / 2;
  const std::string message = rest.substr(0, split);
  const std::string changes = rest.substr(split);
  KEM::Sealer sealer(KEM::SealDirection::kDeviceToEngine, keys);
  std::string frame = sealer.Seal(message);
  bool altered = false;
  for (size_t i = 0; i + 1 < changes.size(); i += 2) {
    const size_t at = static_cast<uint8_t>(changes[i]) % frame.size();
    const auto mask = static_cast<uint8_t>(changes[i + 1]);
    frame[at] = static_cast<char>(frame[at] ^ mask);
  }
  altered = frame != KEM::Sealer(KEM::SealDirection::kDeviceToEngine, keys).Seal(message);
  KEM::Opener opener(KEM::SealDirection::kDeviceToEngine, keys);
  const std::optional<std::string> opened = opener.Open(frame);
  if (altered == opened.has_value()) __builtin_trap();
  if (opened && *opened != message) __builtin_trap();
  return 0;
}
