// The sealed channel: frame bytes fixed by cpace.json, and the strict
// counter and authentication rules of Open.
#include <gtest/gtest.h>

#include <cstring>

#include "secure/channel.h"
#include "secure/party.h"
#include "vectors.h"

namespace {

using namespace securetest;

// Keys of cpace.json case 1, reached through the real exchange.
secure::Keys fixtureKeys() {
  // Copied, not bound by reference: the list of cases is a temporary that dies at the end of this
  // statement.
  Json c = casesOf(loadFixture("cpace.json"), "exchange")[0];
  const std::string id = c["id"], pw = c["password"], sid = unhex(c["sid"]);
  secure::Party agent = secure::newPartyFromRandom(id, pw, sid, toArray<64>(unhex(c["agent_scalar_input"])));
  secure::Party viewer = secure::newPartyFromRandom(id, pw, sid, toArray<64>(unhex(c["viewer_scalar_input"])));
  // The peer's value comes first, then the agent's and the viewer's in that fixed order, whichever
  // side is calling.
  auto keys = agent.Finish(viewer.Y(), agent.Y(), viewer.Y());
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not compile
  // in a function that returns one.
  EXPECT_TRUE(keys.ok());
  return std::move(keys).value();
}

TEST(SecureChannel, FramesMatchTheFixtureAndOpenOnTheMirror) {
  secure::Keys keys = fixtureKeys();
  secure::Channel agent = keys.AgentChannel();
  secure::Channel viewer = keys.ViewerChannel();
  auto cases = casesOf(loadFixture("cpace.json"), "frame");
  ASSERT_EQ(cases.size(), 4u);
  // Both channels live through the whole loop and their counters run on, so the fixture's frames
  // must be taken in order within each direction.
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const bool fromAgent = c["direction"] == 1;
    EXPECT_EQ(c["key"].get<std::string>(), hex(fromAgent ? keys.a2v : keys.v2a));
    secure::Channel& sender = fromAgent ? agent : viewer;
    secure::Channel& receiver = fromAgent ? viewer : agent;
    // Checked before sealing: a counter that is off would change the frame's bytes and make the
    // later mismatches hard to read.
    ASSERT_EQ(sender.outCtr(), c["counter"].get<uint64_t>());

    const std::string payload = unhex(c["payload"]);
    const auto kind = c["kind"].get<uint8_t>();
    std::string frame = sender.Seal(kind, payload);
    EXPECT_EQ(frame.size(), c["frame_length"].get<size_t>());
    EXPECT_EQ(hex(frame), c["frame"].get<std::string>());

    auto opened = receiver.Open(frame);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->kind, kind);
    EXPECT_EQ(opened->payload, payload);
    EXPECT_EQ(receiver.inCtr(), c["counter"].get<uint64_t>() + 1);
  }
}

// The in-place form must give the same bytes as Seal, also when the buffer
// was laid out bigger than the payload turned out.
TEST(SecureChannel, PreparedFramesEqualSealedFrames) {
  secure::Keys keys = fixtureKeys();
  // Two agent channels from the same keys start at the same counter, so equal input must give
  // equal frames. The viewer opens only one of each pair, since the second would be a replay.
  secure::Channel a = keys.AgentChannel();
  secure::Channel b = keys.AgentChannel();
  secure::Channel viewer = keys.ViewerChannel();
  std::string payload(200 * 1024, '\0');
  // The first term repeats every 256 bytes. The second adds one more at each 977 bytes, so data
  // moved by a whole block would not go unnoticed.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 + i / 977);

  std::string sealed, prepared;  // reused across frames, as a stream would
  // Full, empty, short and full again: the reused buffers have to shrink and then grow without old
  // bytes showing through.
  for (size_t n : {payload.size(), size_t{0}, size_t{1000}, payload.size()}) {
    SCOPED_TRACE(n);
    a.Seal(2, std::string_view(payload).substr(0, n), sealed);
    // Room is made for the largest payload each time, even when n is 0 or 1000. SealPrepared then
    // gets the real length and has to cut the frame down to it.
    uint8_t* dst = secure::Channel::PrepareFrame(prepared, 2, payload.size());
    std::memcpy(dst, payload.data(), n);
    b.SealPrepared(prepared, n);
    // A frame is 25 bytes longer than its payload: 1000 bytes give 1025, and an empty payload
    // gives 25.
    EXPECT_EQ(prepared.size(), n + 25);
    // A plain comparison, because EXPECT_EQ would print both buffers of some 200 KiB on failure.
    EXPECT_TRUE(sealed == prepared);
    auto opened = viewer.Open(prepared);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->kind, 2);
    EXPECT_TRUE(opened->payload == payload.substr(0, n));
  }
}

TEST(SecureChannel, OpenAcceptsOnlyTheNextAuthenticFrame) {
  secure::Keys keys = fixtureKeys();
  secure::Channel agent = keys.AgentChannel();
  secure::Channel viewer = keys.ViewerChannel();
  const std::string f0 = agent.Seal(1, "primeiro");
  const std::string f1 = agent.Seal(1, "segundo");
  const std::string f2 = agent.Seal(3, "");
  ASSERT_EQ(f0.substr(0, 8), std::string(8, '\0'));
  // The counter leads the frame as 8 bytes with the highest first, so 1 is seven zero bytes and
  // then 01.
  ASSERT_EQ(f1.substr(0, 8), std::string(7, '\0') + '\x01');
  ASSERT_EQ(f2.size(), 25u);

  // True when the frame is refused with the order error. It also checks that the refusal left the
  // counter alone and emptied the payload, which starts with old text so that the clearing can be
  // seen.
  auto refused = [&](secure::Channel& ch, std::string_view frame) {
    const uint64_t before = ch.inCtr();
    uint8_t kind = 0xee;
    std::string payload = "resto";
    base::Status st = ch.Open(frame, kind, payload);
    EXPECT_EQ(ch.inCtr(), before);
    EXPECT_TRUE(payload.empty());
    return !st.ok() && st.error().message() == "mensagem fora de ordem ou adulterada" &&
           st.error() == secure::ErrOrder();
  };

  EXPECT_TRUE(refused(viewer, f1)) << "a successor ahead of its turn";
  EXPECT_TRUE(refused(viewer, f0.substr(0, 24))) << "shorter than 25 bytes";
  EXPECT_TRUE(refused(viewer, ""));
  // The agent has opened nothing yet and f0 carries counter 0, so the counter fits. The refusal
  // has to come from the authentication.
  EXPECT_TRUE(refused(agent, f0)) << "an agent frame sent back to the agent";
  // Every single-bit change, in counter, ciphertext or tag, is caught.
  for (size_t i = 0; i < f0.size(); ++i) {
    // The lowest and highest bit of each byte are tried. "primeiro" has 8 bytes, so f0 has 33 and
    // the loop makes 66 altered frames.
    for (int bit : {0, 7}) {
      std::string bad = f0;
      bad[i] ^= static_cast<char>(1 << bit);
      EXPECT_TRUE(refused(viewer, bad)) << "byte " << i << " bit " << bit;
    }
  }
  EXPECT_TRUE(refused(viewer, f0 + '\0')) << "a byte appended";

  // None of the failures moved the counter: the real frames still open, in order.
  auto o0 = viewer.Open(f0);
  ASSERT_TRUE(o0.ok());
  EXPECT_EQ(o0->payload, "primeiro");
  // The viewer now expects counter 1, and f0 still carries 0.
  EXPECT_TRUE(refused(viewer, f0)) << "a replay";
  auto o1 = viewer.Open(f1);
  ASSERT_TRUE(o1.ok());
  EXPECT_EQ(o1->payload, "segundo");
  auto o2 = viewer.Open(f2);
  ASSERT_TRUE(o2.ok());
  EXPECT_EQ(o2->kind, 3);
  EXPECT_EQ(o2->payload, "");
  EXPECT_EQ(viewer.inCtr(), 3u);
  EXPECT_EQ(agent.outCtr(), 3u);
}

// Same keys but swapped direction bytes: authentication covers the direction.
TEST(SecureChannel, DirectionByteIsAuthenticated) {
  secure::Keys keys = fixtureKeys();
  // The sending key is the one the viewer opens with and both counters start at 0, so the
  // direction byte is all that can make Open fail.
  secure::Channel sender = secure::newChannel(keys.a2v, keys.v2a, 2, 1);
  secure::Channel viewer = keys.ViewerChannel();
  auto r = viewer.Open(sender.Seal(1, "x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "mensagem fora de ordem ou adulterada");
}

}  // namespace
