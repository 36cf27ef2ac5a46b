/*
 * Checks how a signed update manifest is read from JSON, how its signature is verified against a
 * base64 public key, and how a download stream is compared with it. ReadManifest fills the fields,
 * Signed() builds the message from them, Verify checks the signature over that message, and Check
 * takes a reader and the key and reports the first problem as a Status. Some tests use stored
 * fixtures, others build manifests with the updatetest helpers. Error texts are compared
 * literally, so changing the wording in the code breaks these tests.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "platform/paths.h"
#include "secure/vectors.h"
#include "update/signing.h"

namespace update {
namespace {

using securetest::casesOf;
using securetest::loadFixture;

TEST(Manifest, KnownAnswers) {
  const auto doc = loadFixture("manifest.json");
  const auto cases = casesOf(doc, "manifest");
  // Pins the fixture's size, so a file that loads with no or fewer cases can't pass by running the
  // loop too few times.
  ASSERT_EQ(cases.size(), 12u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    // The manifest is a nested object in the fixture; dump() turns it back into text so that it
    // goes through the real parser.
    Result<Manifest> m = ReadManifest(c.at("manifest").dump());
    ASSERT_TRUE(m.ok()) << m.error().message();
    const std::string key = c.at("public_key_base64");
    const bool wantVerify = c.at("expect_verify");
    // Signed() is the message the signature covers whenever it verifies.
    if (wantVerify) {
      EXPECT_EQ(m->Signed(), c.at("signed_message").get<std::string>());
    }
    EXPECT_EQ(m->Verify(key), wantVerify);
    // A trailing line break on the key text is not part of the key.
    EXPECT_EQ(m->Verify(" " + key + "\r\n"), wantVerify);

    // The stream is stored as base64 because JSON strings can't carry arbitrary bytes.
    const std::string stream = base::base64Decode(c.at("stream_base64").get<std::string>()).value();
    MemoryReader reader(stream);
    Status st = m->Check(reader, key);
    // A null expectation means Check must succeed; otherwise its message must equal the fixture's
    // text.
    if (c.at("expect_check_error").is_null()) {
      EXPECT_TRUE(st.ok()) << st.error().message();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.at("expect_check_error").get<std::string>());
    }
  }
}

TEST(Manifest, VerifiesTheEd25519Vectors) {
  // The RFC 8032 vectors checked the way Verify checks a manifest: a
  // manifest's signed message is the only input Verify takes, so each
  // vector is checked through the same primitive.
  const auto doc = loadFixture("ed25519.json");
  // Counted by hand because the loop would pass without checking anything if the fixture came back
  // empty.
  int checked = 0;
  for (const auto& c : casesOf(doc, "")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const std::string pk = securetest::unhex(c.at("public_key"));
    const std::string msg = securetest::unhex(c.at("message"));
    const std::string sig = securetest::unhex(c.at("signature"));
    EXPECT_EQ(VerifySignature(base::base64Encode(pk), msg, sig), c.at("expect_valid").get<bool>());
    ++checked;
  }
  EXPECT_EQ(checked, 6);
}

TEST(Manifest, RefusesKeysAndSignaturesThatDoNotDecode) {
  Manifest m = updatetest::signedManifest("0.9.0", "https://example.invalid/download/Lumesdale.exe");
  const std::string key = updatetest::fixtureKey().publicBase64();
  // The unchanged manifest has to verify first, otherwise the refusals below would prove nothing.
  ASSERT_TRUE(m.Verify(key));
  EXPECT_FALSE(m.Verify(""));
  // 32 bytes encode to 44 characters ending in one "="; dropping it leaves 43, which still holds
  // all the key's bits but is refused.
  EXPECT_FALSE(m.Verify(key.substr(0, key.size() - 1)));  // unpadded
  std::string urlAlphabet = key;
  for (char& ch : urlAlphabet) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  // A key with neither "+" nor "/" reads the same in both alphabets and would rightly verify, so
  // the check applies just when the text changed.
  if (urlAlphabet != key) {
    EXPECT_FALSE(m.Verify(urlAlphabet));
  }
  Manifest noSig = m;
  noSig.Sig = "";
  EXPECT_FALSE(noSig.Verify(key));
  Manifest sig65 = m;
  // An Ed25519 signature is 64 bytes. Here the right 64 are followed by a zero byte, so a check
  // that looked at the first 64 alone would wrongly accept it.
  sig65.Sig = base::base64Encode(base::base64Decode(m.Sig).value() + std::string(1, '\0'));
  EXPECT_FALSE(sig65.Verify(key));
  // A different key: a well-formed 32 bytes that did not sign.
  const auto other = updatetest::makeKey(std::string(64, '7'));
  EXPECT_FALSE(m.Verify(other.publicBase64()));
}

// A stream that gives its bytes in small pieces, then fails.
class FailingReader final : public ByteReader {
 public:
  // Gives at most 7 bytes a call: 14 full reads make 98, still under 100, the 15th makes 105, and
  // the next call fails. The caller thus has to cope with short reads before it meets the error.
  Result<size_t> Read(std::span<char> out) override {
    if (given_ >= 100) return Error("ler arquivo: falha do disco");
    const size_t n = std::min<size_t>(out.size(), 7);
    std::fill_n(out.data(), n, 'x');
    given_ += n;
    return n;
  }

 private:
  size_t given_ = 0;
};

TEST(Manifest, CheckReportsTheStreamErrorUnchanged) {
  Manifest m = updatetest::signedManifest("0.9.0", "https://example.invalid/download/Lumesdale.exe");
  FailingReader reader;
  Status st = m.Check(reader, updatetest::fixtureKey().publicBase64());
  ASSERT_FALSE(st.ok());
  // The reader's own message must come through, not a size or hash mismatch worked out from the
  // bytes read so far.
  EXPECT_EQ(st.error().message(), "ler arquivo: falha do disco");
}

TEST(Manifest, CheckReadsNoMoreThanOneBytePastTheSize) {
  const std::string key = updatetest::fixtureKey().publicBase64();
  struct Case {
    int line;
    int64_t size;
    std::string stream;
    std::string want;
  };
  // Reading stops one byte past the stated size, which is enough to know the stream is too long:
  // size 3 against 200000 bytes reports 4. A size of -1 reads nothing and reports 0. With
  // INT64_MAX, size + 1 would overflow, so that row guards the limit's arithmetic; the stream
  // simply ends at 3.
  const Case cases[] = {
      {__LINE__, 0, "", ""},
      {__LINE__, 0, std::string(70000, 'a'), "tamanho 1, esperado 0"},
      {__LINE__, 3, std::string(200000, 'a'), "tamanho 4, esperado 3"},
      {__LINE__, -1, "abc", "tamanho 0, esperado -1"},
      {__LINE__, INT64_MAX, "abc", "tamanho 3, esperado 9223372036854775807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Manifest m;
    m.Version = "1";
    m.Size = c.size;
    // Matches the empty stream of the first row. Where bytes are read the hash differs too, yet
    // the size message is wanted, so size is reported ahead of the hash.
    m.SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";  // of nothing
    m.Url = "https://example.invalid/download/Lumesdale.exe";
    // Signed last, because Signed() is built from the fields set above; changing one of those
    // afterwards could leave the signature stale.
    m.Sig = updatetest::sign(m.Signed());
    MemoryReader reader(c.stream);
    Status st = m.Check(reader, key);
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.want);
  }
}

TEST(Manifest, ChecksAFileOnDisk) {
  const std::string dir = platform::joinPath(platform::tempDir(), "lumesdale-manifest-test");
  std::filesystem::create_directories(platform::fsPath(dir));
  // The space and the accented letters check that the path survives conversion to the platform's
  // own form.
  const std::string path = platform::joinPath(dir, "Lumesdale ção.exe");
  {
    // The inner block closes the stream, so the bytes are flushed before the file is opened for
    // reading. Binary mode keeps line-break translation from changing the size and the hash.
    std::ofstream out(platform::fsPath(path), std::ios::binary);
    out << updatetest::payload();
  }
  Manifest m = updatetest::signedManifest("0.9.0", "https://example.invalid/download/Lumesdale.exe");
  auto file = FileReader::Open(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  Status st = m.Check(**file, updatetest::fixtureKey().publicBase64());
  EXPECT_TRUE(st.ok()) << st.error().message();
  file = FileReader::Open(platform::joinPath(dir, "ausente.exe"));
  ASSERT_FALSE(file.ok());
  // rfind with position 0 tests for a prefix: the message must start with the action and the path,
  // while the reason after the colon is left open.
  EXPECT_EQ(file.error().message().rfind("abrir " + platform::joinPath(dir, "ausente.exe") + ": ", 0), 0u)
      << file.error().message();
  std::filesystem::remove_all(platform::fsPath(dir));
}

TEST(Manifest, ReadsJsonByTheSharedRules) {
  struct Case {
    int line;
    std::string json;
    std::string want;  // "version|sha256|size|url|sig", or the error
  };
  // Field names match in any letter case, unknown fields are skipped and absent ones stay empty or
  // 0. A repeated field takes the later value, but null leaves it alone, so "1", "2", null gives
  // "2". Sizes must be written as integers within int64: 1.0 and 1e3 are refused though their
  // values are whole, and so is one past the maximum.
  const Case cases[] = {
      {__LINE__, R"({"version":"1.2","sha256":"ab","size":7,"url":"u","sig":"s"})", "1.2|ab|7|u|s"},
      {__LINE__, R"({"VERSION":"1","Size":2,"URL":"u","other":[1,{"x":null}]})", "1||2|u|"},
      {__LINE__, R"({"version":"1","Version":"2","version":null})", "2||0||"},
      {__LINE__, R"({"size":9223372036854775807})", "||9223372036854775807||"},
      {__LINE__, R"({"size":-9223372036854775808})", "||-9223372036854775808||"},
      {__LINE__, R"({"size":9223372036854775808})", "campo size: tipo inválido"},
      {__LINE__, R"({"size":1.0})", "campo size: tipo inválido"},
      {__LINE__, R"({"size":1e3})", "campo size: tipo inválido"},
      {__LINE__, R"({"size":"1"})", "campo size: tipo inválido"},
      {__LINE__, R"({"version":1})", "campo version: tipo inválido"},
      {__LINE__, R"(["version"])", "json: objeto esperado"},
      {__LINE__, R"({"version":"1"} {})", "json inválido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Result<Manifest> m = ReadManifest(c.json);
    // Joins the fields with "|" so that one string comparison covers them all, and an error
    // message can stand in the same column.
    std::string got = m.ok() ? m->Version + "|" + m->SHA256 + "|" + std::to_string(m->Size) + "|" + m->Url + "|" +
                                   m->Sig
                             : m.error().message();
    EXPECT_EQ(got, c.want);
  }
  // The download offer reads the first value and ignores what follows.
  Result<Manifest> first = ReadManifest(R"({"version":"3"} trailing bytes)", /*allowTrailing=*/true);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->Version, "3");
}

}  // namespace
}  // namespace update
