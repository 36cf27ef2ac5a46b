#include "agent/update/pending.h"

#include "wire/json.h"

namespace agent {
namespace {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

bool Pending::NeedsRollback(base::SystemTime now, base::Duration after) const {
  return !Healthy && now - At > after;
}

std::string pendingJson(const Pending& p) {
  wire::ObjectWriter w;
  w.text("from", p.From);
  w.text("to", p.To);
  w.text("at", base::rfc3339(p.At));
  w.boolean("healthy", p.Healthy);
  return w.finish();
}

Result<Pending> parsePending(std::string_view json) {
  Result<wire::Json> value = wire::parseJsonObject(json, false);
  if (!value.ok()) return value.error();
  Pending p;
  std::string at;
  bool atGiven = false;
  wire::ObjectReader r;
  r.text("from", p.From);
  r.text("to", p.To);
  r.custom("at", [&](const wire::Json& v) -> Status {
    if (!v.is_string()) return wire::typeError("at");
    at = v.get<std::string>();
    atGiven = true;
    return {};
  });
  r.boolean("healthy", p.Healthy);
  if (Status s = r.read(*value); !s.ok()) return s.error();
  if (atGiven) {
    Result<base::SystemTime> t = base::parseRfc3339(at);
    if (!t.ok()) return t.error();
    p.At = *t;
  }
  return p;
}

std::optional<Pending> readPending(UpdateSystem& sys, const UpdatePaths& paths) {
  Result<std::string> text = sys.readFile(paths.pending());
  if (!text.ok()) return std::nullopt;
  Result<Pending> p = parsePending(*text);
  if (!p.ok() || p->To.empty()) return std::nullopt;
  return *p;
}

Status writePending(UpdateSystem& sys, const UpdatePaths& paths, const Pending& p) {
  const std::string tmp = paths.pending() + ".tmp";
  if (Status s = sys.writeFile(tmp, pendingJson(p)); !s.ok()) return s;
  return sys.rename(tmp, paths.pending());
}

std::string refusedVersion(UpdateSystem& sys, const UpdatePaths& paths) {
  Result<std::string> text = sys.readFile(paths.refused());
  if (!text.ok()) return "";
  return std::string(trimSpace(*text));
}

std::string updateBase(std::string_view defaultRelay) {
  std::string base(defaultRelay);
  if (size_t at = base.find("wss://"); at != std::string::npos) base.replace(at, 6, "https://");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/update/";
}

}  // namespace agent
