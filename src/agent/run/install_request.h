#pragma once

#include "base/error.h"

namespace agent {

// Runs the installer with administrator rights and waits until it ends;
// the error carries a text for the user when that was refused or did not
// succeed. Called by the panel's install route on a standalone copy.
Status requestInstall();

}  // namespace agent
