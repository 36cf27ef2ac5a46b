// Known answers for the primitives under the key agreement and the channel:
// ristretto255 (RFC 9496 appendix A), AES-256-GCM (GCM paper test cases
// 13-16, through our provider seam) and SHA-2 / HMAC-SHA-256.
#include <gtest/gtest.h>
#include <sodium.h>

#include "secure/aead.h"
#include "secure/hash.h"
#include "secure/init.h"
#include "secure/party.h"
#include "vectors.h"

namespace {

using namespace securetest;

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(SecureRistretto255, MultiplesOfTheGeneratorEncodeAndDecode) {
  secure::Init();
  auto cases = casesOf(loadFixture("ristretto255.json"), "multiple");
  ASSERT_EQ(cases.size(), 16u);
  std::string previous, base;
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string want = unhex(c["encoding"]);
    std::array<uint8_t, 32> scalar{};
    scalar[0] = static_cast<uint8_t>(c["n"].get<int>());
    std::array<uint8_t, 32> got{};
    // The base multiplication refuses to give the identity (n = 0) but still
    // writes its encoding, 32 zero bytes.
    int rc = crypto_scalarmult_ristretto255_base(got.data(), scalar.data());
    EXPECT_EQ(rc, c["n"] == 0 ? -1 : 0);
    EXPECT_EQ(hex(got), hex(want));
    // The identity decodes: the key agreement has to refuse it by itself.
    EXPECT_EQ(crypto_core_ristretto255_is_valid_point(u8(want)), 1);
    if (c["n"] == 1) base = want;
    if (c["n"].get<int>() >= 2) {
      std::array<uint8_t, 32> sum{};
      ASSERT_EQ(crypto_core_ristretto255_add(sum.data(), u8(previous), u8(base)), 0);
      EXPECT_EQ(hex(sum), hex(want));
    }
    previous = want;
  }
}

TEST(SecureRistretto255, InvalidEncodingsAreRefusedByFinish) {
  auto cases = casesOf(loadFixture("ristretto255.json"), "invalid_encoding");
  ASSERT_FALSE(cases.empty());
  const std::string sid(16, '\x01');
  secure::Party party = secure::NewParty("123456789012", "12345678", sid);
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>() + " / " + c.value("reason", ""));
    const std::string enc = unhex(c["encoding"]);
    ASSERT_EQ(enc.size(), 32u);
    EXPECT_EQ(crypto_core_ristretto255_is_valid_point(u8(enc)), 0);
    auto keys = party.Finish(enc, party.Y(), enc);
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().message(), "senha incorreta");
  }
}

TEST(SecureRistretto255, ElementDerivationFromUniformBytes) {
  secure::Init();
  auto cases = casesOf(loadFixture("ristretto255.json"), "element_derivation");
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string in = unhex(c["input"]);
    ASSERT_EQ(in.size(), 64u);
    std::array<uint8_t, 32> got{};
    ASSERT_EQ(crypto_core_ristretto255_from_hash(got.data(), u8(in)), 0);
    EXPECT_EQ(hex(got), c["output"].get<std::string>());
  }
}

// Every case through the seal/open of this platform's provider; both the
// one-piece and the head-plus-body form, out of place and in place.
TEST(SecureAead, GcmTestCasesSealAndOpen) {
  auto cases = casesOf(loadFixture("aes256gcm.json"), "");
  ASSERT_EQ(cases.size(), 4u);
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string key = unhex(c["key"]), iv = unhex(c["iv"]), aad = unhex(c["aad"]);
    const std::string plain = unhex(c["plaintext"]);
    const std::string want = c["ciphertext"].get<std::string>() + c["tag"].get<std::string>();
    secure::Aead aead(toArray<32>(key));
    const auto* nonce = u8(iv);

    for (size_t split : {size_t{0}, std::min<size_t>(1, plain.size())}) {
      SCOPED_TRACE(split);
      std::string out(plain.size(), '\0');
      std::array<uint8_t, 16> tag{};
      aead.seal(nonce, u8span(aad), u8span(plain).first(split), u8span(plain).subspan(split),
                reinterpret_cast<uint8_t*>(out.data()), tag.data());
      EXPECT_EQ(hex(out) + hex(tag), want);

      std::string inPlace = plain;
      auto* p = reinterpret_cast<uint8_t*>(inPlace.data());
      aead.seal(nonce, u8span(aad), {p, split}, {p + split, plain.size() - split}, p, tag.data());
      EXPECT_EQ(hex(inPlace) + hex(tag), want);
    }

    const std::string sealed = unhex(want);
    const std::string ct = sealed.substr(0, plain.size());
    std::string tag = sealed.substr(plain.size());
    std::string got(ct.size(), '\0');
    ASSERT_TRUE(aead.open(nonce, u8span(aad), u8(ct), ct.size(), u8(tag),
                          reinterpret_cast<uint8_t*>(got.data())));
    EXPECT_EQ(hex(got), hex(plain));

    // A flipped tag bit, or one more byte of additional data, must fail and
    // must not hand out the decrypted bytes.
    std::string badTag = tag;
    badTag[15] ^= 0x01;
    got.assign(ct.size(), '\x55');
    EXPECT_FALSE(aead.open(nonce, u8span(aad), u8(ct), ct.size(), u8(badTag),
                           reinterpret_cast<uint8_t*>(got.data())));
    EXPECT_EQ(got, std::string(ct.size(), '\0'));
    const std::string longerAad = aad + '\0';
    EXPECT_FALSE(aead.open(nonce, u8span(longerAad), u8(ct), ct.size(), u8(tag),
                           reinterpret_cast<uint8_t*>(got.data())));
  }
}

TEST(SecureHash, Sha2AndHmacKnownAnswers) {
  auto doc = loadFixture("hmac-sha256.json");
  int seen = 0;
  for (const Json& c : casesOf(doc, "")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string group = c["group"];
    if (group == "hmac_sha256") {
      const std::string key = unhex(c["key"]), data = unhex(c["data"]);
      // Fed in two pieces: the streaming form must equal the one-shot value.
      secure::HmacSha256 mac{std::string_view(key)};
      mac.Update(std::string_view(data).substr(0, data.size() / 2));
      mac.Update(std::string_view(data).substr(data.size() / 2));
      EXPECT_EQ(hex(mac.Final()), c["hmac_sha256"].get<std::string>());
    } else if (group == "sha256") {
      EXPECT_EQ(hex(secure::Sha256().Update(unhex(c["input"])).Final()), c["digest"].get<std::string>());
    } else if (group == "sha512") {
      EXPECT_EQ(hex(secure::Sha512().Update(unhex(c["input"])).Final()), c["digest"].get<std::string>());
    } else {
      ADD_FAILURE() << "unknown group " << group;
    }
    ++seen;
  }
  EXPECT_EQ(seen, 10);
}

}  // namespace
