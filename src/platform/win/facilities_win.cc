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
  os.tray = makeTray();
  os.notifier = makeNotifier();
  os.firmware = makeFirmware();
  os.adapters = makeAdapters();
  os.machineId = makeMachineId();
  os.files = makeFileSystem();
  os.env = makeEnvironment();
  return os;
}

}  // namespace platform
