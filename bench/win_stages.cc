// The exe's frame path stage by stage, on the Windows build under Wine (or
// Windows): a realistic desktop picture is shown full screen, then each
// stage runs on its own and prints its median wall time and the CPU time
// of its thread and of the process per call. Stages: the full-screen BitBlt
// into a top-down 32-bit DIB section, the same in the Screen's bands of
// rows, probes of one row in N (one BitBlt a row), the Screen's own capture
// (full copy and idle probe tick), the change-detection hash, scaling to
// the lower quality levels, the JPEG encode, sealing and the send of a
// sealed frame over a loopback WebSocket (the agent's own transport, to a
// sink that acknowledges every frame).
//
//   win_stages.exe [ROUNDS] [live]
// ROUNDS defaults to 60; `live` measures what the screen shows instead of
// putting the picture up (e2e_frames.sh runs it on its animated desktop, so
// the capture and encode it reports are those of the exe's own frames).
//
// Not a test: it prints figures and exits 0 unless a stage fails.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "agent/screen/frame.h"
#include "agent/screen/monitors.h"
#include "platform/capture_schedule.h"
#include "platform/screen.h"
#include "platform/transport.h"
#include "secure/party.h"

#include "desktop_picture.h"

namespace {

using Clock = std::chrono::steady_clock;

int rounds = 60;
volatile int matched = 0;

double seconds(const FILETIME& f) {
  return static_cast<double>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
}
// This process's user + kernel time in seconds, all threads.
double cpuSeconds() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  return seconds(k) + seconds(u);
}
// The calling thread's alone.
double threadSeconds() {
  FILETIME c, e, k, u;
  GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
  return seconds(k) + seconds(u);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs `step` `rounds` times after two warm-up calls; prints the median wall
// time, and the calling thread's and the process's CPU time per call (totals
// over the rounds: the clocks are too coarse for one call).
bool stage(const char* name, const std::function<bool()>& step) {
  for (int i = 0; i < 2; ++i) {
    if (!step()) {
      std::printf("%-34s FAILED\n", name);
      return false;
    }
  }
  std::vector<double> wall;
  const double c0 = cpuSeconds();
  const double th0 = threadSeconds();
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    if (!step()) {
      std::printf("%-34s FAILED\n", name);
      return false;
    }
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double thread = (threadSeconds() - th0) * 1000 / rounds;
  const double cpu = (cpuSeconds() - c0) * 1000 / rounds;
  std::printf("%-34s wall %8.3f ms  thread %8.3f ms  cpu %8.3f ms\n", name, median(wall), thread, cpu);
  std::fflush(stdout);
  return true;
}

// A top-most window over the whole screen that paints the picture.
std::vector<uint8_t> shown;
int shownW = 0, shownH = 0;

LRESULT CALLBACK paintPicture(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = shownW;
  info.bmiHeader.biHeight = -shownH;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(shownW), static_cast<DWORD>(shownH), 0, 0, 0,
                    static_cast<UINT>(shownH), shown.data(), &info, DIB_RGB_COLORS);
  EndPaint(hwnd, &ps);
  return 0;
}

HWND showPicture(int w, int h) {
  shown = bench::desktopPicture(w, h);
  shownW = w;
  shownH = h;
  WNDCLASSW wc{};
  wc.lpfnWndProc = paintPicture;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"LumesdaleStagesPicture";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, w,
                              h, nullptr, nullptr, wc.hInstance, nullptr);
  UpdateWindow(hwnd);
  // Let the window reach the screen.
  for (int i = 0; i < 20; ++i) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(50);
  }
  return hwnd;
}

// A memory context with a w × h top-down 32-bit DIB section in it.
struct Section {
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  uint8_t* bits = nullptr;
  Section(int w, int h) {
    screen = GetDC(nullptr);
    memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* p = nullptr;
    bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint8_t*>(p);
    previous = SelectObject(memory, bitmap);
  }
  ~Section() {
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }
  bool ok() const { return bits != nullptr; }
};

// A loopback WebSocket server that reads binary messages and answers each
// with a short text one, on its own thread.
class AckSink {
 public:
  AckSink() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~AckSink() {
    io_.stop();
    boost::system::error_code ec;
    acceptor_.close(ec);
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/agent"; }

 private:
  void serve() {
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
    ws.read_message_max(64u << 20);
    ws.accept(ec);
    if (ec) return;
    boost::beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      ws.read(buffer, ec);
      if (ec) return;
      ws.text(true);
      ws.write(boost::asio::buffer(std::string("ack")), ec);
      if (ec) return;
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A monitor that shows a fixed picture: the pipeline's own steps on it.
class PictureScreen final : public platform::Screen {
 public:
  PictureScreen(const uint8_t* px, int w, int h) : px_(px), w_(w), h_(h) {}
  void enumerate(std::vector<platform::MonitorItem>& into) override { into.push_back({{0, 0, w_, h_}, true}); }
  void primarySize(int32_t& w, int32_t& h) override {
    w = w_;
    h = h_;
  }
  Result<platform::PixelView> capture(const platform::Rect&) override {
    return platform::PixelView{px_, w_, h_, static_cast<size_t>(w_) * 4};
  }

 private:
  const uint8_t* px_;
  int w_, h_;
};

secure::Keys handshakeKeys() {
  const std::string sid = secure::NewSid();
  secure::Party agent = secure::NewParty("123456789012", "12345678", sid);
  secure::Party viewer = secure::NewParty("123456789012", "12345678", sid);
  auto keys = agent.Finish(viewer.Y(), agent.Y(), viewer.Y());
  return std::move(keys).value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
  const bool live = argc > 2 && std::strcmp(argv[2], "live") == 0;
  SetProcessDPIAware();
  const int w = GetSystemMetrics(SM_CXSCREEN);
  const int h = GetSystemMetrics(SM_CYSCREEN);
  std::printf("screen %dx%d, %d rounds a stage\n", w, h, rounds);
  HWND window = live ? nullptr : showPicture(w, h);
  if (!live && !window) {
    std::printf("no window\n");
    return 1;
  }
  bool ok = true;

  // The copies themselves.
  Section full(w, h);
  Section rows(w, h);
  if (!full.ok() || !rows.ok()) {
    std::printf("CreateDIBSection failed\n");
    return 1;
  }
  ok &= stage("capture: BitBlt into DIB section", [&] {
    const bool done = BitBlt(full.memory, 0, 0, w, h, full.screen, 0, 0, 0x40CC0020) != 0;
    GdiFlush();
    return done;
  });
  const int band = std::max(16, (1 << 20) / (w * 4));  // the Screen's bands
  const std::string banded = "capture: the same in " + std::to_string(band) + "-row bands";
  ok &= stage(banded.c_str(), [&] {
    for (int y = 0; y < h; y += band) {
      if (!BitBlt(full.memory, 0, y, w, std::min(band, h - y), full.screen, 0, y, 0x40CC0020)) return false;
    }
    GdiFlush();
    return true;
  });
  for (int spacing : {16, 32, 45, 48}) {
    const int n = (h + spacing - 1) / spacing;
    int first = 0;
    const std::string name = "probe: 1 row in " + std::to_string(spacing) + " (" + std::to_string(n) + " BitBlts)";
    ok &= stage(name.c_str(), [&] {
      int k = 0;
      for (int y = first; y < h; y += spacing, ++k) {
        if (!BitBlt(rows.memory, 0, k, w, 1, rows.screen, 0, y, 0x40CC0020)) return false;
      }
      GdiFlush();
      bool same = true;
      for (int i = 0; i < k; ++i) {
        same &= std::memcmp(rows.bits + static_cast<size_t>(i) * w * 4,
                            full.bits + static_cast<size_t>(first + i * spacing) * w * 4, static_cast<size_t>(w) * 4) == 0;
      }
      first = (first + 1) % spacing;
      matched = matched + (same ? 1 : 0);  // a live screen may differ: counted, not required
      return true;
    });
  }
  {
    Section band(w, 16);
    ok &= stage("one BitBlt of 16 rows", [&] { return BitBlt(band.memory, 0, 0, w, 16, band.screen, 0, 0, 0x40CC0020) != 0; });
    ok &= stage("one BitBlt of 1 row", [&] { return BitBlt(band.memory, 0, 0, w, 1, band.screen, 0, 0, 0x40CC0020) != 0; });
  }

  // The Screen as the stream uses it: a full copy (input keeps it copying)
  // and the idle tick (probe, then the last capture again).
  std::unique_ptr<platform::Screen> screen = platform::makeScreen();
  const platform::Rect r{0, 0, w, h};
  ok &= stage("Screen::capture, full copy", [&] {
    screen->inputInjected();
    Result<platform::PixelView> v = screen->capture(r);
    return v.ok() && !v->unchanged;
  });
  Sleep(1100);  // past the watchful second after the input
  int idleFull = 0;
  ok &= stage("Screen::capture, idle tick", [&] {
    Result<platform::PixelView> v = screen->capture(r);
    if (v.ok() && !v->unchanged) ++idleFull;
    Sleep(66);  // the stream's tick: the periodic full copy falls as it would
    return v.ok();
  });
  std::printf("  (idle ticks that made a full copy: %d of %d; the wall time includes the 66 ms sleep)\n", idleFull,
              rounds + 2);

  // The pipeline's steps on the captured picture.
  platform::PixelView px{full.bits, w, h, static_cast<size_t>(w) * 4};
  PictureScreen picture(full.bits, w, h);
  agent::Monitors monitors(&picture);
  agent::FramePipeline pipe(monitors, picture);
  ok &= stage("hash", [&] { return pipe.hash(px) != 0; });
  for (size_t level = 1; level < agent::kFrameProfiles.size(); ++level) {
    int ow, oh;
    agent::frameSize(w, h, agent::kFrameProfiles[level], ow, oh);
    if (ow == w) continue;
    const std::string name = "scale to " + std::to_string(ow) + "x" + std::to_string(oh);
    ok &= stage(name.c_str(), [&] { return pipe.scale(px, ow, oh) != nullptr; });
    const std::string enc = "scale + encode at " + std::to_string(ow) + " q" +
                            std::to_string(agent::kFrameProfiles[level].quality);
    ok &= stage(enc.c_str(), [&] {
      Result<agent::Frame> f = pipe.encodeFrame(pipe.scale(px, ow, oh), ow, oh, 1, agent::kFrameProfiles[level].quality);
      return f.ok();
    });
  }
  std::string jpeg;
  const int quality = agent::kFrameProfiles[0].quality;
  ok &= stage("encode (JPEG 4:2:0)", [&] {
    Result<agent::Frame> f = pipe.encodePixels(px, 1, quality);
    if (!f.ok()) return false;
    jpeg.assign(f->jpeg);
    return true;
  });
  std::printf("  (JPEG of %zu bytes at q%d)\n", jpeg.size(), quality);
  ok &= stage("hash + encode (a changed frame)", [&] {
    Result<agent::Frame> f = pipe.captureScreen(0, agent::kFrameProfiles[0]);
    return f.ok() && !f->jpeg.empty();
  });

  secure::Keys keys = handshakeKeys();
  secure::Channel channel = keys.AgentChannel();
  std::string sealed;
  ok &= stage("seal", [&] {
    sealed = channel.Seal(2, jpeg);
    return !sealed.empty();
  });

  AckSink sink;
  std::unique_ptr<platform::Transport> transport = platform::makeTransport();
  Result<std::unique_ptr<platform::Connection>> conn = transport->dial(sink.url(), platform::DialOptions{}, nullptr);
  if (!conn.ok()) {
    std::printf("send: %s\n", conn.error().message().c_str());
    ok = false;
  } else {
    // The write alone, then the write and the sink's answer: how long a
    // frame holds the agent's writer, and how long until it has arrived.
    std::vector<double> writes;
    ok &= stage("send + ack (loopback WebSocket)", [&] {
      const auto t0 = Clock::now();
      if (!(*conn)->write(platform::Connection::Kind::kBinary, sealed).ok()) return false;
      writes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      Result<platform::Connection::Frame> ack = (*conn)->read(base::Clock::now() + std::chrono::seconds(10));
      return ack.ok();
    });
    std::printf("  (the write alone: %.3f ms median)\n", median(writes));
    (*conn)->close();
  }

  if (window) DestroyWindow(window);
  return ok ? 0 : 1;
}
