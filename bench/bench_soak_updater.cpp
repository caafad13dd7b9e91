// Soak: 1,000 updater commands in a row (checks, and downloads of a small
// signed installer) on the simulated desktop against a loopback server. Prints
// the thread count and the resident size at the start, after a warm-up and at
// the end: neither may grow with the number of commands.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/soak.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/bridge_host.hpp"
#include "sorvik/services/builtin.hpp"
#include "sorvik/services/updater/updater.hpp"

namespace {

using namespace sorvik;
namespace fs = std::filesystem;

using soak::Figures;
using soak::figures;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Standard padded base64 through libsodium; ENCODED_LEN counts a terminating NUL, which the buffer
// must hold while sodium_bin2base64 writes.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops that NUL from the text: for 3 input bytes the buffer is 5 long and the base64 text 4.
  out.resize(out.size() - 1);
  return out;
}

// A key pair and a signature made by the minisign tool, in a fresh folder.
struct Signed {
  fs::path dir;
  // A two-byte prefix plus 64 KiB of filler, written to disk to be signed and later served as
  // /q.exe.
  std::string installer = std::string("MZ") + std::string(64 * 1024, 'x');
  std::string pubkey, signature;
  // True only when both minisign runs exit with 0; the benchmark skips otherwise.
  bool ok = false;
  Signed() {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why a mutable copy of the text is
    // passed.
    std::string pattern = (fs::temp_directory_path() / "soak-updater-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    std::ofstream(dir / "data", std::ios::binary) << installer;
    const std::string d = dir.string();
    // -G makes the key pair and -S signs the data file, both with -W so no passphrase prompt can
    // block; the && skips signing when key generation failed.
    ok = std::system(("minisign -G -W -p " + d + "/k.pub -s " + d + "/k.sec >/dev/null 2>&1").c_str()) == 0 &&
         std::system(("minisign -S -W -s " + d + "/k.sec -m " + d + "/data -x " + d + "/data.minisig >/dev/null 2>&1")
                         .c_str()) == 0;
    // Both files are passed on base64-encoded whole; if minisign did not run they read as empty
    // strings.
    pubkey = base64(slurp(dir / "k.pub"));
    signature = base64(slurp(dir / "data.minisig"));
  }
  ~Signed() {
    // The error_code overload, so a failed removal leaves the folder behind instead of throwing
    // from a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_SoakUpdaterCommands(benchmark::State& state) {
  Signed keys;
  if (!keys.ok) {
    state.SkipWithError("minisign is not available");
    return;
  }
  httplib::Server server;
  // Binds a free port on loopback only; the base URL then carries the port it got.
  int port = server.bind_to_any_port("127.0.0.1");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Built per request: version 3.2.0, newer than the 3.1.56 given to the app below, with one
  // platform pointing at /q.exe; keys and base are captured by reference and outlive the server.
  server.Get("/update-metadata.json", [&](const httplib::Request&, httplib::Response& response) {
    nlohmann::ordered_json manifest = {
        {"version", "3.2.0"},
        {"platforms", {{"windows-x86_64", {{"url", base + "/q.exe"}, {"signature", keys.signature}}}}}};
    response.set_content(manifest.dump(), "application/json");
  });
  server.Get("/q.exe", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(keys.installer, "application/octet-stream");
  });
  // listen_after_bind blocks, so it gets its own thread; the wait after it keeps the first check
  // from reaching a server that is not yet running.
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  platform::sim::SimBackend sim;
  ApplicationContext context;
  config::WindowSettings main;
  main.label = "main";
  main.url = {config::WebviewUrl::Kind::App, "index.html"};
  context.config.windows.push_back(main);
  context.package_info.name = "Quorvanta";
  context.package_info.version = *parse_version("3.1.56");
  std::vector<std::string_view> windows{"main"};
  acl::ResolvedAccessTable table;
  // Only check and download are granted, each for the main window in the local context.
  for (const char* key : {"plugin:updater|check", "plugin:updater|download"})
    table.allowed_commands[key].push_back(*acl::make_grant(acl::ExecutionContext::local(), windows));
  context.access_authority = *acl::AccessAuthority::create({}, std::move(table));
  context.config.plugins["updater"] = {{"endpoints", {base + "/update-metadata.json"}},
                                       {"pubkey", keys.pubkey},
                                       {"dangerousInsecureTransportProtocol", true}};
  AppBuilder builder = new_app_builder();
  // The temporary root is the signing folder, so the destructor of keys removes what lands there
  // too.
  add_plugin(builder, services::new_updater_plugin({.program_args = std::vector<std::string>{"/opt/q/q"},
                                                    .program_folder = "/opt/q",
                                                    .temporary_root = keys.dir.string()}));
  auto app = build_app(std::move(builder), std::move(context), sim);
  if (!app) {
    state.SkipWithError(app.error().text().c_str());
    return;
  }
  (void)run_app(**app, {});
  sim.run_until_idle();

  // One command as the page sends it; the reply's text.
  auto call = [&](const std::string& command, nlohmann::ordered_json body) {
    ipc::BridgeRequest request;
    request.command = "plugin:updater|" + command;
    request.origin = *url::parse_url(sim.app_origin(false) + "/");
    request.body = std::move(body);
    request.invoke_key = (*app)->invoke_key();
    std::string outcome;
    ipc::process_bridge_request((*app)->bridge(), "main", std::move(request), [&](ipc::BridgeReply reply) {
      if (auto* ok = std::get_if<ipc::OkJson>(&reply.outcome)) outcome = ok->text;
      else outcome = "error";
    });
    (*app)->workers(WorkerLane::transfer).wait_idle();
    // After the transfer workers are idle, results they posted may still wait on the simulated
    // loop; draining it delivers the reply before the text is returned.
    sim.run_until_idle();
    return outcome;
  };
  // A check, then a download of what it offered, then both released: the
  // page's own clean-up, so the tables stay small.
  int failures = 0;
  auto one_round = [&](int& commands) {
    // Parsed without exceptions, so an "error" reply yields a non-object value and is counted as a
    // failure.
    auto checked = nlohmann::ordered_json::parse(call("check", nlohmann::ordered_json::object()), nullptr, false);
    ++commands;
    // Only the check is counted then, so a round adds 1 or 2 commands and the loops below stop at
    // or just past their target.
    if (!checked.is_object()) return ++failures, void();
    auto rid = checked["rid"].get<std::uint32_t>();
    auto bytes = call("download", {{"rid", rid}, {"onEvent", "__CHANNEL__:9"}});
    ++commands;
    if (bytes == "error") ++failures;
    (void)(*app)->get_webview("main")->resources().take(rid);
    if (bytes != "error") (void)(*app)->get_webview("main")->resources().take(std::stoul(bytes));
  };

  for (auto _ : state) {
    Figures start = figures();
    int commands = 0;
    while (commands < 100) one_round(commands);
    Figures warm = figures();
    while (commands < 1000) one_round(commands);
    Figures end = figures();
    std::printf("updater soak: %d commands (%d failed)\n", commands, failures);
    std::printf("  threads      start %ld, after 100 %ld, after %d %ld\n", start.threads, warm.threads, commands,
                end.threads);
    std::printf("  resident KiB start %ld, after 100 %ld, after %d %ld\n", start.rss_kib, warm.rss_kib, commands,
                end.rss_kib);
    std::printf("  transfer threads started %zu of %zu\n", (*app)->workers(WorkerLane::transfer).threads_started(),
                (*app)->workers(WorkerLane::transfer).size());
    state.counters["threads_start"] = static_cast<double>(start.threads);
    state.counters["threads_end"] = static_cast<double>(end.threads);
    state.counters["rss_kib_warm"] = static_cast<double>(warm.rss_kib);
    state.counters["rss_kib_end"] = static_cast<double>(end.rss_kib);
  }
  // The app goes first while the server still answers; stop() makes listen_after_bind return so
  // the join can finish.
  app->reset();
  server.stop();
  listener.join();
}
BENCHMARK(BM_SoakUpdaterCommands)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
