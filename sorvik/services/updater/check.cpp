/*
 * Fetches an update manifest and decides whether it offers an update. check_for_update builds one
 * request from the inputs and options, fills each endpoint's placeholders, and tries the endpoints
 * in order. A transport failure before a 2xx head, a non-2xx status, or JSON that is no valid
 * manifest moves on to the next endpoint. A body broken after a 2xx head, or text that is not
 * JSON, ends the check. The first valid manifest is compared with the current version and, when it
 * is offered, becomes a PendingUpdate carrying the download address, the signature and the install
 * settings. update_metadata renders that update for the page with the raw manifest spliced in.
 */
#include "sorvik/services/updater/check.hpp"

#include <array>

#include "sorvik/core/log.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik::services::updater {
namespace {

constexpr char log_target[] = "sorvik::updater";

// The order gives read_remote_release's case numbers: 0 version, 1 notes, 2 pub_date, 3 platforms,
// 4 url, and 5 for signature.
const json::Field release_fields[] = {
    {"version", {"version", "name", {}}, true},
    {"notes"},
    {"pub_date"},
    {"platforms"},
    {"url"},
    {"signature"},
};
// Fields not in the list are skipped rather than refused.
const json::StructShape release_shape{"struct RemoteRelease", release_fields, json::UnknownFields::Skip, true};

// read_platform relies on this order: 0 is url and 1 is signature.
const json::Field platform_fields[] = {{"url", true}, {"signature", true}};
const json::StructShape platform_shape{"struct ReleaseManifestPlatform", platform_fields, json::UnknownFields::Skip, true};

// Every leading "v" is dropped before parsing, so "v1.2.3" and "vv1.2.3" both read as 1.2.3.
Result<Version> read_release_version(const json::Json& value) {
  auto text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  std::string_view view = *text;
  while (view.starts_with('v')) view.remove_prefix(1);
  return parse_version(view);
}

// The address is returned in the parser's serialized form, not as written, and must parse to be
// accepted.
Result<std::string> read_absolute_url(const json::Json& value) {
  auto text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  auto parsed = url::parse_url(*text);
  if (!parsed) return std::unexpected(parsed.error());
  return parsed->href();
}

Result<ReleaseManifestPlatform> read_platform(const json::Json& value) {
  ReleaseManifestPlatform out;
  auto read = json::read_struct(value, platform_shape, [&](std::size_t field, const json::Json& v) -> Result<void> {
    // Field 0 is checked as a URL, and the signature is taken as plain text.
    auto text = field == 0 ? read_absolute_url(v) : json::read_string(v);
    if (!text) return std::unexpected(text.error());
    (field == 0 ? out.url : out.signature) = std::move(*text);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

bool has_header(const HeaderList& headers, std::string_view name) { return find_header(headers, name).has_value(); }

}  // namespace

Result<RemoteRelease> read_remote_release(const json::Json& body) {
  RemoteRelease out;
  auto present = json::read_struct(body, release_shape, [&](std::size_t field, const json::Json& v) -> Result<void> {
    switch (field) {
      case 0: {
        auto version = read_release_version(v);
        if (!version) return std::unexpected(version.error());
        out.version = std::move(*version);
        return {};
      }
      case 1: {
        auto notes = json::read_optional(v, json::read_string);
        if (!notes) return std::unexpected(notes.error());
        out.notes = std::move(*notes);
        return {};
      }
      case 2: {
        auto text = json::read_optional(v, json::read_string);
        if (!text) return std::unexpected(text.error());
        // An empty result leaves pub_date unset. A string that fails RFC 3339 parsing fails the
        // whole manifest.
        if (!*text) return {};
        auto date = parse_rfc3339(**text);
        if (!date) return fail("invalid value for `pub_date`: " + date.error().text());
        out.pub_date = *date;
        return {};
      }
      case 3: {
        if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
        std::map<std::string, ReleaseManifestPlatform> platforms;
        for (const auto& [key, entry] : v.items()) {
          // A key met twice fails as a duplicate field instead of the later entry replacing the
          // earlier one.
          if (platforms.contains(key)) return std::unexpected(json::duplicate_field(key));
          auto platform = read_platform(entry);
          if (!platform) return std::unexpected(platform.error());
          platforms[key] = std::move(*platform);
        }
        out.platforms = std::move(platforms);
        return {};
      }
      case 4: {
        auto url = json::read_optional(v, read_absolute_url);
        if (!url) return std::unexpected(url.error());
        out.url = std::move(*url);
        return {};
      }
      default: {
        auto signature = json::read_optional(v, json::read_string);
        if (!signature) return std::unexpected(signature.error());
        out.signature = std::move(*signature);
        return {};
      }
    }
  });
  if (!present) return std::unexpected(present.error());
  // With a platforms map, the top-level url and signature are not needed. Without one, both are
  // required, and url is checked first.
  if (!out.platforms) {
    if (!out.url) return fail("the `url` field was not set on the updater response");
    if (!out.signature) return fail("the `signature` field was not set on the updater response");
  }
  return out;
}

// Percent-encodes control bytes, bytes from 0x7F up, and "+" with upper-case hex. For example,
// "1.0.0+build" becomes "1.0.0%2Bbuild", and other bytes are kept as they are.
std::string encode_version(std::string_view version) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : version) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || b == '+') {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string fill_endpoint(std::string text, std::string_view version, std::string_view target, std::string_view arch) {
  const std::array<std::pair<std::string_view, std::string_view>, 6> replacements{{
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", target},
      {"%7B%7Barch%7D%7D", arch},
      {"{{current_version}}", version},
      {"{{target}}", target},
      {"{{arch}}", arch},
  }};
  for (const auto& [from, to] : replacements) {
    // The search resumes after the inserted text, so a replacement that itself contains the
    // placeholder is not expanded again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

Result<std::optional<PendingUpdate>> check_for_update(const UpdaterInputs& inputs, const UpdateCheckOptions& options,
                                                      const Cancellation& cancel) {
  // These inputs are checked before any request is made.
  if (inputs.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  if (inputs.program_folder.empty()) return fail("Failed to determine updater package extract path.");
  RequestSettings request;
  request.extra_ca_file = inputs.extra_ca_file;
  request.stall_limit = inputs.stall_limit;
  // Every header is validated before it is stored, and the first bad name or value fails the whole
  // check.
  for (const auto& [name, value] : options.headers) {
    if (!is_valid_header_name(name)) return fail("invalid HTTP header name");
    if (!is_valid_header_value(value)) return fail("failed to parse header value");
    set_header(request.headers, name, value);
  }
  request.timeout_ms = options.timeout_ms;
  if (options.proxy) {
    auto proxy = url::parse_url(*options.proxy);
    if (!proxy) return std::unexpected(proxy.error());
    request.proxy = proxy->href();
  }
  // An explicit target serves as both the URL's target and the manifest key. Otherwise the key is
  // the OS and architecture joined, for example "linux-x86_64".
  std::string target = options.target.value_or(inputs.os);
  std::string manifest_key = options.target.value_or(inputs.os + "-" + inputs.arch);
  // "Accept" is added only when the caller has not set one.
  if (!has_header(request.headers, "Accept")) request.headers.emplace_back("Accept", "application/json");

  const std::string current = to_string(inputs.current_version);
  // The encoded form goes into the URL, while the plain form is kept for the update and the
  // version comparison.
  const std::string encoded = encode_version(current);

  std::optional<Error> last_error;
  std::optional<RemoteRelease> release;
  std::string raw;
  for (const auto& endpoint : inputs.endpoints) {
    auto address = url::parse_url(fill_endpoint(endpoint, encoded, target, inputs.arch));
    if (!address) return std::unexpected(address.error());
    if (log::enabled()) log::debug(log_target, "checking for updates " + address->href());
    if (request.proxy && log::enabled()) log::debug(log_target, "using proxy " + *request.proxy);
    std::string body;
    bool answered = false;  // a 2xx head arrived: what fails after it is the body
    const auto too_large = [] { return fail("the update manifest is larger than " + size_text(max_manifest_bytes)); };
    auto on_head = [&](const ResponseHead& response) -> Result<void> {
      // This is recorded at head time, so later failures can be told apart from unreachable
      // endpoints.
      answered = response.status >= 200 && response.status <= 299;
      // An announced length past the bound fails at once; an unreadable one
      // is no promise, and the bytes are counted as they come either way.
      auto announced = read_content_length(response.headers);
      if (answered && announced && *announced > max_manifest_bytes) return too_large();
      return {};
    };
    auto on_body = [&](std::string_view piece) -> Result<void> {
      // The check is written as a subtraction so it cannot overflow: body.size() never passes the
      // bound. For example, with a bound of 1000 and 900 bytes held, a 200-byte piece fails.
      if (piece.size() > max_manifest_bytes - body.size()) return too_large();
      body.append(piece);
      return {};
    };
    // A client that cannot be set up ends the check: no endpoint would fare better.
    auto client = HttpClient::create(request);
    if (!client) return std::unexpected(client.error());
    auto head = client->get(address->href(), on_head, on_body, cancel);
    // A body cut off mid-transfer, or past the bound, is no unreachable
    // endpoint: the check ends.
    if (!head && answered) return std::unexpected(head.error());
    // A failure before any 2xx head is recorded, and the next endpoint is tried.
    if (!head) {
      if (log::enabled()) log::error(log_target, "failed to check for updates: " + head.error().text());
      last_error = head.error();
      continue;
    }
    // A non-2xx status leaves last_error untouched, so an earlier endpoint's error may still be
    // the one returned.
    if (head->status < 200 || head->status > 299) {
      log::error(log_target, "update endpoint did not respond with a successful status code");
      continue;
    }
    // A 204 ends the check with no update, even when endpoints remain.
    if (head->status == 204) {
      log::debug(log_target, "update endpoint returned 204 No Content");
      return std::optional<PendingUpdate>{};
    }
    // Read once, strictly: a body that is no JSON at all (a NUL byte after the
    // value included, or too deep a nesting, refused before any value is
    // built) ends the check; one that is JSON but no valid manifest (a
    // repeated key included) lets the next endpoint answer.
    auto parsed = json::parse(body);
    if (!parsed) return fail("error decoding response body: " + parsed.error().text());
    if (log::enabled()) log::debug(log_target, "update response: " + body);
    auto read = read_remote_release(*parsed);
    if (!read) {
      if (log::enabled()) log::error(log_target, "failed to deserialize update response: " + read.error().text());
      last_error = read.error();
      continue;
    }
    if (log::enabled()) log::debug(log_target, "parsed release response " + to_string(read->version));
    // The error is cleared so an earlier endpoint's failure cannot mask this success.
    last_error.reset();
    release = std::move(*read);
    raw = std::move(body);
    break;
  }
  // After an exhausted loop, the most recent recorded error wins over the generic message.
  if (last_error) return std::unexpected(*last_error);
  if (!release) return fail("Could not fetch a valid release JSON from the remote");

  // Precedence first, build metadata as the last tie-break; with downgrades
  // allowed any difference at all is offered.
  bool offered = options.allow_downgrades ? release->version != inputs.current_version
                                          : release->version > inputs.current_version;
  // No newer version, or no difference at all with downgrades allowed, is no error: the result is
  // an empty optional.
  if (!offered) return std::optional<PendingUpdate>{};

  PendingUpdate update;
  if (release->platforms) {
    // A missing key fails the check; it does not fall back to the top-level url.
    auto entry = release->platforms->find(manifest_key);
    if (entry == release->platforms->end())
      return fail("the platform `" + manifest_key + "` was not found on the response `platforms` object");
    update.download_url = entry->second.url;
    update.signature = entry->second.signature;
  } else {
    // These dereferences rest on read_remote_release, which requires url and signature whenever
    // platforms is absent.
    update.download_url = *release->url;
    update.signature = *release->signature;
  }
  update.current_version = current;
  update.version = to_string(release->version);
  if (release->pub_date) update.date = format_rfc3339(*release->pub_date);
  update.notes = std::move(release->notes);
  update.raw_json = std::move(raw);
  update.target = target;
  update.manifest_key = manifest_key;
  // The request settings (headers, proxy, timeouts, extra CA file) travel with the update.
  update.request = std::move(request);
  update.pubkey = inputs.pubkey;
  update.install_mode = inputs.install_mode;
  update.installer_args = inputs.installer_args;
  update.app_name = inputs.app_name;
  update.program_args = inputs.program_args;
  update.program_folder = inputs.program_folder;
  update.max_installer_bytes = inputs.max_installer_bytes;
  return std::optional<PendingUpdate>(std::move(update));
}

// The head is dumped with the replace handler, so invalid UTF-8 in its strings is substituted
// instead of throwing.
std::string update_metadata(ResourceId rid, const PendingUpdate& update) {
  json::Json head = json::Json::object();
  head["rid"] = rid;
  head["currentVersion"] = update.current_version;
  head["version"] = update.version;
  head["date"] = update.date ? json::Json(*update.date) : json::Json(nullptr);
  head["body"] = update.notes ? json::Json(*update.notes) : json::Json(nullptr);
  std::string text = head.dump(-1, ' ', false, json::Json::error_handler_t::replace);
  // The manifest was read as JSON when it came; a byte-order mark before it
  // is no part of the value and no JSON text may hold one inside.
  std::string_view manifest = update.raw_json;
  // An empty manifest is written as null, so the output stays JSON.
  if (manifest.empty()) manifest = "null";
  if (manifest.starts_with("\xEF\xBB\xBF")) manifest.remove_prefix(3);
  // The dumped object ends in "}", which is removed so "rawJson" can be appended. For example,
  // {"rid":1,...} becomes {"rid":1,...,"rawJson":{...}}.
  text.pop_back();
  // The 12 extra bytes are the 11 of ,"rawJson": plus the closing brace.
  text.reserve(text.size() + manifest.size() + 12);
  text += ",\"rawJson\":";
  text += manifest;
  text += '}';
  return text;
}

}  // namespace sorvik::services::updater
