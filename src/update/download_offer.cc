#include "update/download_offer.h"

#include <optional>

#include "base/log.h"
#include "base/utf8.h"
#include "update/manifest.h"
#include "update/version.h"

namespace update {
namespace {

constexpr char kCaption[] = "Lumesdale";

// Drops all trailing slashes, so a site written with or without them gives the same address. The
// view still points into the caller's string.
std::string_view origin(std::string_view site) {
  while (!site.empty() && site.back() == '/') site.remove_suffix(1);
  return site;
}

std::string downloadPath(std::string_view site, std::string_view product, std::string_view extension) {
  std::string address(origin(site));
  address.append("/download/").append(product).append(extension);
  return address;
}

bool switchedOn(const OfferSetup& setup) {
  const std::string_view site = origin(setup.site);
  return site.starts_with("https://") && site.size() > 8 && !base::trimSpace(setup.publicKey).empty();
}

// The release the site offers, when it is one to offer.
std::optional<Manifest> offeredRelease(std::string_view product, std::string_view runningVersion,
                                       const OfferSetup& setup) {
  Result<Fetched> answer = setup.get(ManifestAddress(setup.site, product), kOfferLimit, kOfferManifestMax);
  if (!answer.ok() || answer->status != 200) return std::nullopt;
  // The first value of the body; a longer body was cut at the bound, so a
  // manifest that does not fit in it does not decode.
  Result<Manifest> m = ReadManifest(answer->body, /*allowTrailing=*/true);
  if (!m.ok()) return std::nullopt;
  if (!m->Verify(setup.publicKey)) return std::nullopt;
  if (!Newer(m->Version, runningVersion)) return std::nullopt;
  if (m->Url != ExecutableAddress(setup.site, product)) return std::nullopt;
  return std::move(m.value());
}

}  // namespace

std::string ManifestAddress(std::string_view site, std::string_view product) {
  return downloadPath(site, product, ".json");
}

std::string ExecutableAddress(std::string_view site, std::string_view product) {
  return downloadPath(site, product, ".exe");
}

bool OfferDownload(std::string_view product, std::string_view runningVersion, const OfferSetup& setup) {
  // Without a site or a key there is nothing to ask, and nothing is sent.
  if (!switchedOn(setup)) return false;
  std::optional<Manifest> release = offeredRelease(product, runningVersion, setup);
  if (!release) return false;
  const std::string question = "A versão " + release->Version +
                               " está disponível. Deseja abrir o download oficial agora? Escolha Não para continuar "
                               "nesta versão.";
  if (!setup.ask(kCaption, question)) return false;
  Status opened = setup.openUrl(release->Url);
  if (!opened.ok()) {
    base::logf("download oficial: %s", opened.error().message().c_str());
    return false;
  }
  return true;
}

}  // namespace update
