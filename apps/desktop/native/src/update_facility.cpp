/*
 * Finds, fetches, verifies and installs program updates. A check downloads the JSON manifest,
 * compares its version with the running one and picks the package for this platform. Installing
 * downloads that package into memory, verifies its Ed25519 signature against the key built into
 * the program, and only then hands the bytes to the install layout. Both downloads share one
 * libcurl routine, whose callbacks enforce the size limit and report progress. Failures come back
 * as message texts.
 */
#include "kovra_desktop/update_facility.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <memory>
#include <vector>

#include "git_domain/url_policy.hpp"
#include "kovra_desktop/app_context.hpp"
#include "kovra_desktop/build_config.hpp"
#include "kovra_desktop/install_layout.hpp"

namespace kovra_desktop_lib {

UpdateConfig UpdateConfig::from_build() {
  UpdateConfig config;
  config.manifest_url = build_config::update_manifest_url;
  config.public_key = build_config::update_public_key;
  config.current_version = std::string(kAppVersion);
#if defined(__x86_64__)
  // This is the key that check looks up under "platforms" in the manifest, so the two spellings
  // must agree.
  config.platform = "linux-x86_64";
#elif defined(__aarch64__)
  config.platform = "linux-aarch64";
#else
  config.platform = "linux-unknown";
#endif
  std::error_code ec;
  // The error code overload does not throw; if the link cannot be read the path stays empty. The
  // path is used by install to locate the installation.
  config.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return config;
}

namespace facility {

namespace {

// Bodies are collected in memory, so these limits also bound what one download can occupy: 1 MiB
// for the manifest, 512 MiB for a package.
constexpr std::uint64_t kManifestLimit = 1024 * 1024;
constexpr std::uint64_t kPackageLimit = 512ULL * 1024 * 1024;

// Strict decoding: apart from trailing spaces and line ends, one foreign character fails the whole
// text. "TWE=" carries 18 bits, which yield the two bytes "Ma", and the 2 bits left over are
// dropped. Empty input decodes to an empty string, not to a failure.
std::optional<std::string> base64_decode(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      // Padding may stand only in the last two positions. The check further down refuses a letter
      // after it, as in "TQ=A".
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;
    const auto value = alphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    // Old bits may shift out of the top: at most 12 low bits are still needed, and the mask below
    // picks the byte from them.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// The lines are views into the given text, so the decoded string must outlive them. A final
// newline adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  using CtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  // A key of the wrong length gives a null pointer here and so a plain false.
  KeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(key.data()), key.size()),
              EVP_PKEY_free);
  if (!pkey) return false;
  CtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Ed25519 has no separate digest and no streaming form in this interface, which is why the whole
  // message is passed at once. Anything but 1, errors included, counts as not verified.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_blake2b512(),
                 nullptr) != 1) {
    return std::nullopt;
  }
  // The buffer starts at the largest digest size and is cut to the 64 bytes BLAKE2b-512 writes.
  digest.resize(size);
  return digest;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string status_text(long status) {
  const std::string_view reason = reason_phrase(status);
  // 404 becomes "404 Not Found"; a status without a known phrase, such as 418, stays a bare
  // number.
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

struct HttpResult {
  long status = 0;
  std::string body;
};

// State shared by the two curl callbacks and http_get. It lives on http_get's stack, which works
// because the transfer runs to its end inside that call.
struct Transfer {
  std::string body;
  // Announced length, for progress reports only. The limit is checked against the bytes that
  // really arrive.
  std::optional<std::uint64_t> total;
  std::uint64_t limit = 0;
  bool too_large = false;
  // 0 means not asked yet; on_body fills it at the first chunk.
  long status = 0;
  CURL* curl = nullptr;
  const ChunkCallback* on_chunk = nullptr;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  const auto colon = line.find(':');
  // The status line and the blank line that ends the headers have no colon. They must still be
  // reported as consumed, or curl would abort the transfer.
  if (colon == std::string_view::npos) return size * count;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "content-length") {
    // The padding and line end have to go first, because parse_content_length refuses whitespace.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    transfer->total = parse_content_length(value);
  }
  return size * count;
}

// Returning less than the chunk length makes curl stop with a write error. http_get tells the
// reasons apart by too_large and by the status.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer->status == 0) curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &transfer->status);
  // A failed request's body is not the package; stop at once.
  if (transfer->status < 200 || transfer->status > 299) return 0;
  // Checked before the append, so the body never grows past the limit; a body of exactly the limit
  // is accepted.
  if (transfer->body.size() + length > transfer->limit) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, length);
  // The callback gets the size of this chunk, not the running sum, and no total when the length is
  // unknown.
  if (transfer->on_chunk != nullptr && *transfer->on_chunk) (*transfer->on_chunk)(length, transfer->total);
  return length;
}

// GET over https (or plain http to loopback where the configuration allows
// it), following redirects on the same terms.
std::expected<HttpResult, std::string> http_get(const UpdateConfig& config, const std::string& url,
                                                std::uint64_t limit, const ChunkCallback* on_chunk) {
  if (auto origin = git_domain::url_policy::validate_base_url(url, config.allow_http_loopback); !origin) {
    return std::unexpected("the update address " + url + " is refused: " + origin.error().what_happened());
  }
  // A function-local static runs the global initialisation once, even when several threads arrive
  // together, and remembers a failure for later calls.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return std::unexpected("the HTTP client could not be initialised");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("the HTTP client could not be initialised");
  Transfer transfer;
  transfer.limit = limit;
  transfer.curl = curl.get();
  transfer.on_chunk = on_chunk;
  const char* protocols = config.allow_http_loopback ? "http,https" : "https";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, protocols);
  // A redirect is followed only to https, even when the first address may be plain http on
  // loopback.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its timeouts, which is needed in a program with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  // There is no limit on the total time, so a large package may take long on a slow line; a
  // transfer below 1 byte per second for 60 seconds is given up.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  // The temporary string may die after this statement because libcurl copies string options.
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, ("kovra-updater/" + config.current_version).c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  if (config.cancelled) {
    // Curl calls the progress function only when NOPROGRESS is switched off.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &config.cancelled);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION,
                     +[](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                       return (*static_cast<const std::function<bool()>*>(data))() ? 1 : 0;
                     });
  }
  const CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Tested first, since curl itself would report just a write error for a body over the limit.
  if (transfer.too_large) return std::unexpected("the download from " + url + " is larger than allowed");
  // A curl error with a 2xx status means a broken transfer. With another status the error is
  // usually on_body's own stop, so the status is returned and the caller reports that instead.
  if (code != CURLE_OK && (status >= 200 && status <= 299)) {
    return std::unexpected(std::string("the request to ") + url + " failed: " + curl_easy_strerror(code));
  }
  // No status at all means that no HTTP response arrived, for example after a failed name lookup.
  if (status == 0) return std::unexpected(std::string("the request to ") + url + " failed: " + curl_easy_strerror(code));
  return HttpResult{status, std::move(transfer.body)};
}

struct SemVer {
  std::array<std::uint64_t, 3> core{};
  std::vector<std::string> pre;
};

std::optional<std::uint64_t> plain_number(std::string_view text) {
  // Leading zeros are refused but "0" itself passes. Signs, trailing text and values beyond 64
  // bits fail in the parse below.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "v1.4.0-beta.2+7" becomes the core 1, 4, 0 and the pre-release parts "beta" and "2". Build
// metadata is cut off first, so a dash inside it is not taken for a pre-release.
std::optional<SemVer> parse_full_semver(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  SemVer version;
  std::string_view core = text;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    while (true) {
      const auto dot = pre.find('.');
      version.pre.emplace_back(pre.substr(0, dot));
      if (version.pre.back().empty()) return std::nullopt;
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = plain_number(core.substr(0, dot));
    if (!number) return std::nullopt;
    version.core[static_cast<std::size_t>(i)] = *number;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

}  // namespace

// Gives -1, 0 or 1 as a sorts before, with or after b, and nothing when either text is not a full
// version. Numbers compare as numbers, so 1.10.0 comes after 1.9.0.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_full_semver(a);
  const auto right = parse_full_semver(b);
  if (!left || !right) return std::nullopt;
  if (left->core != right->core) return left->core < right->core ? -1 : 1;
  // A pre-release sorts before its release.
  if (left->pre.empty() || right->pre.empty()) {
    if (left->pre.empty() == right->pre.empty()) return 0;
    return left->pre.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < std::min(left->pre.size(), right->pre.size()); ++i) {
    const auto ln = plain_number(left->pre[i]);
    const auto rn = plain_number(right->pre[i]);
    // Two numeric parts compare by value, so beta.2 sorts before beta.10. A numeric part sorts
    // before a textual one, and two textual parts compare byte by byte.
    if (ln && rn) {
      if (*ln != *rn) return *ln < *rn ? -1 : 1;
    } else if (ln || rn) {
      return ln ? -1 : 1;
    } else if (left->pre[i] != right->pre[i]) {
      return left->pre[i] < right->pre[i] ? -1 : 1;
    }
  }
  // All shared parts were equal, so the longer list is the later version: beta sorts before
  // beta.1.
  if (left->pre.size() == right->pre.size()) return 0;
  return left->pre.size() < right->pre.size() ? -1 : 1;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (const char c : value) {
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  }
  // from_chars does not accept a plus sign, so one is removed by hand: "+12" gives 12 while "++12"
  // is refused.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// Returns the instant in UTC together with the written offset in seconds: 12:30:00+02:00 gives
// 10:30:00 and 7200.
std::optional<PublishedAt> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // The length test must come first, as it makes the fixed positions below valid to read. The
  // shortest accepted text is 19 characters plus a one-letter zone.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(0, 4);
  const auto month = digits(5, 2);
  const auto day = digits(8, 2);
  const auto hour = digits(11, 2);
  const auto minute = digits(14, 2);
  const auto second = digits(17, 2);
  // Second 60 is allowed for leap seconds; in the sum below it becomes second 0 of the next
  // minute.
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int count = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      // Digits after the ninth are read but dropped, and shorter fractions are filled up with
      // zeros: ".5" becomes 500,000,000 ns.
      if (count < 9) {
        nanos = nanos * 10 + (text[at] - '0');
        ++count;
      }
      ++at;
    }
    if (count == 0) return std::nullopt;
    for (; count < 9; ++count) nanos *= 10;
  }
  if (at >= text.size()) return std::nullopt;
  std::int32_t offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    const auto oh = digits(at + 1, 2);
    const auto om = digits(at + 4, 2);
    if (!oh || !om || at + 3 >= text.size() || text[at + 3] != ':') return std::nullopt;
    // For "-05:30" this gives -(18000 + 1800) = -19800.
    offset = (*oh * 3600 + *om * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Catches days that do not exist in their month, such as the 30th of February.
  if (!date.ok()) return std::nullopt;
  const auto local = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                     std::chrono::seconds(*second) + std::chrono::nanoseconds(nanos);
  return PublishedAt{local - std::chrono::seconds(offset), offset};
}

// An empty optional means there is nothing to install, while an error means the check itself
// failed. Nothing is downloaded here but the manifest.
std::expected<std::optional<Update>, std::string> check(const UpdateConfig& config) {
  auto response = http_get(config, config.manifest_url, kManifestLimit, nullptr);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("Could not fetch a valid release JSON from the remote: status " +
                           status_text(response->status));
  }
  // With exceptions switched off, broken JSON yields a discarded value, which is not an object and
  // so fails the next test.
  const auto manifest = nlohmann::json::parse(response->body, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string()) {
    return std::unexpected("the release manifest is not valid: it needs a \"version\" text");
  }
  Update update;
  update.version = manifest["version"].get<std::string>();
  const auto order = compare_versions(update.version, config.current_version);
  if (!order) return std::unexpected("the release manifest's version " + update.version + " is not a semantic version");
  // An equal or older version ends the check, so no downgrade is offered, and the rest of such a
  // manifest is not examined.
  if (*order <= 0) return std::optional<Update>{};
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return std::unexpected("the release manifest is not valid: it needs a \"platforms\" object");
  }
  const auto entry = platforms->find(config.platform);
  // No package for this platform is no update, not a failure.
  if (entry == platforms->end()) return std::optional<Update>{};
  if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string()) {
    return std::unexpected("the release manifest's entry for " + config.platform + " needs \"url\" and \"signature\"");
  }
  update.package_url = (*entry)["url"].get<std::string>();
  update.signature = (*entry)["signature"].get<std::string>();
  if (const auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string()) {
    update.notes = notes->get<std::string>();
  }
  // A pub_date that is not text is ignored, but a text that cannot be parsed fails the whole
  // check.
  if (const auto date = manifest.find("pub_date"); date != manifest.end() && date->is_string()) {
    update.pub_date = parse_rfc3339(date->get<std::string>());
    if (!update.pub_date) return std::unexpected("the release manifest's pub_date is not an RFC 3339 date-time");
  }
  update.raw = manifest;
  return std::optional<Update>(std::move(update));
}

// The bytes returned are not verified yet; download_and_install does that before using them.
std::expected<std::string, std::string> download(const UpdateConfig& config, const Update& update,
                                                 const ChunkCallback& on_chunk) {
  auto response = http_get(config, update.package_url, kPackageLimit, &on_chunk);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("`Download request failed with status: " + status_text(response->status) + "`");
  }
  return std::move(response->body);
}

// Both texts are base64 around a small multi-line file in the minisign layout. Two signatures must
// hold: one over the package and one that ties the trusted comment to it.
std::expected<void, std::string> verify_signature(std::string_view public_key_b64, std::string_view signature_b64,
                                                  std::string_view data) {
  if (public_key_b64.empty()) return std::unexpected("no update public key is configured; the update cannot be verified");
  const auto key_file = base64_decode(public_key_b64);
  if (!key_file) return std::unexpected("the configured update public key is not valid base64");
  const auto key_lines = lines_of(*key_file);
  if (key_lines.size() < 2) return std::unexpected("the configured update public key is malformed");
  const auto key = base64_decode(key_lines[1]);
  // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id and the 32-byte key.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") {
    return std::unexpected("the configured update public key is not an Ed25519 key");
  }
  const auto signature_file = base64_decode(signature_b64);
  if (!signature_file) return std::unexpected("the update signature is not valid base64");
  const auto lines = lines_of(*signature_file);
  if (lines.size() < 4 || !lines[2].starts_with("trusted comment: ")) {
    return std::unexpected("the update signature is malformed");
  }
  const auto signature = base64_decode(lines[1]);
  // The 74 bytes are the mark, the key id and a 64-byte signature.
  if (!signature || signature->size() != 74) return std::unexpected("the update signature is malformed");
  const std::string algorithm = signature->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected("the update signature uses an unknown algorithm");
  // Comparing key ids first gives a clearer message than a failed verification would.
  if (signature->substr(2, 8) != key->substr(2, 8)) {
    return std::unexpected("the update was signed with a different key than the configured one");
  }
  std::string message(data);
  // "ED" signatures cover the BLAKE2b-512 hash of the package, "Ed" signatures the package itself.
  if (algorithm == "ED") {
    auto digest = blake2b512(data);
    if (!digest) return std::unexpected("the update could not be hashed for verification");
    message = std::move(*digest);
  }
  const std::string public_key = key->substr(10);
  if (!ed25519_verify(public_key, signature->substr(10), message)) {
    return std::unexpected("the update package's signature does not match; the package was not installed");
  }
  const auto global = base64_decode(lines[3]);
  const std::string trusted = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
  // The second signature covers the 64 signature bytes followed by the comment text without its
  // prefix, so neither can be exchanged alone.
  if (!global || global->size() != 64 || !ed25519_verify(public_key, *global, signature->substr(10) + trusted)) {
    return std::unexpected("the update signature's trusted comment does not match; the package was not installed");
  }
  return {};
}

std::expected<std::filesystem::path, std::string> install(const std::filesystem::path& executable,
                                                          std::string_view version, std::string_view package) {
  auto layout = install_layout::of_program(executable);
  if (!layout) return std::unexpected(layout.error());
  return install_layout::install(*layout, version, package);
}

std::expected<std::filesystem::path, std::string> download_and_install(const UpdateConfig& config,
                                                                       const Update& update,
                                                                       const ChunkCallback& on_chunk) {
  auto package = download(config, update, on_chunk);
  if (!package) return std::unexpected(package.error());
  // Nothing downloaded is unpacked before the signature over the whole
  // archive holds.
  if (auto verified = verify_signature(config.public_key, update.signature, *package); !verified) {
    return std::unexpected(verified.error());
  }
  // The same bytes in memory that were verified are installed; nothing is read again in between.
  return install(config.executable, update.version, *package);
}

}  // namespace facility
}  // namespace kovra_desktop_lib
