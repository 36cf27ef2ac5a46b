/*
 * Checks how a relay address is split into its parts, which hosts count as loopback, and how IP
 * literals turn into sixteen bytes. The tests walk tables of inputs and trace the current entry,
 * so a failure names the case it came from. They work on strings alone, share no state and can run
 * in any order.
 */
#include "platform/relay_address.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RelayAddress, SplitsAddresses) {
  struct Case {
    int line;
    const char* url;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* path;
    const char* hostHeader;
  };
  const Case cases[] = {
      {__LINE__, "wss://relay.example/remote/agent", "wss", "relay.example", 443, "/remote/agent", "relay.example"},
      {__LINE__, "WSS://Relay.Example:8443", "wss", "Relay.Example", 8443, "/", "Relay.Example:8443"},
      {__LINE__, "ws://127.0.0.1:9000/agent", "ws", "127.0.0.1", 9000, "/agent", "127.0.0.1:9000"},
      {__LINE__, "ws://localhost:1/a?x=1&y=2#frag", "ws", "localhost", 1, "/a?x=1&y=2", "localhost:1"},
      {__LINE__, "ws://h?q", "ws", "h", 80, "/?q", "h"},
      {__LINE__, "wss://[::1]:444/p", "wss", "::1", 444, "/p", "[::1]:444"},
      {__LINE__, "wss://[2001:db8::1]/p", "wss", "2001:db8::1", 443, "/p", "[2001:db8::1]"},
      {__LINE__, "wss://x:443/p", "wss", "x", 443, "/p", "x:443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto a = parseRelayAddress(c.url);
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(a->scheme, c.scheme);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->path, c.path);
    // The header repeats the port whenever the address spelled it out, even the default one
    // (x:443), and puts back the brackets that host loses for IPv6.
    EXPECT_EQ(a->hostHeader(), c.hostHeader);
  }
}

TEST(RelayAddress, RefusesMalformedAddresses) {
  // Ports must lie in 1 to 65535. A line break in the path must be refused, since it would
  // otherwise add a header line to the request.
  for (const char* url : {"", "relay.example/agent", "https://relay.example/", "ws:/x", "ws://", "ws:///path",
                          "ws://:80/", "ws://user@host/", "ws://user:pw@host/", "ws://host:/", "ws://host:0/",
                          "ws://host:65536/", "ws://host:8x/", "ws://[::1/", "ws://[::1]x/", "ws://[zz::1]/",
                          "ws://host name/", "ws://h\xc3\xa9st/", "ws://host/a b", "ws://host/a\r\nX: y"}) {
    SCOPED_TRACE(url);
    auto a = parseRelayAddress(url);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().message(), "endereço do relay inválido");
  }
}

TEST(RelayAddress, RecognisesLoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},      {"LocalHost", true},         {"127.0.0.1", true},
      {"127.255.0.9", true},    {"::1", true},               {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true}, {"::ffff:127.0.0.1", true}, {"128.0.0.1", false},
      {"::2", false},           {"localhost.example", false}, {"127.0.0.01", false},
      {"127.1", false},         {"example.com", false},      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isLoopbackHost(c.host), c.loopback);
  }
}

TEST(RelayAddress, ParsesIpLiterals) {
  auto v6 = parseIpAddress("2001:db8::ff00:42:8329");
  ASSERT_TRUE(v6.has_value());
  // Five groups are written out, so "::" stands for the three missing ones: six zero bytes after
  // 0d b8.
  const IpAddress want = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0x00, 0x00, 0x42, 0x83, 0x29};
  EXPECT_EQ(*v6, want);
  // IPv4 shares the sixteen-byte form by way of its IPv4-mapped address.
  EXPECT_EQ(parseIpAddress("10.1.2.3"), parseIpAddress("::ffff:10.1.2.3"));
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1:2:3:4:5:6:7:8:9", "1::2::3", ":1::", "1:",
                          "12345::", "::1%eth0", "1.2.3.4:80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseIpAddress(bad).has_value());
  }
}

}  // namespace
}  // namespace platform
