#pragma once

#include <memory>
#include <string>

#include "base/error.h"

// Named objects of the user's session, shared by every process of the
// program that runs in it. Names begin with "Local\": on Windows they live
// in the session-local namespace of kernel objects; on Linux the rest of
// the name (letters, digits, ".", "_" and "-" only) is a file in the user's
// runtime folder ($XDG_RUNTIME_DIR, else /tmp/lumesdale-<uid>, mode 0700).
namespace platform {

// Creates the named process lock, once, without waiting. true: this
// process now holds it, and holds it until it ends (nothing releases it
// earlier). false: another holder exists, in this process or another. An
// error: the lock could not be created for another reason.
// Windows: a named mutex, its handle kept open. Linux: an exclusive flock
// on the file of that name (close-on-exec, so children never inherit it).
Result<bool> claimProcessLock(const std::string& name);

// Sets the named event when its owner has created it; false when there is
// no such event (nobody watches). Never blocks.
// Windows: OpenEventW (EVENT_MODIFY_STATE) and SetEvent. Linux: one byte
// written to the FIFO of that name, when a watcher has it open.
bool signalNamedEvent(const std::string& name);

// An auto-reset event created by this process: each wait consumes every
// signal that arrived since the last one.
class NamedEvent {
 public:
  enum class Wake { kSet, kCancelled, kFailed };
  virtual ~NamedEvent() = default;
  // Blocks, without a time limit, until the event is set or cancel is
  // called. One waiter at a time.
  virtual Wake wait() = 0;
  // Ends the current wait and every later one with kCancelled. Safe from
  // any thread.
  virtual void cancel() = 0;
};

// Creates the named event, initially not set. Fails when it cannot be
// created or when it already exists (its owner, in this process or
// another, is alive). The name is free again once the object is destroyed.
// Windows: CreateEventW, auto-reset. Linux: a FIFO held open and locked.
Result<std::unique_ptr<NamedEvent>> createNamedEvent(const std::string& name);

}  // namespace platform
