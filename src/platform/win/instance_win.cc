#include "platform/instance.h"

#include <windows.h>

#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/win/handle_win.h"

namespace platform {
namespace {

// The panel event and a private cancel event, waited on together.
class NamedEventWin final : public NamedEvent {
 public:
  NamedEventWin(Handle event, Handle cancel) : event_(std::move(event)), cancel_(std::move(cancel)) {}

  Wake wait() override {
    // The cancel event comes first so that a cancelled wait never reports
    // a set that arrived at the same moment.
    HANDLE handles[2] = {cancel_.get(), event_.get()};
    DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0) return Wake::kCancelled;
    if (r == WAIT_OBJECT_0 + 1) return Wake::kSet;
    return Wake::kFailed;
  }

  void cancel() override { SetEvent(cancel_.get()); }

 private:
  Handle event_;
  Handle cancel_;  // manual-reset: stays set once cancelled
};

}  // namespace

Result<bool> claimProcessLock(const std::string& name) {
  Handle mutex(CreateMutexW(nullptr, FALSE, base::widen(name).c_str()));
  DWORD err = GetLastError();
  if (mutex && err == ERROR_ALREADY_EXISTS) return false;
  if (!mutex) {
    if (err == ERROR_ALREADY_EXISTS) return false;
    base::logf("CreateMutexW: erro %lu", err);
    return Error("criar mutex da instância falhou");
  }
  // Kept open, never closed: the mutex lives exactly as long as this process.
  mutex.release();
  return true;
}

bool signalNamedEvent(const std::string& name) {
  Handle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, base::widen(name).c_str()));
  if (!event) return false;
  return SetEvent(event.get()) != FALSE;
}

Result<std::unique_ptr<NamedEvent>> createNamedEvent(const std::string& name) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, base::widen(name).c_str()));
  DWORD err = GetLastError();
  if (!event) {
    base::logf("CreateEventW: erro %lu", err);
    return Error("criar evento falhou");
  }
  if (err == ERROR_ALREADY_EXISTS) return Error("evento já existe");
  Handle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cancel) {
    base::logf("CreateEventW: erro %lu", GetLastError());
    return Error("criar evento falhou");
  }
  return std::unique_ptr<NamedEvent>(std::make_unique<NamedEventWin>(std::move(event), std::move(cancel)));
}

}  // namespace platform
