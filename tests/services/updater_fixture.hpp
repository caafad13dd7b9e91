// Real peers for the updater's tests: key pairs and signatures made by the
// minisign tool, an HTTP(S) server on loopback, a temporary folder.
#pragma once

#include <httplib.h>
#include <sodium.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace sorvik::testing {

namespace fs = std::filesystem;

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A key pair without a password, made by the minisign tool.
struct MinisignKey {
  TempDir dir;
  MinisignKey() {
    EXPECT_EQ(run("minisign -G -W -p " + (dir.path / "key.pub").string() + " -s " + (dir.path / "key.sec").string()), 0);
  }
  // The base64 of the public-key file's text, as the settings carry it.
  std::string pubkey() const { return base64(read_file(dir.path / "key.pub")); }
  // The base64 of the signature file's text, as a manifest carries it.
  std::string sign(std::string_view data, bool legacy = false) const {
    auto file = dir.path / "data";
    write_file(file, data);
    fs::remove(dir.path / "data.minisig");
    EXPECT_EQ(run("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " + (dir.path / "key.sec").string() +
                  " -m " + file.string() + " -x " + (dir.path / "data.minisig").string() + " -t 'file:data'"),
              0);
    return base64(read_file(dir.path / "data.minisig"));
  }
};

// An HTTP server on 127.0.0.1 at a free port, served from its own thread.
template <class Server = httplib::Server>
struct Loopback {
  std::unique_ptr<Server> server;
  int port = 0;
  std::thread thread;

  template <class... Args>
  explicit Loopback(Args&&... args) : server(std::make_unique<Server>(std::forward<Args>(args)...)) {}
  void start() {
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Loopback() {
    server->stop();
    if (thread.joinable()) thread.join();
  }
  std::string url(std::string_view path) const {
    return std::string(std::is_same_v<Server, httplib::Server> ? "http" : "https") + "://127.0.0.1:" +
           std::to_string(port) + std::string(path);
  }
};

}  // namespace sorvik::testing
