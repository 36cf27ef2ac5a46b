// Sealing cost of screen frames (100-300 KB JPEGs at 15 fps are the hot
// path) and the cost of one full key agreement.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "secure/party.h"

namespace {

secure::Keys handshakeKeys() {
  const std::string sid = secure::NewSid();
  secure::Party agent = secure::NewParty("123456789012", "12345678", sid);
  secure::Party viewer = secure::NewParty("123456789012", "12345678", sid);
  auto keys = agent.Finish(viewer.Y(), agent.Y(), viewer.Y());
  return std::move(keys).value();
}

std::string framePayload(size_t n) {
  std::string p(n, '\0');
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(i * 2654435761u >> 13);
  return p;
}

void BM_Seal(benchmark::State& state) {
  secure::Keys keys = handshakeKeys();
  secure::Channel ch = keys.AgentChannel();
  const std::string payload = framePayload(static_cast<size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    ch.Seal(2, payload, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Seal)->Arg(200 * 1024)->Arg(1024);

// The payload written straight into the frame buffer (as the JPEG encoder
// does), then sealed in place. The payload is written once: re-sealing the
// bytes left by the previous round costs the same, and a memcpy here would
// measure glibc rather than the channel (a copy to an address 9 bytes past
// a page-aligned source runs ~20x slower than an aligned one on this CPU).
void BM_SealPrepared(benchmark::State& state) {
  secure::Keys keys = handshakeKeys();
  secure::Channel ch = keys.AgentChannel();
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string payload = framePayload(n);
  std::string frame;
  std::memcpy(secure::Channel::PrepareFrame(frame, 2, n), payload.data(), n);
  for (auto _ : state) {
    secure::Channel::PrepareFrame(frame, 2, n);
    ch.SealPrepared(frame, n);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealPrepared)->Arg(200 * 1024);

void BM_Open(benchmark::State& state) {
  secure::Keys keys = handshakeKeys();
  const std::string payload = framePayload(static_cast<size_t>(state.range(0)));
  // Frames are pre-sealed in batches so that Open always sees its next counter.
  constexpr int kBatch = 64;
  secure::Channel agent = keys.AgentChannel();
  secure::Channel viewer = keys.ViewerChannel();
  std::vector<std::string> frames(kBatch);
  std::string got;
  uint8_t kind = 0;
  int i = kBatch;
  for (auto _ : state) {
    if (i == kBatch) {
      state.PauseTiming();
      for (auto& f : frames) agent.Seal(2, payload, f);
      i = 0;
      state.ResumeTiming();
    }
    if (!viewer.Open(frames[i++], kind, got).ok()) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(got.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Open)->Arg(200 * 1024);

// Both parties, both Finish calls, both tags and checks, and both channels:
// everything between "viewer_joined" and an open channel but the messages.
void BM_Handshake(benchmark::State& state) {
  for (auto _ : state) {
    const std::string sid = secure::NewSid();
    secure::Party agent = secure::NewParty("123456789012", "12345678", sid);
    secure::Party viewer = secure::NewParty("123456789012", "12345678", sid);
    auto v = viewer.Finish(agent.Y(), agent.Y(), viewer.Y());
    auto a = agent.Finish(viewer.Y(), agent.Y(), viewer.Y());
    bool ok = a->CheckViewer(v->ConfirmViewer()) && v->CheckAgent(a->ConfirmAgent());
    secure::Channel ac = a->AgentChannel();
    secure::Channel vc = v->ViewerChannel();
    if (!ok) state.SkipWithError("handshake failed");
    benchmark::DoNotOptimize(&ac);
    benchmark::DoNotOptimize(&vc);
  }
}
BENCHMARK(BM_Handshake);

}  // namespace

// Every operation of secure initialises libsodium on first use.
BENCHMARK_MAIN();
