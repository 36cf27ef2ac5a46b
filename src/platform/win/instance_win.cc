#include "platform/instance.h"

#include <windows.h>

#include "base/log.h"
#include "base/utf8.h"

namespace platform {
namespace {

// The panel event and a private cancel event, waited on together.
class NamedEventWin final : public NamedEvent {
 public:
  NamedEventWin(HANDLE event, HANDLE cancel) : event_(event), cancel_(cancel) {}
  ~NamedEventWin() override {
    CloseHandle(cancel_);
    CloseHandle(event_);
  }
  NamedEventWin(const NamedEventWin&) = delete;
  NamedEventWin& operator=(const NamedEventWin&) = delete;

  Wake wait() override {
    // The cancel event comes first so that a cancelled wait never reports
    // a set that arrived at the same moment.
    HANDLE handles[2] = {cancel_, event_};
    DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) return Wake::kCancelled;
    if (r == WAIT_OBJECT_0 + 1) return Wake::kSet;
    return Wake::kFailed;
  }

  void cancel() override { SetEvent(cancel_); }

 private:
  HANDLE event_;
  HANDLE cancel_;  // manual-reset: stays set once cancelled
};

}  // namespace

Result<bool> claimProcessLock(const std::string& name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, base::widen(name).c_str());
  DWORD err = GetLastError();
  if (mutex != nullptr && err == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  if (mutex == nullptr) {
    if (err == ERROR_ALREADY_EXISTS) return false;
    base::logf("CreateMutexW: erro %lu", err);
    return Error("criar mutex da instância falhou");
  }
  // Kept open, never closed: the mutex lives exactly as long as this process.
  return true;
}

bool signalNamedEvent(const std::string& name) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, base::widen(name).c_str());
  if (event == nullptr) return false;
  BOOL set = SetEvent(event);
  CloseHandle(event);
  return set != FALSE;
}

Result<std::unique_ptr<NamedEvent>> createNamedEvent(const std::string& name) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, base::widen(name).c_str());
  DWORD err = GetLastError();
  if (event == nullptr) {
    base::logf("CreateEventW: erro %lu", err);
    return Error("criar evento falhou");
  }
  if (err == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    return Error("evento já existe");
  }
  HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (cancel == nullptr) {
    base::logf("CreateEventW: erro %lu", GetLastError());
    CloseHandle(event);
    return Error("criar evento falhou");
  }
  return std::unique_ptr<NamedEvent>(std::make_unique<NamedEventWin>(event, cancel));
}

}  // namespace platform
