#pragma once

#include <cstdint>

#include "platform/file_transfer.h"

namespace platform {

// What a Windows folder listing makes of one entry, from the two words the
// enumeration itself returns: the attributes (dwFileAttributes of
// WIN32_FIND_DATAW) and, for a reparse point, its tag (dwReserved0). The
// entry is never opened: opening a cloud placeholder would download it.
//
// Reparse points that stand for another name (symbolic links, junctions,
// mount points) are kOther; every other reparse point (cloud-sync
// placeholders, deduplicated and compressed files, storage tiers) is the
// plain file or folder it looks like, except the few tags that mark a
// socket or a device. Portable, so both builds check the table.
FolderEntry::Kind winEntryKind(uint32_t attributes, uint32_t reparseTag);

}  // namespace platform
