#include "platform/proxy.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The proxy chosen for `url`, as "host:port", "" for a direct connection,
// or "error: <text>".
std::string choice(const std::string& url, const ProxyEnvironment& env) {
  auto target = parseRelayAddress(url);
  if (!target.ok()) return "bad url";
  auto p = chooseProxy(*target, env);
  if (!p.ok()) return "error: " + p.error().message();
  return p->has_value() ? (*p)->hostPort() : "";
}

TEST(Proxy, FollowsNoProxyRules) {
  struct Case {
    int line;
    const char* noProxy;
    const char* url;
    const char* want;
  };
  const char* kProxy = "proxy.corp:3128";
  const Case cases[] = {
      {__LINE__, "", "wss://relay.example/remote/agent", kProxy},
      // Loopback targets never go through a proxy.
      {__LINE__, "", "wss://localhost:8443/agent", ""},
      {__LINE__, "", "wss://127.0.0.2/agent", ""},
      {__LINE__, "", "wss://[::1]:9/agent", ""},
      {__LINE__, "", "wss://[::2]:9/agent", kProxy},
      // A name matches itself and its subdomains, not longer names.
      {__LINE__, "example.com", "wss://example.com/", ""},
      {__LINE__, "example.com", "wss://relay.example.com/", ""},
      {__LINE__, "example.com", "wss://badexample.com/", kProxy},
      {__LINE__, " Example.COM ", "wss://RELAY.example.com/", ""},
      // A leading dot or "*." matches subdomains only.
      {__LINE__, ".example.com", "wss://example.com/", kProxy},
      {__LINE__, ".example.com", "wss://a.b.example.com/", ""},
      {__LINE__, "*.example.com", "wss://example.com/", kProxy},
      {__LINE__, "*.example.com", "wss://relay.example.com/", ""},
      // Ports: an entry with a port matches only that port; the target's
      // port is the scheme's default when the address names none.
      {__LINE__, "example.com:443", "wss://example.com/", ""},
      {__LINE__, "example.com:8443", "wss://example.com/", kProxy},
      {__LINE__, "example.com:8443", "wss://example.com:8443/", ""},
      {__LINE__, ".example.com:80", "ws://relay.example.com/", ""},
      // IP addresses, with ports and in CIDR form.
      {__LINE__, "10.0.0.5", "wss://10.0.0.5:7000/", ""},
      {__LINE__, "10.0.0.5:7000", "wss://10.0.0.5:7001/", kProxy},
      {__LINE__, "10.0.0.0/8", "wss://10.200.1.1/", ""},
      {__LINE__, "10.0.0.0/8", "wss://11.0.0.1/", kProxy},
      {__LINE__, "2001:db8::/32", "wss://[2001:db8:1::5]/", ""},
      {__LINE__, "[2001:db8::5]:443", "wss://[2001:db8::5]/", ""},
      {__LINE__, "2001:db8::5", "wss://[2001:db8::6]/", kProxy},
      // "*" turns the proxy off; empty and malformed entries are skipped.
      {__LINE__, "*", "wss://relay.example/", ""},
      {__LINE__, "a.com,,:80, *.b.com ,relay.example", "wss://relay.example/", ""},
      {__LINE__, "a.com,,:80", "wss://relay.example/", kProxy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ProxyEnvironment env;
    env.httpsProxy = kProxy;
    env.httpProxy = kProxy;
    env.noProxy = c.noProxy;
    EXPECT_EQ(choice(c.url, env), c.want);
  }
}

TEST(Proxy, ReadsProxyValues) {
  struct Case {
    int line;
    const char* https;
    const char* want;
  };
  const Case cases[] = {
      {__LINE__, "", ""},
      {__LINE__, "http://proxy:8080", "proxy:8080"},
      {__LINE__, "HTTP://proxy", "proxy:80"},
      {__LINE__, "10.1.1.1:3128", "10.1.1.1:3128"},
      {__LINE__, "http://[fd00::1]:3128/", "[fd00::1]:3128"},
      {__LINE__, "http://user:p%40ss@proxy:3128", "proxy:3128"},
      // A value that does not parse is ignored.
      {__LINE__, "http://proxy:99999", ""},
      {__LINE__, "http://", ""},
      {__LINE__, "socks5://proxy:1080", "error: proxy não suportado: socks5"},
      {__LINE__, "https://proxy", "error: proxy não suportado: https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ProxyEnvironment env;
    env.httpsProxy = c.https;
    EXPECT_EQ(choice("wss://relay.example/", env), c.want);
  }
}

TEST(Proxy, ChoosesTheVariableOfTheScheme) {
  ProxyEnvironment env;
  env.httpProxy = "plain:1";
  env.httpsProxy = "tls:2";
  EXPECT_EQ(choice("ws://relay.example/", env), "plain:1");
  EXPECT_EQ(choice("wss://relay.example/", env), "tls:2");
  // In a CGI process HTTP_PROXY may have come from a request header.
  env.cgi = true;
  EXPECT_EQ(choice("ws://relay.example/", env), "error: HTTP_PROXY recusado em ambiente CGI");
  EXPECT_EQ(choice("wss://relay.example/", env), "tls:2");
}

TEST(Proxy, KeepsCredentials) {
  ProxyEnvironment env;
  env.httpsProxy = "http://us%3Aer:p%40ss:w@proxy:3128";
  auto p = chooseProxy(*parseRelayAddress("wss://relay.example/"), env);
  ASSERT_TRUE(p.ok() && p->has_value());
  ASSERT_TRUE((*p)->user.has_value());
  EXPECT_EQ(*(*p)->user, "us:er");
  EXPECT_EQ((*p)->password, "p@ss:w");

  env.httpsProxy = "proxy:3128";
  p = chooseProxy(*parseRelayAddress("wss://relay.example/"), env);
  ASSERT_TRUE(p.ok() && p->has_value());
  EXPECT_FALSE((*p)->user.has_value());
}

}  // namespace
}  // namespace platform
