// Arbitrary frames opened by the agent's half of a sealed channel with a
// fixed key: no frame that was not sealed with it may open, and a failed
// open leaves the counter and the payload alone. The same bytes sealed by
// the viewer's half must open once, and only once.

#include <array>
#include <string>

#include "fuzz_check.h"
#include "secure/channel.h"

namespace {

constexpr std::array<uint8_t, 32> keyFill(uint8_t v) {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(v + i);
  return k;
}

constexpr std::array<uint8_t, 32> kViewerKey = keyFill(0x10);  // viewer to agent
constexpr std::array<uint8_t, 32> kAgentKey = keyFill(0x80);   // agent to viewer

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view frame = fuzz::bytes(data, size);
  secure::Channel agent = secure::newChannel(kAgentKey, kViewerKey, secure::kAgentToViewer, secure::kViewerToAgent);
  secure::Channel viewer = secure::newChannel(kViewerKey, kAgentKey, secure::kViewerToAgent, secure::kAgentToViewer);

  uint8_t kind = 7;
  std::string payload = "left over";
  FUZZ_CHECK(!agent.Open(frame, kind, payload).ok());
  FUZZ_CHECK(payload.empty());
  FUZZ_CHECK(agent.inCtr() == 0);

  const uint8_t sealedKind = size ? data[0] : 1;
  const std::string sealed = viewer.Seal(sealedKind, frame);
  FUZZ_CHECK(sealed.size() == frame.size() + secure::Channel::kOverhead);
  Result<secure::Channel::Opened> opened = agent.Open(sealed);
  FUZZ_CHECK(opened.ok());
  FUZZ_CHECK(opened->kind == sealedKind && opened->payload == frame);
  FUZZ_CHECK(!agent.Open(sealed).ok());  // a replay
  // The agent's own frames never open on its own receiving half.
  FUZZ_CHECK(!agent.Open(agent.Seal(sealedKind, frame)).ok());
  return 0;
}
