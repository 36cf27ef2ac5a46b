#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/sync.h"

// The offer a standalone copy makes at start when the maker's site has a
// newer signed release: a yes/no question, then the download page in the
// browser.
namespace update {

// How long the manifest may take, connection to last byte, and how much of
// it is read.
inline constexpr base::Duration kOfferLimit = std::chrono::seconds(2);
inline constexpr size_t kOfferManifestMax = 16384;

// What a GET brought back: the HTTP status and the first bytes of the body.
struct Fetched {
  int status = 0;
  std::string body;
};

// What the offer works with; the agent's run fills it with the built-in
// settings and the system's HTTPS client, question box and browser start.
struct OfferSetup {
  // The maker's download site as an origin, "https://example.org" (a
  // trailing "/" is ignored). Empty, or not https://, switches the offer off.
  std::string site;
  // The update-signing public key, standard Base64. Empty switches the
  // offer off.
  std::string publicKey;
  // GETs the address within `limit`, connection to last byte, reading at
  // most `maxBody` bytes of the body and leaving the rest unread.
  std::function<Result<Fetched>(const std::string& url, base::Duration limit, size_t maxBody)> get;
  // Asks the user; true only for Yes.
  std::function<bool(const std::string& caption, const std::string& text)> ask;
  // Opens the address in the user's default browser without waiting.
  std::function<Status(const std::string& url)> openUrl;
};

// The manifest's and the executable's addresses on a site for a product:
// <site>/download/<product>.json and <site>/download/<product>.exe.
std::string ManifestAddress(std::string_view site, std::string_view product);
std::string ExecutableAddress(std::string_view site, std::string_view product);

// Fetches the product's manifest from the site (within kOfferLimit, status
// 200, one JSON value from the first kOfferManifestMax bytes) and, when its
// signature verifies, its version is Newer than `runningVersion` and its
// address is exactly the site's executable address, asks whether to open
// the official download. True when the user said Yes and the browser
// started; the caller then ends the program. Every failure on the way
// (switched off, unreachable, slow, wrong status, malformed, unsigned, not
// newer, elsewhere) is an ordinary false, reported to nobody. Blocks while
// the question is open; call it on the main thread before anything else of
// the agent starts.
bool OfferDownload(std::string_view product, std::string_view runningVersion, const OfferSetup& setup);

}  // namespace update
