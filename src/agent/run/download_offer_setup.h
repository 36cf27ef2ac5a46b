#pragma once

#include <memory>

#include "platform/https.h"
#include "update/download_offer.h"

namespace agent {

// The download offer as this program makes it: the site and key built into
// it, `client` (the system's by default) for the manifest, the system's
// question box and the user's default browser.
update::OfferSetup downloadOfferSetup(std::shared_ptr<platform::HttpsClient> client = platform::makeHttpsClient());

}  // namespace agent
