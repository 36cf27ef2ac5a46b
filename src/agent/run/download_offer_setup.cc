#include "agent/run/download_offer_setup.h"

#include "agent/build_settings.h"
#include "platform/process.h"
#include "platform/question.h"

namespace agent {

update::OfferSetup downloadOfferSetup(std::shared_ptr<platform::HttpsClient> client) {
  update::OfferSetup setup;
  setup.site = build::downloadSite;
  setup.publicKey = build::updateKey;
  setup.get = [client = std::move(client)](const std::string& url, base::Duration limit,
                                           size_t maxBody) -> Result<update::Fetched> {
    platform::HttpsOptions options;
    options.limit = limit;
    options.maxBody = maxBody;
    Result<platform::HttpsResponse> answer = client->get(url, options);
    if (!answer.ok()) return answer.error();
    return update::Fetched{answer->status, std::move(answer->body)};
  };
  setup.ask = platform::askYesNo;
  setup.openUrl = platform::openInDefaultBrowser;
  return setup;
}

}  // namespace agent
