#include "platform/win_entry_kind.h"

#include <gtest/gtest.h>

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {
namespace {

// Attribute and tag values of winnt.h; the Windows build checks them
// against the system's own names below.
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kArchive = 0x20;
constexpr uint32_t kDevice = 0x40;
constexpr uint32_t kReparse = 0x400;
constexpr uint32_t kOffline = 0x1000;
constexpr uint32_t kPinned = 0x80000;
constexpr uint32_t kRecallOnOpen = 0x40000;
constexpr uint32_t kRecallOnDataAccess = 0x400000;

constexpr uint32_t kMountPoint = 0xA0000003;  // also junctions
constexpr uint32_t kSymlink = 0xA000000C;
constexpr uint32_t kGlobalReparse = 0xA0000019;
constexpr uint32_t kLxSymlink = 0xA000001D;
constexpr uint32_t kHsm = 0xC0000004;
constexpr uint32_t kSis = 0x80000007;
constexpr uint32_t kDfsr = 0x80000012;
constexpr uint32_t kDedup = 0x80000013;
constexpr uint32_t kWof = 0x80000017;
constexpr uint32_t kCloud = 0x9000001A;
constexpr uint32_t kCloud3 = 0x9000301A;
constexpr uint32_t kCloudF = 0x9000F01A;
constexpr uint32_t kAppExecLink = 0x8000001B;
constexpr uint32_t kProjFs = 0x9000001C;
constexpr uint32_t kStorageSync = 0x8000001E;
constexpr uint32_t kOneDrive = 0x80000021;
constexpr uint32_t kAfUnix = 0x80000023;
constexpr uint32_t kLxFifo = 0x80000024;
constexpr uint32_t kLxChr = 0x80000025;
constexpr uint32_t kLxBlk = 0x80000026;

#ifdef _WIN32
static_assert(kDirectory == FILE_ATTRIBUTE_DIRECTORY && kDevice == FILE_ATTRIBUTE_DEVICE &&
              kReparse == FILE_ATTRIBUTE_REPARSE_POINT && kOffline == FILE_ATTRIBUTE_OFFLINE);
static_assert(kMountPoint == IO_REPARSE_TAG_MOUNT_POINT && kSymlink == IO_REPARSE_TAG_SYMLINK &&
              kCloud == IO_REPARSE_TAG_CLOUD && kCloudF == IO_REPARSE_TAG_CLOUD_F && kDedup == IO_REPARSE_TAG_DEDUP &&
              kWof == IO_REPARSE_TAG_WOF && kOneDrive == IO_REPARSE_TAG_ONEDRIVE && kAfUnix == IO_REPARSE_TAG_AF_UNIX);
static_assert(IsReparseTagNameSurrogate(kSymlink) && IsReparseTagNameSurrogate(kMountPoint) &&
              !IsReparseTagNameSurrogate(kCloud) && !IsReparseTagNameSurrogate(kDedup));
#endif

TEST(WinEntryKind, SkipsOnlyOtherNamesSocketsAndDevices) {
  using K = FolderEntry::Kind;
  struct Case {
    int line;
    uint32_t attributes;
    uint32_t tag;
    K kind;
  };
  const Case cases[] = {
      {__LINE__, kArchive, 0, K::kFile},
      {__LINE__, 0, 0, K::kFile},
      {__LINE__, kDirectory, 0, K::kFolder},
      // The tag field is left over from elsewhere unless the entry is a
      // reparse point.
      {__LINE__, kArchive, kSymlink, K::kFile},
      {__LINE__, kDirectory, kMountPoint, K::kFolder},
      {__LINE__, kDevice, 0, K::kOther},
      // Another name for something elsewhere: never followed.
      {__LINE__, kReparse, kSymlink, K::kOther},
      {__LINE__, kReparse | kDirectory, kSymlink, K::kOther},
      {__LINE__, kReparse | kDirectory, kMountPoint, K::kOther},
      {__LINE__, kReparse | kDirectory, kGlobalReparse, K::kOther},
      {__LINE__, kReparse, kLxSymlink, K::kOther},
      // Files and folders that a sync client keeps in the cloud, with the
      // attributes such placeholders carry.
      {__LINE__, kReparse | kArchive, kCloud, K::kFile},
      {__LINE__, kReparse | kArchive | kOffline | kRecallOnDataAccess, kCloud3, K::kFile},
      {__LINE__, kReparse | kPinned, kCloudF, K::kFile},
      {__LINE__, kReparse | kDirectory | kRecallOnOpen, kCloud, K::kFolder},
      {__LINE__, kReparse | kDirectory, kCloudF, K::kFolder},
      {__LINE__, kReparse, kOneDrive, K::kFile},
      {__LINE__, kReparse | kDirectory, kStorageSync, K::kFolder},
      {__LINE__, kReparse, kStorageSync, K::kFile},
      {__LINE__, kReparse | kDirectory, kProjFs, K::kFolder},
      // Storage features under a plain file.
      {__LINE__, kReparse | kArchive, kDedup, K::kFile},
      {__LINE__, kReparse, kWof, K::kFile},
      {__LINE__, kReparse, kSis, K::kFile},
      {__LINE__, kReparse | kOffline, kHsm, K::kFile},
      {__LINE__, kReparse | kDirectory, kDfsr, K::kFolder},
      {__LINE__, kReparse, kAppExecLink, K::kFile},
      // An unknown tag of some filter: the file it looks like.
      {__LINE__, kReparse, 0x00001234, K::kFile},
      // Sockets and device files in a reparse point's clothing.
      {__LINE__, kReparse, kAfUnix, K::kOther},
      {__LINE__, kReparse, kLxFifo, K::kOther},
      {__LINE__, kReparse, kLxChr, K::kOther},
      {__LINE__, kReparse, kLxBlk, K::kOther},
      {__LINE__, kReparse | kDevice, kCloud, K::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(winEntryKind(c.attributes, c.tag), c.kind);
  }
}

}  // namespace
}  // namespace platform
