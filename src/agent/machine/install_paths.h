#pragma once

#include <string>

// The folders of an installed copy and the tests that tell which copy is
// running. The paths read the environment at every call. They are Windows
// paths; the Linux build has no installed copy, so there runningInstalled,
// isInstalled and showPanelOnce are always false.
namespace agent {

// "Morvath Remote" in %ProgramFiles% (C:\Program Files when unset).
std::string installDir();
// "Morvath Remote.exe" in installDir.
std::string installedExe();
// "Morvath Remote" in %ProgramData% (C:\ProgramData when unset): the
// installed identity and the "mostrar-painel" marker.
std::string machineDataDir();
// "atualizacao" in installDir: state and downloads of the update cycle.
std::string updateDir();
// installedExe with ".novo" (being copied in), ".old" (replaced by an
// update) and ".falhou" (taken out by a rollback).
std::string installedExeNew();
std::string installedExeOld();
std::string installedExeFailed();
// The marker file that makes the next session helper open the panel once.
std::string showPanelMarker();

// True when this process runs installedExe (base::sameWindowsPath); false
// when its own path is unknown.
bool runningInstalled();
// True when installedExe exists and this process is not it.
bool isInstalled();
// True when the marker existed and has now been deleted: the panel opens
// exactly once after an installation.
bool showPanelOnce();

// Deletes the file at `path`; true only when it existed and is now gone.
bool consumeMarker(const std::string& path);

}  // namespace agent
