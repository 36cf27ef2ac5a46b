#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "fakes/fake_adapters.h"
#include "fakes/fake_browser.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_firmware.h"
#include "fakes/fake_input.h"
#include "fakes/fake_notices.h"
#include "fakes/fake_prompt.h"
#include "fakes/fake_screen.h"
#include "fakes/fake_transport.h"
#include "fakes/fake_tray.h"
#include "platform/facilities.h"

namespace fakes {

// The facilities a test may hand an agent besides the disk and the
// environment, which always go.
enum class Facility {
  kTransport,
  kScreen,
  kInput,
  kClipboard,
  kPrompter,
  kBrowser,
  kTray,
  kNotifier,
  kFirmware,
  kAdapters,
  kMachineId,
};

// One fake of every facility, each reachable by its type for the test to
// script and inspect, and the set an agent is handed. A fake lives where
// it went: in the agent when handed over, here otherwise; either way the
// references stay good while both live.
class FakeFacilities {
 private:
  platform::Facilities spare_;  // the fakes not handed over (first: the references below point into it)

 public:
  FakeFacilities()
      : transport(make<FakeTransport>(spare_.transport)),
        screen(make<FakeScreen>(spare_.screen)),
        input(make<FakeInput>(spare_.input)),
        clipboard(make<FakeClipboard>(spare_.clipboard)),
        prompter(make<FakePrompter>(spare_.prompter)),
        browser(make<FakeBrowser>(spare_.browser)),
        tray(make<FakeTray>(spare_.tray)),
        notifier(make<FakeNotifier>(spare_.notifier)),
        firmware(make<FakeFirmware>(spare_.firmware)),
        adapters(make<FakeAdapters>(spare_.adapters)),
        machineId(make<FakeMachineId>(spare_.machineId)),
        files(make<FakeFileSystem>(spare_.files)),
        env(make<FakeEnvironment>(spare_.env)) {}
  FakeFacilities(const FakeFacilities&) = delete;
  FakeFacilities& operator=(const FakeFacilities&) = delete;

  FakeTransport& transport;
  FakeScreen& screen;
  FakeInput& input;
  FakeClipboard& clipboard;
  FakePrompter& prompter;
  FakeBrowser& browser;
  FakeTray& tray;
  FakeNotifier& notifier;
  FakeFirmware& firmware;
  FakeAdapters& adapters;
  FakeMachineId& machineId;
  FakeFileSystem& files;    // in memory: no test agent touches the real disk
  FakeEnvironment& env;     // nor the process environment

  // The set for one agent: the fakes named, the file system and the
  // environment. Each fake goes once; call it once per object. A facility
  // left out is null, as in a build without it.
  platform::Facilities take(const std::vector<Facility>& handed = {}) {
    platform::Facilities os;
    for (Facility f : handed) {
      switch (f) {
        case Facility::kTransport: os.transport = std::move(spare_.transport); break;
        case Facility::kScreen: os.screen = std::move(spare_.screen); break;
        case Facility::kInput: os.input = std::move(spare_.input); break;
        case Facility::kClipboard: os.clipboard = std::move(spare_.clipboard); break;
        case Facility::kPrompter: os.prompter = std::move(spare_.prompter); break;
        case Facility::kBrowser: os.browser = std::move(spare_.browser); break;
        case Facility::kTray: os.tray = std::move(spare_.tray); break;
        case Facility::kNotifier: os.notifier = std::move(spare_.notifier); break;
        case Facility::kFirmware: os.firmware = std::move(spare_.firmware); break;
        case Facility::kAdapters: os.adapters = std::move(spare_.adapters); break;
        case Facility::kMachineId: os.machineId = std::move(spare_.machineId); break;
      }
    }
    os.files = std::move(spare_.files);
    os.env = std::move(spare_.env);
    return os;
  }

 private:
  template <class Fake, class Interface>
  static Fake& make(std::unique_ptr<Interface>& slot) {
    auto fake = std::make_unique<Fake>();
    Fake& ref = *fake;
    slot = std::move(fake);
    return ref;
  }
};

}  // namespace fakes
