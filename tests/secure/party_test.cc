// The key agreement against the fixed exchanges of cpace.json: both roles,
// byte for byte, and every refusal.
#include <gtest/gtest.h>

#include <set>

#include "secure/party.h"
#include "vectors.h"

namespace {

using namespace securetest;

// The password is passed apart from the case because in the wrong-code case the two sides use
// different ones. scalarInput names the JSON field that holds this side's 64 bytes, which fix its
// scalar and make its public value repeatable.
secure::Party fixedParty(const Json& c, std::string_view password, const char* scalarInput) {
  return secure::newPartyFromRandom(c["id"].get<std::string>(), password, unhex(c["sid"]),
                                    toArray<64>(unhex(c[scalarInput])));
}

TEST(SecureParty, FixedExchangesMatchByteForByte) {
  auto cases = casesOf(loadFixture("cpace.json"), "exchange");
  ASSERT_EQ(cases.size(), 3u);
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string id = c["id"], password = c["password"], sid = unhex(c["sid"]);
    // The generator is compared first, since both public values are built on it. A mismatch here
    // explains the ones that would follow.
    EXPECT_EQ(hex(secure::generator(id, password, sid)), c["generator"].get<std::string>());

    secure::Party agent = fixedParty(c, password, "agent_scalar_input");
    secure::Party viewer = fixedParty(c, password, "viewer_scalar_input");
    EXPECT_EQ(hex(agent.Y()), c["agent_Y"].get<std::string>());
    EXPECT_EQ(hex(viewer.Y()), c["viewer_Y"].get<std::string>());
    EXPECT_EQ(agent.sid(), sid);

    // Each side gives the other's value first, but the last two arguments are the agent's and then
    // the viewer's on both sides. That shared order is what makes the two transcripts equal.
    auto a = agent.Finish(viewer.Y(), agent.Y(), viewer.Y());
    auto v = viewer.Finish(agent.Y(), agent.Y(), viewer.Y());
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(v.ok());
    // Both sides are held to the same fixture values, which also proves that they agree with each
    // other.
    for (const secure::Keys* k : {&a.value(), &v.value()}) {
      EXPECT_EQ(hex(k->transcript), c["transcript"].get<std::string>());
      EXPECT_EQ(hex(k->a2v), c["a2v"].get<std::string>());
      EXPECT_EQ(hex(k->v2a), c["v2a"].get<std::string>());
      EXPECT_EQ(hex(k->confirmA), c["confirmA"].get<std::string>());
      EXPECT_EQ(hex(k->confirmV), c["confirmV"].get<std::string>());
      EXPECT_EQ(hex(k->ConfirmAgent()), c["agent_tag"].get<std::string>());
      EXPECT_EQ(hex(k->ConfirmViewer()), c["viewer_tag"].get<std::string>());
    }
    EXPECT_TRUE(a->CheckViewer(v->ConfirmViewer()));
    EXPECT_TRUE(v->CheckAgent(a->ConfirmAgent()));
    // Each side accepts only the other role's tag.
    EXPECT_FALSE(a->CheckViewer(a->ConfirmAgent()));
    // A tag sent back to the side that made it must not pass as the peer's confirmation.
    EXPECT_FALSE(v->CheckAgent(v->ConfirmViewer()));
  }
}

TEST(SecureParty, GeneratorKeepsTheFieldBoundaries) {
  auto cases = casesOf(loadFixture("cpace.json"), "generator");
  ASSERT_EQ(cases.size(), 2u);
  // Equal generators would fall together into one entry, so a size of 2 at the end shows that the
  // two cases gave different ones.
  std::set<std::string> seen;
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::string g = secure::generator(c["id"].get<std::string>(), c["password"].get<std::string>(),
                                      unhex(c["sid"]));
    EXPECT_EQ(hex(g), c["generator"].get<std::string>());
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST(SecureParty, WrongCodeFailsOnlyAtTheTagCheck) {
  auto cases = casesOf(loadFixture("cpace.json"), "wrong_code");
  ASSERT_EQ(cases.size(), 1u);
  const Json& c = cases[0];
  const std::string id = c["id"], sid = unhex(c["sid"]);
  EXPECT_EQ(hex(secure::generator(id, c["viewer_password"].get<std::string>(), sid)),
            c["viewer_generator"].get<std::string>());
  // The id and session id are the same on both sides and only the password differs, so the two
  // parties work from different generators.
  secure::Party agent = fixedParty(c, c["agent_password"].get<std::string>(), "agent_scalar_input");
  secure::Party viewer = fixedParty(c, c["viewer_password"].get<std::string>(), "viewer_scalar_input");
  EXPECT_EQ(hex(agent.Y()), c["agent_Y"].get<std::string>());
  EXPECT_EQ(hex(viewer.Y()), c["viewer_Y"].get<std::string>());

  auto v = viewer.Finish(agent.Y(), agent.Y(), viewer.Y());
  auto a = agent.Finish(viewer.Y(), agent.Y(), viewer.Y());
  // Neither side can tell yet that the codes differ: each public value is a valid element, so
  // Finish succeeds and gives keys that do not match. A caller must not take its success as proof
  // of the right code.
  ASSERT_TRUE(v.ok());
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(hex(a->transcript), c["transcript"].get<std::string>());
  const std::string sent = v->ConfirmViewer();
  EXPECT_EQ(hex(sent), c["viewer_tag_sent"].get<std::string>());
  // The agent's own keys give the tag it would accept. It differs from the one sent, and the check
  // below compares the two.
  EXPECT_EQ(hex(a->ConfirmViewer()), c["viewer_tag_expected_by_agent"].get<std::string>());
  EXPECT_EQ(a->CheckViewer(sent), c["check_viewer"].get<bool>());
}

TEST(SecureParty, FinishRefusesBadPeerValues) {
  auto doc = loadFixture("cpace.json");
  auto cases = casesOf(doc, "finish_rejects");
  ASSERT_EQ(cases.size(), 10u);
  // A copy, because the list it is taken from is a temporary.
  const Json ex = casesOf(doc, "exchange")[0];
  secure::Party agent = fixedParty(ex, ex["password"].get<std::string>(), "agent_scalar_input");
  secure::Party viewer = fixedParty(ex, ex["password"].get<std::string>(), "viewer_scalar_input");
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string peer = unhex(c["peer_Y"]);
    // Confirms that the fixture's value was decoded to its stated length, so a refusal below is
    // for the intended reason.
    ASSERT_EQ(peer.size(), c["peer_Y_length"].get<size_t>());
    // Finish is called through a const pointer, so a refusal leaves the party as it was and the
    // same two serve all ten cases, in both roles.
    for (const secure::Party* p : {&agent, &viewer}) {
      auto r = p->Finish(peer, agent.Y(), viewer.Y());
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c["expect_error"].get<std::string>());
      // Whatever is wrong with the value, the error equals ErrAuth, so callers have one error to
      // handle for a failed agreement.
      EXPECT_TRUE(r.error() == secure::ErrAuth());
    }
  }
}

TEST(SecureParty, TranscriptOrderAndTagChecks) {
  auto ex = casesOf(loadFixture("cpace.json"), "exchange")[0];
  secure::Party agent = fixedParty(ex, ex["password"].get<std::string>(), "agent_scalar_input");
  secure::Party viewer = fixedParty(ex, ex["password"].get<std::string>(), "viewer_scalar_input");
  auto good = agent.Finish(viewer.Y(), agent.Y(), viewer.Y());
  // A viewer that puts its own value first derives other keys altogether.
  auto swapped = viewer.Finish(agent.Y(), viewer.Y(), agent.Y());
  ASSERT_TRUE(good.ok());
  // The swapped order is not an error to Finish, which has no way to notice it. It shows only in
  // the derived values and in the tag check.
  ASSERT_TRUE(swapped.ok());
  // The transcript covers the order of the two values and the keys depend on it, so each of the
  // five has to differ.
  EXPECT_NE(good->transcript, swapped->transcript);
  EXPECT_NE(good->a2v, swapped->a2v);
  EXPECT_NE(good->v2a, swapped->v2a);
  EXPECT_NE(good->confirmA, swapped->confirmA);
  EXPECT_NE(good->confirmV, swapped->confirmV);
  EXPECT_FALSE(good->CheckViewer(swapped->ConfirmViewer()));

  // The agent's side can compute the viewer's tag too, so the tag checks below need no second
  // party.
  const std::string tag = good->ConfirmViewer();
  ASSERT_EQ(tag.size(), 32u);
  EXPECT_TRUE(good->CheckViewer(tag));
  // A step of 31 over 32 bytes visits bytes 0 and 31, the first and the last. A comparison that
  // stopped early or started late would miss one of them.
  for (size_t i = 0; i < tag.size(); i += 31) {
    std::string flipped = tag;
    flipped[i] ^= static_cast<char>(0x80);
    EXPECT_FALSE(good->CheckViewer(flipped)) << "byte " << i;
  }
  EXPECT_FALSE(good->CheckViewer(""));
  // Lengths 0, 31 and 33 are refused even though the 31 bytes are a correct prefix and the 33
  // begin with the whole tag. The length has to match as well as the content.
  EXPECT_FALSE(good->CheckViewer(tag.substr(0, 31)));
  EXPECT_FALSE(good->CheckViewer(tag + '\0'));
  EXPECT_FALSE(good->CheckAgent(""));
}

TEST(SecureParty, FreshHandshakeWithRandomValues) {
  const std::string sid = secure::NewSid();
  ASSERT_EQ(sid.size(), 16u);
  EXPECT_NE(sid, secure::NewSid());

  secure::Party agent = secure::NewParty("987654321098", "01234567", sid);
  secure::Party viewer = secure::NewParty("987654321098", "01234567", sid);
  secure::Party other = secure::NewParty("987654321098", "01234567", sid);
  ASSERT_EQ(agent.Y().size(), 32u);
  EXPECT_NE(agent.Y(), viewer.Y());
  EXPECT_NE(viewer.Y(), other.Y());

  auto v = viewer.Finish(agent.Y(), agent.Y(), viewer.Y());
  auto a = agent.Finish(viewer.Y(), agent.Y(), viewer.Y());
  ASSERT_TRUE(v.ok());
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->CheckViewer(v->ConfirmViewer()));
  EXPECT_TRUE(v->CheckAgent(a->ConfirmAgent()));

  // The channels built from both sides talk to each other.
  secure::Channel ac = a->AgentChannel();
  secure::Channel vc = v->ViewerChannel();
  auto opened = vc.Open(ac.Seal(7, "olá"));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->kind, 7);
  EXPECT_EQ(opened->payload, "olá");
  auto back = ac.Open(vc.Seal(9, "ok"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->payload, "ok");
}

}  // namespace
