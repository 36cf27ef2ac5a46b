// The frame stream's hot path on a realistic desktop picture: change
// detection, scaling and JPEG encoding, and the capture itself on the X
// display when there is one (DISPLAY set, e.g. an Xvfb of 1920 × 1080).
//
// Targets, each against BM_EncodeOnly at 1080p:
//   BM_FramePipeline (hash + encode)        <= 1.15 x
//   BM_ScaleEncode/3840 (4K -> 1080p)       <= 1.5 x
//   BM_ScaleEncode/2560 (1440p -> 1080p)    <= 1.7 x
//   BM_UnchangedTick (capture + hash)       <= 0.2 x
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "agent/screen/frame.h"
#include "agent/screen/monitors.h"
#include "platform/screen.h"

#include "desktop_picture.h"

// X11 last: its macros (Status, None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const std::vector<uint8_t>& picture(int w, int h) {
  static std::map<std::pair<int, int>, std::vector<uint8_t>> cache;
  auto& p = cache[{w, h}];
  if (p.empty()) p = bench::desktopPicture(w, h);
  return p;
}

int heightFor(int w) { return w * 9 / 16; }

platform::PixelView viewOf(const std::vector<uint8_t>& px, int w, int h) {
  platform::PixelView v;
  v.data = px.data();
  v.width = w;
  v.height = h;
  v.stride = static_cast<size_t>(w) * 4;
  return v;
}

// A monitor that shows the picture: the pipeline without the OS capture.
class PictureScreen final : public platform::Screen {
 public:
  PictureScreen(int w, int h) : w_(w), h_(h), px_(picture(w, h)) {}
  void enumerate(std::vector<platform::MonitorItem>& into) override { into.push_back({{0, 0, w_, h_}, true}); }
  void primarySize(int32_t& w, int32_t& h) override {
    w = w_;
    h = h_;
  }
  Result<platform::PixelView> capture(const platform::Rect&) override { return viewOf(px_, w_, h_); }

 private:
  int w_, h_;
  const std::vector<uint8_t>& px_;
};

void BM_EncodeOnly(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = heightFor(w);
  PictureScreen screen(w, h);
  agent::Monitors monitors(&screen);
  agent::FramePipeline pipe(monitors, screen);
  const platform::PixelView v = viewOf(picture(w, h), w, h);
  size_t bytes = 0;
  for (auto _ : state) {
    Result<agent::Frame> f = pipe.encodePixels(v, 1, agent::kFrameProfiles[0].quality);
    bytes = f->jpeg.size();
    benchmark::DoNotOptimize(f->jpeg.data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeOnly)->Arg(1920)->Unit(benchmark::kMillisecond);

void BM_Hash(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = heightFor(w);
  const platform::PixelView v = viewOf(picture(w, h), w, h);
  for (auto _ : state) benchmark::DoNotOptimize(agent::frameHash(v));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(w) * h * 4);
}
BENCHMARK(BM_Hash)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);

// One changed frame at 1080p: monitor lookup, hash and encode.
void BM_FramePipeline(benchmark::State& state) {
  PictureScreen screen(1920, 1080);
  agent::Monitors monitors(&screen);
  agent::FramePipeline pipe(monitors, screen);
  for (auto _ : state) {
    Result<agent::Frame> f = pipe.captureScreen(0, agent::kFrameProfiles[0]);
    benchmark::DoNotOptimize(f->jpeg.data());
  }
}
BENCHMARK(BM_FramePipeline)->Unit(benchmark::kMillisecond);

// Scaling to 1920 × 1080 and encoding the result (arg: source width;
// second arg: scaling threads, 0 = the default).
void BM_ScaleEncode(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = heightFor(w);
  PictureScreen screen(w, h);
  agent::Monitors monitors(&screen);
  agent::FramePipeline pipe(monitors, screen, static_cast<int>(state.range(1)));
  const platform::PixelView v = viewOf(picture(w, h), w, h);
  for (auto _ : state) {
    const uint8_t* rgba = pipe.scale(v, 1920, 1080);
    Result<agent::Frame> f = pipe.encodeFrame(rgba, 1920, 1080, 1, agent::kFrameProfiles[0].quality);
    benchmark::DoNotOptimize(f->jpeg.data());
  }
}
BENCHMARK(BM_ScaleEncode)->Args({3840, 0})->Args({2560, 0})->Args({3840, 1})->Args({2560, 1})->Unit(benchmark::kMillisecond);

void BM_ScaleOnly(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = heightFor(w);
  const int outW = static_cast<int>(state.range(1)), outH = outW * h / w;
  PictureScreen screen(w, h);
  agent::Monitors monitors(&screen);
  agent::FramePipeline pipe(monitors, screen, static_cast<int>(state.range(2)));
  const platform::PixelView v = viewOf(picture(w, h), w, h);
  for (auto _ : state) benchmark::DoNotOptimize(pipe.scale(v, outW, outH));
}
BENCHMARK(BM_ScaleOnly)
    ->Args({3840, 1920, 1})
    ->Args({3840, 1920, 0})
    ->Args({2560, 1920, 1})
    ->Args({2560, 1920, 0})
    ->Args({1920, 1366, 1})
    ->Args({1920, 1366, 0})
    ->Unit(benchmark::kMillisecond);

// The X display with the picture put on its root window.
class PaintedDisplay {
 public:
  PaintedDisplay() {
    if (!std::getenv("DISPLAY")) return;
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    const int scr = DefaultScreen(dpy_);
    w_ = DisplayWidth(dpy_, scr);
    h_ = DisplayHeight(dpy_, scr);
    std::vector<uint8_t> px = bench::desktopPicture(w_, h_);
    XImage* img = XCreateImage(dpy_, DefaultVisual(dpy_, scr), static_cast<unsigned>(DefaultDepth(dpy_, scr)), ZPixmap, 0,
                               reinterpret_cast<char*>(px.data()), static_cast<unsigned>(w_), static_cast<unsigned>(h_), 32, 0);
    GC gc = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
    XPutImage(dpy_, DefaultRootWindow(dpy_), gc, img, 0, 0, 0, 0, static_cast<unsigned>(w_), static_cast<unsigned>(h_));
    XSync(dpy_, False);
    XFreeGC(dpy_, gc);
    img->data = nullptr;
    XDestroyImage(img);
  }
  ~PaintedDisplay() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

 private:
  Display* dpy_ = nullptr;
  int w_ = 0, h_ = 0;
};

// A tick on an unchanged screen: capture of the monitor and its hash, no
// encoding. arg 1: the X display; arg 0: the in-memory picture (hash only).
void BM_UnchangedTick(benchmark::State& state) {
  std::unique_ptr<platform::Screen> screen;
  std::unique_ptr<PaintedDisplay> display;
  if (state.range(0) == 1) {
    display = std::make_unique<PaintedDisplay>();
    if (!display->ok()) {
      state.SkipWithError("no X display");
      return;
    }
    screen = platform::makeScreen();
  } else {
    screen = std::make_unique<PictureScreen>(1920, 1080);
  }
  agent::Monitors monitors(screen.get());
  agent::FramePipeline pipe(monitors, *screen);
  Result<agent::Frame> first = pipe.captureScreen(0, agent::kFrameProfiles[0]);
  if (!first.ok()) {
    state.SkipWithError(first.error().message().c_str());
    return;
  }
  const uint64_t sum = first->hash;
  for (auto _ : state) {
    Result<agent::Frame> f = pipe.captureScreen(sum, agent::kFrameProfiles[0]);
    if (!f.ok() || !f->jpeg.empty()) {
      state.SkipWithError("the screen changed");
      return;
    }
  }
}
BENCHMARK(BM_UnchangedTick)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A changed frame from the X display, end to end (capture, hash, encode).
void BM_CaptureEncodeX11(benchmark::State& state) {
  PaintedDisplay display;
  if (!display.ok()) {
    state.SkipWithError("no X display");
    return;
  }
  std::unique_ptr<platform::Screen> screen = platform::makeScreen();
  agent::Monitors monitors(screen.get());
  agent::FramePipeline pipe(monitors, *screen);
  for (auto _ : state) {
    Result<agent::Frame> f = pipe.captureScreen(0, agent::kFrameProfiles[0]);
    if (!f.ok()) {
      state.SkipWithError(f.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(f->jpeg.data());
  }
}
BENCHMARK(BM_CaptureEncodeX11)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
