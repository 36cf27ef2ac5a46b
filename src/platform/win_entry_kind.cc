#include "platform/win_entry_kind.h"

namespace platform {
namespace {

// Values of winnt.h, repeated here so that the Linux build compiles the
// rule too.
constexpr uint32_t kAttributeDirectory = 0x10;      // FILE_ATTRIBUTE_DIRECTORY
constexpr uint32_t kAttributeDevice = 0x40;         // FILE_ATTRIBUTE_DEVICE
constexpr uint32_t kAttributeReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
// The tag bit that IsReparseTagNameSurrogate tests: the entry is another
// name for something elsewhere.
constexpr uint32_t kTagNameSurrogate = 0x20000000;

// Tags that are not name surrogates but still no plain file: a Unix socket
// (IO_REPARSE_TAG_AF_UNIX) and the special files of the Linux subsystem
// (IO_REPARSE_TAG_LX_FIFO, _LX_CHR, _LX_BLK).
bool isSocketOrDevice(uint32_t tag) {
  return tag == 0x80000023 || tag == 0x80000024 || tag == 0x80000025 || tag == 0x80000026;
}

}  // namespace

FolderEntry::Kind winEntryKind(uint32_t attributes, uint32_t reparseTag) {
  if (attributes & kAttributeDevice) return FolderEntry::Kind::kOther;
  // The tag means something only on a reparse point.
  if (attributes & kAttributeReparsePoint) {
    if (reparseTag & kTagNameSurrogate) return FolderEntry::Kind::kOther;
    if (isSocketOrDevice(reparseTag)) return FolderEntry::Kind::kOther;
  }
  return (attributes & kAttributeDirectory) ? FolderEntry::Kind::kFolder : FolderEntry::Kind::kFile;
}

}  // namespace platform
