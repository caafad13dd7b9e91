// The update check: the release manifest's reader, the request to each
// endpoint in turn and the decision whether the published version is offered.
#pragma once

#include <chrono>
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

// The largest release manifest a check reads. A manifest names a version,
// notes and a download per platform: a few KiB. Anything near this is no
// manifest, and the check fails instead of holding it.
inline constexpr std::uint64_t max_manifest_bytes = std::uint64_t{4} << 20;

// The largest installer a download keeps. The whole body is held in memory
// (and an archive's entries are written out beside it), so the bound is what a
// hostile server can make the client hold. This client's installer is a thin
// shell around the system's web view, a few tens of MiB at most; 512 MiB
// stands an order of magnitude above any real update and still keeps a
// download's memory well under a GiB.
inline constexpr std::uint64_t default_max_installer_bytes = std::uint64_t{512} << 20;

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
  // Limits of every transfer of a check and its download (tests lower them).
  std::chrono::milliseconds stall_limit = default_stall_limit;
  std::uint64_t max_installer_bytes = default_max_installer_bytes;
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
  // The manifest's JSON text as received (read once, checked to be JSON): it
  // goes to the page as it came, with no tree kept or copied for it.
  std::string raw_json;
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
  std::uint64_t max_installer_bytes = default_max_installer_bytes;
};

// The "{{current_version}}" value: control bytes, bytes from 0x7F up and "+"
// percent-encoded with upper-case digits.
std::string encode_version(std::string_view version);

// The endpoint text with its placeholders (plain or percent-encoded braces) filled.
std::string fill_endpoint(std::string endpoint, std::string_view version, std::string_view target, std::string_view arch);

// Asks the endpoints in order; none when no update is offered. A cancellation
// ends the request in progress.
Result<std::optional<PendingUpdate>> check_for_update(const UpdaterInputs& inputs, const UpdateCheckOptions& options,
                                                      const Cancellation& cancel = {});

// The page's description of an offered update, under resource id `rid`, as
// the JSON text of the reply: the manifest goes into it as received.
std::string update_metadata(ResourceId rid, const PendingUpdate& update);

}  // namespace sorvik::services::updater
