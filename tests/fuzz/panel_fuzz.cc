// Requests to the panel's handler, as the server hands them over once a
// request's head is read: the host guard, the token check, every API route
// with its body, the page's files and the 405 answers, in front of an
// agent on the fake facilities.
//
// The input is requests separated by NUL bytes, each as lines: method,
// target, Host value, token value ("-" for a header not sent), then the
// body. The handler must answer every request with one of its statuses,
// and nothing under "/api/" without the token.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "agent/panel/panel_server.h"
#include "fakes/fake_facilities.h"
#include "fuzz_check.h"

namespace {

constexpr std::string_view kToken = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

agent::AgentConfig config() {
  agent::AgentConfig c;
  c.id = "123456789012";
  c.code = "87654321";
  c.ownerToken = "0123456789abcdef0123456789abcdef";
  c.version = "0.8.12";
  c.csrf = std::string(kToken);
  return c;
}

std::string_view takeLine(std::string_view& rest) {
  const size_t nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  return line;
}

std::optional<std::string> header(std::string_view value) {
  if (value == "-") return std::nullopt;
  return std::string(value);
}

void one(const agent::PanelHandler& handler, std::string_view request) {
  agent::PanelRequest r;
  r.method = std::string(takeLine(request));
  r.path = std::string(takeLine(request));
  r.host = header(takeLine(request));
  r.token = header(takeLine(request));
  const std::string body(request);
  bool bodyRead = false;
  r.readBody = [&](size_t limit) -> Result<std::string> {
    bodyRead = true;
    return body.substr(0, limit);
  };
  agent::PanelAnswer answer = handler(r);
  static const std::set<int> statuses = {200, 204, 400, 403, 404, 405, 409, 500};
  FUZZ_CHECK(statuses.count(answer.status));
  // Past the host guard every answer carries the framing headers.
  if (answer.status != 403 || answer.body != "Acesso local apenas\n")
    FUZZ_CHECK(answer.get("X-Frame-Options") == "DENY");
  if (r.path.starts_with("/api/") && r.token != kToken) {
    FUZZ_CHECK(!bodyRead);
    FUZZ_CHECK(answer.status == 403 || answer.status == 404 || answer.status == 405);
  }
  if (answer.status == 405) FUZZ_CHECK(!answer.get("Allow").empty());
  if (answer.afterAnswer) answer.afterAnswer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fakes::FakeFacilities fk;
  (void)fk.env.set("HOME", fakes::kHomeFolder);
  fk.env.setUserConfigDir(std::string(fakes::kHomeFolder) + "/.config");
  agent::Timings timings;
  timings.backoffInitial = std::chrono::milliseconds(1);
  agent::Agent a(config(), fk.take({fakes::Facility::kTransport}), timings);
  const agent::PanelHandler handler = agent::panelRoutes(a);

  std::string_view rest = fuzz::bytes(data, size);
  for (int n = 0; n < 16 && !rest.empty(); ++n) {
    const size_t end = rest.find('\0');
    one(handler, rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  a.stop();
  return 0;
}
