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
  os.tray = makeTray();  // null where the build has no tray icon
  os.notifier = makeNotifier();
  os.firmware = makeFirmware();
  os.adapters = makeAdapters();
  os.machineId = makeMachineId();
  os.files = makeFileSystem();
  os.env = makeEnvironment();
  return os;
}

}  // namespace platform
