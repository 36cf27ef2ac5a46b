#include "platform/facilities.h"

namespace platform {

Facilities makeFacilities() {
  Facilities os;
  os.transport = makeTransport();
  os.screen = makeScreen();
  os.input = makeInput();
  os.clipboard = makeClipboard();
  os.prompter = makePrompter();
  os.browser = makeBrowser();
  os.tray = nullptr;  // this build has no tray icon: the run waits for its quit signal alone
  os.notifier = makeNotifier();
  os.firmware = makeFirmware();
  os.adapters = makeAdapters();
  os.machineId = makeMachineId();
  os.files = makeFileSystem();
  os.env = makeEnvironment();
  return os;
}

}  // namespace platform
