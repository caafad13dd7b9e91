// Installer archives extracted into a fresh temporary folder: nothing may be
// written outside it, and a chosen installer is a regular file inside it.
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "sorvik/services/updater/install.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace fs = std::filesystem;
namespace updater = sorvik::services::updater;

namespace {

// One private folder for the whole run: "root" is the temporary root the
// installer folder is made in; nothing else may ever appear beside it.
const fs::path& sandbox() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "sorvik-fuzz-zip-XXXXXX").string();
    fs::path made = ::mkdtemp(pattern.data());
    fs::create_directory(made / "root");
    return made;
  }();
  return path;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(sandbox(), ec);
  }
} cleanup;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = sandbox() / "root";
  updater::InstallInputs inputs;
  inputs.app_name = "Quorvanta";
  inputs.version = "1.0.0";
  inputs.temporary_root = root.string();
  // Archives only: other kinds are written whole under a fixed name.
  std::string bytes = "PK\x03\x04";
  bytes.append(reinterpret_cast<const char*>(data), size);
  if (size >= 4 && data[0] == 'P' && data[1] == 'K') bytes.assign(reinterpret_cast<const char*>(data), size);
  auto plan = updater::prepare_installer(bytes, inputs);

  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sandbox(), ec))
    sorvik::fuzz::require(entry.path().filename() == "root", "nothing is written beside the temporary root",
                          entry.path().string());
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    ++folders;
    sorvik::fuzz::require(entry.is_directory() && !entry.is_symlink(), "the root holds only the installer folder",
                          entry.path().string());
    for (const auto& inner : fs::recursive_directory_iterator(entry.path(), ec))
      sorvik::fuzz::require(!inner.is_symlink(), "no link is extracted", inner.path().string());
  }
  sorvik::fuzz::require(folders <= 1, "one installer folder per call");
  if (plan) {
    const fs::path installer = plan->installer_path;
    sorvik::fuzz::require(fs::is_regular_file(fs::symlink_status(installer)), "the installer is a regular file",
                          plan->installer_path);
    sorvik::fuzz::require(installer.parent_path() == fs::path(plan->temporary_folder),
                          "the installer sits at the folder's top level", plan->installer_path);
  }
  for (const auto& entry : fs::directory_iterator(root, ec)) fs::remove_all(entry.path(), ec);
  return 0;
}
