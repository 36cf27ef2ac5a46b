#include "wire/message.h"

#include "wire/json.h"

namespace wire {
namespace {

void bind(ObjectReader& r, Message& m) {
  r.text("type", m.Type);
  r.text("id", m.Id);
  r.text("code", m.Code);
  r.text("accessKey", m.AccessKey);
  r.text("action", m.Action);
  r.text("key", m.Key);
  r.text("text", m.Text);
  r.int64("x", m.X);
  r.int64("y", m.Y);
  r.int64("delta", m.Delta);
  r.int64("width", m.Width);
  r.int64("height", m.Height);
  r.text("platform", m.Platform);
  r.boolean("connected", m.Connected);
  r.boolean("configured", m.Configured);
  r.text("relay", m.Relay);
  r.text("error", m.Error);
  r.text("sid", m.Sid);
  r.text("pub", m.Pub);
  r.text("confirm", m.Confirm);
  r.text("token", m.Token);
  r.text("name", m.Name);
  r.texts("caps", m.Caps);
  r.int64("size", m.Size);
  r.boolean("installed", m.Installed);
  r.boolean("canInstall", m.CanInstall);
  r.boolean("unattended", m.Unattended);
  r.boolean("trusted", m.Trusted);
  r.texts("fp", m.Fp);
  r.text("version", m.Version);
  r.int64("monitors", m.Monitors);
  r.int64("monitor", m.Monitor);
  r.int64("remaining", m.Remaining);
  r.text("url", m.Url);
}

Result<Message> read(std::string_view json, bool allowTrailing) {
  Result<Json> v = parseJsonObject(json, allowTrailing);
  if (!v.ok()) return v.error();
  // Declared outside the reader's closures, which write into it; a key that is absent or null
  // leaves the member as constructed.
  Message m;
  ObjectReader r;
  bind(r, m);
  if (Status s = r.read(*v); !s.ok()) return s.error();
  return m;
}

}  // namespace

std::string toJson(const Message& m) {
  constexpr Empty kOmit = Empty::kOmit;
  ObjectWriter w;
  w.text("type", m.Type);
  w.text("id", m.Id, kOmit);
  w.text("code", m.Code, kOmit);
  w.text("accessKey", m.AccessKey, kOmit);
  w.text("action", m.Action, kOmit);
  w.text("key", m.Key, kOmit);
  w.text("text", m.Text, kOmit);
  w.int64("x", m.X, kOmit);
  w.int64("y", m.Y, kOmit);
  w.int64("delta", m.Delta, kOmit);
  w.int64("width", m.Width, kOmit);
  w.int64("height", m.Height, kOmit);
  w.text("platform", m.Platform, kOmit);
  w.boolean("connected", m.Connected, kOmit);
  w.boolean("configured", m.Configured, kOmit);
  w.text("relay", m.Relay, kOmit);
  w.text("error", m.Error, kOmit);
  w.text("sid", m.Sid, kOmit);
  w.text("pub", m.Pub, kOmit);
  w.text("confirm", m.Confirm, kOmit);
  w.text("token", m.Token, kOmit);
  w.text("name", m.Name, kOmit);
  w.texts("caps", m.Caps, kOmit);
  w.int64("size", m.Size, kOmit);
  w.boolean("installed", m.Installed, kOmit);
  w.boolean("canInstall", m.CanInstall, kOmit);
  w.boolean("unattended", m.Unattended, kOmit);
  w.boolean("trusted", m.Trusted, kOmit);
  w.texts("fp", m.Fp, kOmit);
  w.text("version", m.Version, kOmit);
  w.int64("monitors", m.Monitors, kOmit);
  w.int64("monitor", m.Monitor, kOmit);
  w.int64("remaining", m.Remaining, kOmit);
  w.text("url", m.Url, kOmit);
  return w.finish();
}

Result<Message> fromJson(std::string_view json) { return read(json, false); }

// Given {"type":"a"}{"type":"b"}, this returns the first object, while fromJson refuses the whole
// text.
Result<Message> fromJsonPrefix(std::string_view json) { return read(json, true); }

const std::vector<std::string>& agentCaps() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<std::string> caps = {"ack", "file", "clipboard", "monitors", "download", "chat"};
  return caps;
}

}  // namespace wire
