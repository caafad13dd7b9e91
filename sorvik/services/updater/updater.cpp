/*
 * Serves the updater's four bridge commands. invoke reads each command's arguments on the calling
 * thread, rejects bad ones at once, and hands the work to a transfer-lane worker that answers
 * through a deferred reply. check stores a PendingUpdate in the calling view's resource table and
 * returns its id. download looks it up, streams progress on a channel and stores the bytes as a
 * DownloadedInstaller, or with download_and_install passes them straight to the install lambda,
 * which prepares and launches the installer and posts process exit to the loop thread. Workers
 * hold the table weakly and stop without answering once the view is gone.
 */
#include "sorvik/services/updater/updater.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/core/log.hpp"
#include "sorvik/services/updater/download.hpp"
#include "sorvik/services/updater/install.hpp"

namespace sorvik::services {
namespace {

namespace fs = std::filesystem;
using namespace updater;

using Reply = DeferredReply;

// The calling web view's table, held weakly: a result that arrives after the
// view is gone is dropped with everything the command held.
using WeakTable = std::weak_ptr<ResourceTable>;

// A task's transfers end when the pool stops or when its web view goes: the
// client asks about the view about once a second, whether or not bytes arrive.
Cancellation until_gone(std::stop_token pool, const WeakTable& table) {
  // The predicate holds a copy of the weak pointer, so a pending cancellation keeps no table
  // alive.
  return Cancellation(std::move(pool), [table] { return table.expired(); });
}

// A header is a JSON array of exactly two strings, name then value; ["A"] or ["A","b","c"] fails
// with a length error.
Result<std::pair<std::string, std::string>> read_header_pair(const json::Json& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a tuple of size 2"));
  if (value.size() != 2) return std::unexpected(json::invalid_length(value.size(), "a tuple of size 2"));
  auto name = json::read_string(value[0]);
  if (!name) return std::unexpected(name.error());
  auto text = json::read_string(value[1]);
  if (!text) return std::unexpected(text.error());
  return std::pair{std::move(*name), std::move(*text)};
}

Result<HeaderList> read_headers(const json::Json& value) { return json::read_sequence(value, read_header_pair); }

std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  // istreambuf_iterator reads the file raw, NUL bytes included; an unreadable file gives an empty
  // string and so no arguments.
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); i++) {
    // Each argument ends with a NUL, so the last one is pushed too; bytes after the last NUL would
    // be dropped.
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

struct DownloadArgs {
  ResourceId rid = 0;
  ipc::CallbackId channel = 0;
  HeaderList headers;
  std::optional<std::uint64_t> timeout;
};

// rid and onEvent must be present; absent headers become an empty list, and an absent timeout
// stays empty. The first failing field's error is returned.
Result<DownloadArgs> read_download_args(const CommandInvocation& call) {
  DownloadArgs out;
  auto rid = call.args.required("rid", json::read_integer<ResourceId>);
  if (!rid) return std::unexpected(rid.error());
  auto channel = call.args.required("onEvent", ipc::parse_channel_value);
  if (!channel) return std::unexpected(channel.error());
  auto headers = call.args.optional("headers", read_headers);
  if (!headers) return std::unexpected(headers.error());
  auto timeout = call.args.optional("timeout", json::read_integer<std::uint64_t>);
  if (!timeout) return std::unexpected(timeout.error());
  out.rid = *rid;
  out.channel = *channel;
  out.headers = headers->value_or(HeaderList{});
  out.timeout = *timeout;
  return out;
}

}  // namespace

UpdaterPlugin::~UpdaterPlugin() = default;

Result<void> UpdaterPlugin::initialize(App& app, const nlohmann::ordered_json* settings) {
  // Absent settings are read as a null JSON value. settings_ and app_ are set only when reading
  // succeeds, so after a failure inputs() refuses.
  auto read = config::read_updater_settings(settings ? *settings : nlohmann::ordered_json());
  if (!read) return std::unexpected(config::plugin_settings_error(name(), read.error()));
  settings_ = std::move(*read);
  app_ = &app;
  return {};
}

// Values come from the settings and package info. The environment can override the stall limit,
// installer size bound, program arguments and folder; otherwise the process's own command line and
// the folder of /proc/self/exe are used.
Result<UpdaterInputs> UpdaterPlugin::inputs() const {
  if (!settings_ || !app_) return fail("the updater is not initialised");
  UpdaterInputs in;
  for (const auto& endpoint : settings_->endpoints) in.endpoints.push_back(endpoint.href());
  in.pubkey = settings_->pubkey;
  if (settings_->windows) {
    in.install_mode = settings_->windows->install_mode;
    in.installer_args = settings_->windows->installer_args;
  }
  in.os = std::string(app_->backend().update_target_os());
  in.current_version = app_->package_info().version;
  in.app_name = app_->package_info().name;
  in.extra_ca_file = environment_.extra_ca_file;
  if (environment_.stall_limit) in.stall_limit = *environment_.stall_limit;
  if (environment_.max_installer_bytes) in.max_installer_bytes = *environment_.max_installer_bytes;
  if (environment_.program_args) {
    in.program_args = *environment_.program_args;
  } else {
    in.program_args = own_arguments();
  }
  if (environment_.program_folder) {
    in.program_folder = *environment_.program_folder;
  } else {
    std::error_code ec;
    auto program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    in.program_folder = program.parent_path().string();
    // A path with no parent gives an empty folder, which is refused here.
    if (in.program_folder.empty()) return fail("Failed to determine updater package extract path.");
  }
  return in;
}

// Returns false only for commands that are not the updater's; every other path returns true,
// having answered or handed the answer to a worker.
bool UpdaterPlugin::invoke(CommandInvocation& call) {
  const std::string command(call.command);
  if (command != "check" && command != "download" && command != "install" && command != "download_and_install")
    return false;
  // The deferred reply is copied into each worker task and answers the call later from that
  // thread.
  const Reply reply = call.deferred();
  App* app = app_;
  if (!app) return call.reject("the updater is not initialised"), true;
  const WeakTable table = app->webview_resources(call.webview_label);
  auto* host = static_cast<platform::InstallerHost*>(&app->backend());
  const bool can_install = host->can_launch_installer();

  // Computed for every command, so a failure here rejects download and install too, though only
  // check uses these inputs.
  auto base = inputs();
  if (!base) {
    call.reject(base.error().text());
    return true;
  }

  // Recognises, writes and launches the installer (worker thread). Only once
  // the installer runs does the client clean up and end; a launch that fails
  // leaves windows, tray and resources as they were and answers the error.
  auto install = [app, host, reply, environment = environment_](const PendingUpdate& update, std::string_view bytes) {
    // The lambda holds app and host as raw pointers and a copy of the environment, and runs on
    // worker tasks. This check repeats, when the task runs, the one made when the command arrived.
    if (!host->can_launch_installer()) return reply.error(Error(platform::installer_unsupported_text));
    InstallInputs in;
    in.app_name = update.app_name;
    in.version = update.version;
    in.mode = update.install_mode;
    in.installer_args = update.installer_args;
    in.program_args = update.program_args;
    std::error_code ec;
    in.temporary_root = environment.temporary_root.value_or(fs::temp_directory_path(ec).string());
    if (ec) return reply.error(Error(ec.message()));
    auto plan = prepare_installer(bytes, in);
    if (!plan) return reply.error(plan.error());
    // With SYSTEMROOT unset, installer_launch falls back to a bare msiexec.exe.
    auto launch = installer_launch(*plan, in, std::getenv("SYSTEMROOT"));
    if (auto launched = host->launch_installer(launch); !launched) {
      // Nothing runs from the folder: it goes, and a later try makes its own.
      discard_installer(*plan);
      return reply.error(launched.error());
    }
    // The clean-up hides windows and releases trays: loop-thread work.
    auto posted = app->backend().post([app] {
      log::debug("sorvik::updater", "running on_before_exit hook");
      app->end_process(0);
    });
    if (!posted) log::error("sorvik::updater", "the installer started but the client could not stop: " + posted.error().text());
  };

  if (command == "check") {
    UpdateCheckOptions options;
    auto headers = call.args.optional("headers", read_headers);
    if (!headers) return call.reject(headers.error().text()), true;
    auto timeout = call.args.optional("timeout", json::read_integer<std::uint64_t>);
    if (!timeout) return call.reject(timeout.error().text()), true;
    auto proxy = call.args.optional("proxy", json::read_string);
    if (!proxy) return call.reject(proxy.error().text()), true;
    auto target = call.args.optional("target", json::read_string);
    if (!target) return call.reject(target.error().text()), true;
    auto downgrades = call.args.optional("allowDowngrades", json::read_bool);
    if (!downgrades) return call.reject(downgrades.error().text()), true;
    options.headers = headers->value_or(HeaderList{});
    options.timeout_ms = *timeout;
    options.proxy = *proxy;
    options.target = *target;
    options.allow_downgrades = downgrades->value_or(false);
    call.run_on_worker([reply, table, in = std::move(*base), options = std::move(options)](std::stop_token stop) {
      // Checked before the request, so no network work starts for a view that is already gone.
      if (table.expired()) return;
      auto update = check_for_update(in, options, until_gone(std::move(stop), table));
      if (table.expired()) return;  // the web view is gone: nothing to keep, no one to tell
      if (!update) return reply.error(update.error());
      if (!*update) return reply.ok(nullptr);
      auto resources = table.lock();
      if (!resources) return;
      // The update is stored in the view's table and only its id and metadata go back; later
      // download and install calls find it by that id.
      auto stored = std::make_shared<PendingUpdate>(std::move(**update));
      ResourceId rid = resources->add(stored);
      reply(ipc::BridgeReply::ok_json_text(update_metadata(rid, *stored)));
    }, WorkerLane::transfer);
    return true;
  }

  if (command == "install") {
    auto update_rid = call.args.required("updateRid", json::read_integer<ResourceId>);
    if (!update_rid) return call.reject(update_rid.error().text()), true;
    auto bytes_rid = call.args.required("bytesRid", json::read_integer<ResourceId>);
    if (!bytes_rid) return call.reject(bytes_rid.error().text()), true;
    if (!can_install) return call.reject(platform::installer_unsupported_text), true;
    // The stop token is not used: once started, an install runs to the end.
    call.run_on_worker([reply, table, install, update_rid = *update_rid, bytes_rid = *bytes_rid](std::stop_token) {
      std::shared_ptr<PendingUpdate> update;
      std::shared_ptr<DownloadedInstaller> installer;
      {
        // Both lookups run under one lock; the shared pointers keep the update and the bytes alive
        // after it is released, even if the table drops them.
        auto resources = table.lock();
        if (!resources) return;
        auto found_update = resources->get_as<PendingUpdate>(update_rid);
        if (!found_update) return reply.error(found_update.error());
        auto found_installer = resources->get_as<DownloadedInstaller>(bytes_rid);
        if (!found_installer) return reply.error(found_installer.error());
        update = std::move(*found_update);
        installer = std::move(*found_installer);
      }
      install(*update, installer->bytes);
    }, WorkerLane::transfer);
    return true;
  }

  auto args = read_download_args(call);
  if (!args) return call.reject(args.error().text()), true;
  // download and download_and_install share this path; the flag decides whether the bytes are
  // stored or installed.
  const bool and_install = command == "download_and_install";
  // Refused before anything is downloaded where no installer can run.
  if (and_install && !can_install) return call.reject(platform::installer_unsupported_text), true;
  ipc::Channel channel = call.indexed_channel(args->channel);
  call.run_on_worker([reply, table, install, channel, args = std::move(*args), and_install](std::stop_token pool) {
    std::shared_ptr<PendingUpdate> update;
    {
      auto resources = table.lock();
      if (!resources) return;
      auto found = resources->get_as<PendingUpdate>(args.rid);
      if (!found) return reply.error(found.error());
      update = std::move(*found);
    }
    // Once the page is gone the transfer ends, stalled or not, and the bytes are freed.
    auto on_event = [&](std::string text) {
      if (!table.expired()) channel.send_json(text);
    };
    auto bytes = download_update(*update, args.headers, args.timeout, on_event, until_gone(std::move(pool), table));
    // A view gone mid-download gets no reply, and the bytes are freed on return.
    if (table.expired()) return;
    if (!bytes) return reply.error(bytes.error());
    if (and_install) return install(*update, *bytes);
    auto resources = table.lock();
    if (!resources) return;
    // The bytes are stored for a later install call, which names them by this id as bytesRid.
    reply.ok(resources->add(std::make_shared<DownloadedInstaller>(std::move(*bytes))));
  }, WorkerLane::transfer);
  return true;
}

// Builds the plugin with its environment; initialize must run before any command can succeed.
std::unique_ptr<UpdaterPlugin> new_updater_plugin(UpdaterEnvironment environment) {
  return std::make_unique<UpdaterPlugin>(std::move(environment));
}

}  // namespace sorvik::services
