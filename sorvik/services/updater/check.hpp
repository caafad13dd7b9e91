// The update check: the release manifest's reader, the request to each
// endpoint in turn and the decision whether the published version is offered.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sorvik/config/updater_settings.hpp"
#include "sorvik/json/json.hpp"
#include "sorvik/runtime/resources.hpp"
#include "sorvik/core/semver.hpp"
#include "sorvik/services/updater/http_client.hpp"
#include "sorvik/services/updater/rfc3339.hpp"

namespace sorvik::services::updater {

struct ReleaseManifestPlatform {
  std::string url;
  std::string signature;
};

struct RemoteRelease {
  Version version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Per-platform form when set; otherwise the single form's url and signature.
  std::optional<std::map<std::string, ReleaseManifestPlatform>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// "version" (or "name", leading "v"s dropped), "notes", "pub_date", and
// either "platforms" or the top-level "url" and "signature".
Result<RemoteRelease> read_remote_release(const json::Json& body);

// What the service knows before any check: its settings and the running program.
struct UpdaterInputs {
  std::vector<std::string> endpoints;  // absolute URL texts, in order
  std::string pubkey;
  config::InstallMode install_mode = config::InstallMode::Passive;
  std::vector<std::string> installer_args;
  Version current_version;
  std::string app_name;
  std::vector<std::string> program_args;  // the program path first
  std::string program_folder;
  // The platform the running desktop publishes updates for ("windows", "linux").
  std::string os = "windows";
  std::string arch = "x86_64";
  // Extra trusted roots for every request; none in the client.
  std::optional<std::string> extra_ca_file;
};

struct UpdateCheckOptions {
  HeaderList headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

// An offered release, kept in the calling web view's resource table.
struct PendingUpdate : Resource {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // RFC 3339
  std::optional<std::string> notes;
  json::Json raw_json;
  std::string download_url;
  std::string signature;
  std::string target;
  std::string manifest_key;
  RequestSettings request;
  std::string pubkey;
  config::InstallMode install_mode = config::InstallMode::Passive;
  std::vector<std::string> installer_args;
  std::string app_name;
  std::vector<std::string> program_args;
  std::string program_folder;
};

// The "{{current_version}}" value: control bytes, bytes from 0x7F up and "+"
// percent-encoded with upper-case digits.
std::string encode_version(std::string_view version);

// The endpoint text with its placeholders (plain or percent-encoded braces) filled.
std::string fill_endpoint(std::string endpoint, std::string_view version, std::string_view target, std::string_view arch);

// Asks the endpoints in order; none when no update is offered. A stop request
// through `stop` ends the request in progress.
Result<std::optional<PendingUpdate>> check_for_update(const UpdaterInputs& inputs, const UpdateCheckOptions& options,
                                                      std::stop_token stop = {});

// The page's description of an offered update, under resource id `rid`.
json::Json update_metadata(ResourceId rid, const PendingUpdate& update);

}  // namespace sorvik::services::updater
