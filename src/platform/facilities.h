#pragma once

#include <memory>

#include "platform/adapters.h"
#include "platform/browser.h"
#include "platform/clipboard.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/firmware.h"
#include "platform/input.h"
#include "platform/machine_id.h"
#include "platform/notice.h"
#include "platform/prompt.h"
#include "platform/screen.h"
#include "platform/transport.h"
#include "platform/tray.h"

namespace platform {

// Everything of the operating system that the agent uses, built once at
// start and owned here for the whole run: the agent record holds the set
// and reads it freely from any thread. Tests build the same set from the
// fakes in tests/fakes. A null facility is one this build does not have,
// and each user of one says what it does without it.
struct Facilities {
  std::unique_ptr<Transport> transport;  // the relay's WebSocket client
  std::unique_ptr<Screen> screen;        // monitors and pixels; null: no frame stream
  std::unique_ptr<Input> input;          // injected mouse and keyboard input
  std::unique_ptr<Clipboard> clipboard;  // text clipboard of the desktop
  std::unique_ptr<Prompter> prompter;    // native approval question; null: the panel alone answers
  std::unique_ptr<Browser> browser;      // opens the panel for the local user
  std::unique_ptr<Tray> tray;            // icon next to the clock; null: no tray in this build
  std::unique_ptr<Notifier> notifier;    // plain notice boxes
  // What the machine fingerprint is read from.
  std::unique_ptr<Firmware> firmware;
  std::unique_ptr<Adapters> adapters;
  std::unique_ptr<MachineId> machineId;
  // The disk and the process environment (the identity file, received
  // files, browsing and downloads, the control token). Never null.
  std::unique_ptr<FileSystem> files;
  std::unique_ptr<Environment> env;
};

// The real facilities of this platform (facilities_win.cc,
// facilities_linux.cc), built once by the agent's run on its main thread.
Facilities makeFacilities();

}  // namespace platform
