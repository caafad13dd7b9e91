/*
 * Turns downloaded installer bytes into a launchable plan. prepare_installer classifies them with
 * installer_kind, clears folders earlier runs left, makes a private folder under the temporary
 * root, and either writes the bytes there as one file or extracts them as a Zip archive within
 * fixed bounds and picks the installer. A FolderGuard removes the folder on every path that ends
 * without a plan. The made_here set, under made_mutex, is shared by create_folder, remove_folder
 * and remove_leftovers, so concurrent installs in one process keep each other's folders.
 * installer_launch turns a plan into an NSIS or msiexec command line.
 */
#include "sorvik/services/updater/install.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "sorvik/services/updater/runtime_library.hpp"

namespace sorvik::services::updater {
namespace {

namespace fs = std::filesystem;

// Bounds of an installer archive's contents. An archive holds one installer
// and perhaps a few files beside it; these stand far above that and stop an
// archive that unpacks to the whole disk or to a million files.
constexpr std::uint64_t max_extracted_bytes = std::uint64_t{2} << 30;
constexpr std::size_t max_archive_entries = 10000;

// Builds "<what> <path>: <reason>"; callers pass errno read straight after the failing call,
// before anything else can overwrite it.
Error os_error(std::string_view what, const std::string& path, int code) {
  return Error(std::string(what) + " " + path + ": " + std::strerror(code));
}

std::string random_suffix() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  // sizeof alphabet counts the terminating NUL, so the bound is 62 and only the letters and digits
  // can be drawn; randombytes_uniform needs sodium_init to have run, which create_folder ensures
  // before calling this.
  for (int i = 0; i < 6; i++) out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
  return out;
}

// Folders this process made: an install running beside another never takes
// the other's folder for a leftover.
std::mutex made_mutex;
// Holds full folder paths as create_folder built them; remove_leftovers compares directory entries
// against these strings, which match because both join fs::path(temporary_root) with the name.
std::set<std::string> made_here;

// "<app>-<anything>-updater-" and six letters or digits: a folder an earlier
// run of the client made (under any version's name).
bool is_own_folder_name(std::string_view name, std::string_view app_name) {
  constexpr std::string_view marker = "-updater-";
  constexpr std::size_t random_part = 6;
  // Example with app "app": "app-1.2.0-updater-aB3xY9" passes, being at least 3+1+9+6 = 19
  // characters, starting "app-" and ending "-updater-" plus six alphanumerics;
  // "app-updater-abcdef" has 18 characters and fails. The version part is not checked, so any
  // version's folder matches.
  if (name.size() < app_name.size() + 1 + marker.size() + random_part) return false;
  if (!name.starts_with(app_name) || name[app_name.size()] != '-') return false;
  const std::string_view tail = name.substr(name.size() - random_part - marker.size());
  return tail.starts_with(marker) &&
         std::ranges::all_of(tail.substr(marker.size()), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Removes what earlier runs left under the client's prefix: folders of this
// user's own, never a link and never what another user put there, nor a
// folder this process made. Failures are no reason to refuse an install.
void remove_leftovers(const InstallInputs& inputs) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(inputs.temporary_root, ec)) {
    const std::string name = entry.path().filename().string();
    if (!is_own_folder_name(name, inputs.app_name)) continue;
    struct stat info {};
    // lstat does not follow links, so a link reports as a link and fails S_ISDIR; only directories
    // owned by the effective user pass.
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    {
      // The lock is held only for the lookup; the removal below runs without it.
      std::lock_guard lock(made_mutex);
      if (made_here.contains(entry.path().string())) continue;
    }
    std::error_code removed;
    // The removal error is dropped, so a folder that cannot be removed does not stop the install.
    fs::remove_all(entry.path(), removed);
  }
}

// A folder only this user may enter: the temporary root is shared.
Result<std::string> create_folder(const InstallInputs& inputs) {
  // randombytes_uniform needs libsodium initialised; sodium_init may be called repeatedly and
  // returns 1 once it has already run.
  if (sodium_init() < 0) return fail("the random source could not be initialised");
  for (int attempt = 0;; attempt++) {
    std::string path = (fs::path(inputs.temporary_root) /
                        (inputs.app_name + "-" + inputs.version + "-updater-" + random_suffix())).string();
    // Mode 0700 keeps other users of the shared root out; mkdir fails with EEXIST rather than
    // reuse an existing path, which may belong to someone else.
    if (::mkdir(path.c_str(), 0700) == 0) {
      std::lock_guard lock(made_mutex);
      made_here.insert(path);
      return path;
    }
    // Only a name collision is retried, each time with a fresh suffix, for nine attempts in all (0
    // to 8); any other errno fails at once.
    if (errno != EEXIST || attempt == 8) return std::unexpected(os_error("failed to create folder", path, errno));
  }
}

// A new file written piece by piece; one that is not closed whole is removed
// with its folder by the caller.
class NewFile {
 public:
  static Result<NewFile> create(const std::string& path) {
    // O_CREAT with O_EXCL fails when the path exists, a link included, so a file is never
    // overwritten or written through a link; 0700 lets the owner run the installer; O_CLOEXEC
    // keeps the descriptor out of launched processes.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) return std::unexpected(os_error("failed to create file", path, errno));
    return NewFile(path, fd);
  }
  // The moved-from object gets -1, so only one destructor closes the descriptor.
  NewFile(NewFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  NewFile& operator=(NewFile&&) = delete;
  // Errors from this close are lost; callers that need them call close().
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<void> write(std::string_view bytes) {
    while (!bytes.empty()) {
      // write may store fewer bytes than asked; the loop drops what was written and retries the
      // rest, and retries on EINTR.
      ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error("failed to write file", path_, errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }
  // A full disk may show only here (a file system that writes back late).
  Result<void> close() {
    // fd_ becomes -1 before the result is checked, so the destructor never closes the descriptor a
    // second time even when close failed; errno is read at once.
    int code = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
    if (code != 0) return std::unexpected(os_error("failed to write file", path_, code));
    return {};
  }

 private:
  NewFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// A partial file left by a failed write is not removed here; the caller's FolderGuard removes it
// with the folder.
Result<void> write_new_file(const std::string& path, std::string_view bytes) {
  auto file = NewFile::create(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->close();
}

void remove_folder(const std::string& folder) {
  std::error_code ec;
  // Removal comes before the path is erased, so while it runs another thread's remove_leftovers
  // still counts the folder as this process's and skips it.
  fs::remove_all(folder, ec);
  std::lock_guard lock(made_mutex);
  made_here.erase(folder);
}

// Removes the folder of an install that did not come to a plan, with
// whatever was written into it.
struct FolderGuard {
  std::string folder;
  // Set true only once a plan is ready; every earlier return in prepare_installer leaves it false,
  // and the folder goes.
  bool keep = false;
  ~FolderGuard() {
    if (!keep) remove_folder(folder);
  }
};

// The archive library is loaded when the first archive is unpacked, not at
// start-up: it brings a cryptographic library whose relocated tables alone
// would stay resident in every client that never installs an update.
struct Zip {
  // Each member is typed from the libzip declaration by decltype, so the header supplies only
  // types; the pointers are filled by name from the library at run time.
  decltype(&::zip_error_init) error_init = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_source_buffer_create) source_buffer_create = nullptr;
  decltype(&::zip_source_free) source_free = nullptr;
  decltype(&::zip_open_from_source) open_from_source = nullptr;
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_strerror) strerror = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_get_name) get_name = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_file_strerror) file_strerror = nullptr;
};

// The loaded library, found once; the reason when it cannot be had.
const Result<Zip>& zip() {
  // The static is initialised once, even with threads racing; a failure is cached too, so later
  // calls return the same error without opening the library again.
  static const Result<Zip> loaded = []() -> Result<Zip> {
    // RuntimeLibrary has no destructor that closes its handle, so the pointers taken stay valid
    // after this object ends.
    RuntimeLibrary library("libzip.so.4");
    Zip api;
    library.take(api.error_init, "zip_error_init");
    library.take(api.error_fini, "zip_error_fini");
    library.take(api.error_strerror, "zip_error_strerror");
    library.take(api.source_buffer_create, "zip_source_buffer_create");
    library.take(api.source_free, "zip_source_free");
    library.take(api.open_from_source, "zip_open_from_source");
    library.take(api.discard, "zip_discard");
    library.take(api.strerror, "zip_strerror");
    library.take(api.get_num_entries, "zip_get_num_entries");
    library.take(api.get_name, "zip_get_name");
    library.take(api.fopen_index, "zip_fopen_index");
    library.take(api.fread, "zip_fread");
    library.take(api.fclose, "zip_fclose");
    library.take(api.file_strerror, "zip_file_strerror");
    // take never fails by itself; loaded reports either the failed open or that some function was
    // not found.
    if (auto opened = library.loaded("the Zip archive library"); !opened) return std::unexpected(opened.error());
    return api;
  }();
  return loaded;
}

struct ZipDeleter {
  // These deleters run only on objects made after extract_archive checked zip(), so the
  // dereference finds a loaded library.
  void operator()(zip_t* archive) const { zip()->discard(archive); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* file) const { zip()->fclose(file); }
};

// An entry name that stays inside the folder: relative and without "..";
// "." and empty parts ("./setup.exe", "a//b") name nothing and are dropped.
std::optional<fs::path> safe_entry_path(std::string_view name) {
  // Examples: "./setup.exe" gives "setup.exe", "a//b" gives "a/b", "dir/" gives "dir"; "/etc/x",
  // "a/../b", any name with a backslash, and "./" (nothing left) are refused.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return std::nullopt;
  fs::path relative;
  std::string_view rest = name;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") relative /= std::string(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (relative.empty()) return std::nullopt;
  return relative;
}

Result<void> extract_archive(std::string_view bytes, const std::string& folder) {
  const Result<Zip>& api = zip();
  if (!api) return std::unexpected(api.error());
  zip_error_t error;
  api->error_init(&error);
  // With freep 0, libzip does not take ownership of the bytes; they must outlive the archive,
  // which holds because the archive is destroyed before this function returns.
  zip_source_t* source = api->source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = api->error_strerror(&error);
    api->error_fini(&error);
    return fail(std::move(text));
  }
  // On success the archive owns the source; on failure the source is still this function's to
  // free, hence the source_free below.
  std::unique_ptr<zip_t, ZipDeleter> archive(api->open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    api->source_free(source);
    std::string text = "invalid Zip archive: " + std::string(api->error_strerror(&error));
    api->error_fini(&error);
    return fail(std::move(text));
  }
  api->error_fini(&error);
  zip_int64_t count = api->get_num_entries(archive.get(), 0);
  // The count is checked before anything is written, so an oversized listing fails with the folder
  // still empty.
  if (count > static_cast<zip_int64_t>(max_archive_entries))
    return fail("invalid Zip archive: it holds more than " + std::to_string(max_archive_entries) + " entries");
  std::uint64_t extracted = 0;
  for (zip_int64_t i = 0; i < count; i++) {
    const char* raw_name = api->get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    // A missing name becomes empty, which safe_entry_path refuses, so it is reported as an entry
    // outside its folder.
    std::string name = raw_name ? raw_name : "";
    auto relative = safe_entry_path(name);
    if (!relative) return fail("invalid Zip archive: the entry `" + name + "` would be written outside its folder");
    fs::path target = fs::path(folder) / *relative;
    std::error_code ec;
    // A name ending in '/' is a folder entry: it is created and has no data to read.
    if (name.ends_with('/')) {
      fs::create_directories(target, ec);
      if (ec) return fail("failed to create folder " + target.string() + ": " + ec.message());
      continue;
    }
    // Parents are made for file entries too, since an archive may list "bin/setup.exe" without a
    // "bin/" entry.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("failed to create folder " + target.parent_path().string() + ": " + ec.message());
    std::unique_ptr<zip_file_t, ZipFileDeleter> file(api->fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) return fail("invalid Zip archive: " + std::string(api->strerror(archive.get())));
    // NewFile refuses an existing path, so a second entry with the same name, or a file under a
    // name already made as a folder, fails here instead of overwriting.
    auto out = NewFile::create(target.string());
    if (!out) return std::unexpected(out.error());
    // Streamed to disk as it is inflated: an entry is never held whole, and
    // what the archive unpacks to is counted against the bound as it comes.
    std::string chunk(65536, '\0');
    for (;;) {
      zip_int64_t got = api->fread(file.get(), chunk.data(), chunk.size());
      if (got < 0) return fail("invalid Zip archive: " + std::string(api->file_strerror(file.get())));
      if (got == 0) break;
      const auto size = static_cast<std::uint64_t>(got);
      // Written as a subtraction so extracted + size cannot overflow; extracted never exceeds the
      // bound, so the subtraction cannot wrap. Example: with 10 bytes of room left, a chunk of
      // 65536 fails. The bound is 2 << 30 bytes, and shifting it right by 30 prints 2.
      if (size > max_extracted_bytes - extracted)
        return fail("invalid Zip archive: it unpacks to more than " + std::to_string(max_extracted_bytes >> 30) + " GiB");
      extracted += size;
      if (auto written = out->write(std::string_view(chunk.data(), static_cast<std::size_t>(got))); !written)
        return written;
    }
    // On any earlier return, out's destructor closes the file and the guard in prepare_installer
    // removes it.
    if (auto closed = out->close(); !closed) return closed;
  }
  return {};
}

// Passive, and any value outside the three cases, leaves the switch and gets "/passive".
std::string_view msi_mode_argument(config::InstallMode mode) {
  switch (mode) {
    case config::InstallMode::BasicUi: return "/qb+";
    case config::InstallMode::Quiet: return "/quiet";
    case config::InstallMode::Passive: break;
  }
  return "/passive";
}

// Passive and any other value fall through to {"/P", "/R"}; BasicUi adds no mode flags.
std::vector<std::string> nsis_mode_arguments(config::InstallMode mode) {
  switch (mode) {
    case config::InstallMode::BasicUi: return {};
    case config::InstallMode::Quiet: return {"/S", "/R"};
    case config::InstallMode::Passive: break;
  }
  return {"/P", "/R"};
}

}  // namespace

// Tests run in order and the first match wins, with the Zip signatures first. Input that matches
// none, an empty one included, fails.
Result<InstallerKind> installer_kind(std::string_view b) {
  auto starts = [&](std::string_view prefix) { return b.starts_with(prefix); };
  using namespace std::string_view_literals;
  if (b.size() >= 4 && (starts("PK\x03\x04"sv) || starts("PK\x05\x06"sv) || starts("PK\x07\x08"sv)))
    return InstallerKind::Zip;
  if (b.size() >= 8 && starts("PK00PK\x03\x04"sv)) return InstallerKind::Zip;
  if (starts("MZ")) return InstallerKind::Nsis;
  if (starts("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return InstallerKind::Msi;
  return fail("invalid updater binary format");
}

std::string escape_nsis_argument(std::string_view argument) {
  bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      backslashes++;
    } else {
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

// Text with no space or quote is returned as is, even with '=' in it. Otherwise each quote becomes
// four quotes and the whole is wrapped in doubled quotes, since it sits inside LAUNCHAPPARGS="..."
// where a doubled quote stands for one: a b becomes ""a b"". For -x=a b only the value is wrapped,
// giving -x=""a b"". An empty argument becomes four quotes.
std::string escape_msi_argument(std::string_view argument) {
  if (argument.empty()) return R"("""")";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped;
  for (char c : argument) {
    if (c == '"') escaped += R"("""")";
    else escaped += c;
  }
  auto equals = escaped.find('=');
  if (escaped.starts_with('-') && equals != std::string::npos)
    return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
  return "\"\"" + escaped + "\"\"";
}

Result<InstallPlan> prepare_installer(std::string_view bytes, const InstallInputs& inputs) {
  auto kind = installer_kind(bytes);
  if (!kind) return std::unexpected(kind.error());
  // Leftovers go before this run's folder exists, so the new folder is never among them.
  remove_leftovers(inputs);
  auto folder = create_folder(inputs);
  if (!folder) return std::unexpected(folder.error());
  FolderGuard guard{*folder};
  InstallPlan plan;
  plan.temporary_folder = *folder;
  // An executable or package is written as is under a fixed name whose extension follows the kind,
  // so ".msi" or ".exe" matches what is launched.
  if (*kind != InstallerKind::Zip) {
    plan.msi = *kind == InstallerKind::Msi;
    plan.installer_path = (fs::path(*folder) / (inputs.app_name + "-" + inputs.version + "-installer" +
                                                 (plan.msi ? ".msi" : ".exe"))).string();
    if (auto written = write_new_file(plan.installer_path, bytes); !written) return std::unexpected(written.error());
    guard.keep = true;
    return plan;
  }
  if (auto extracted = extract_archive(bytes, *folder); !extracted) return std::unexpected(extracted.error());
  // The first top-level entry with the exact extension, in listing order.
  std::error_code ec;
  // Only top-level entries are looked at, and the extension match is exact and case-sensitive, so
  // "setup.EXE" or "bin/setup.exe" is not found; which of two candidates is taken depends on the
  // order the file system lists them.
  for (const auto& entry : fs::directory_iterator(*folder, ec)) {
    auto extension = entry.path().extension().string();
    // Only a regular file is an installer: an entry "setup.exe/" makes a folder of that name.
    std::error_code status_ec;
    if (!fs::is_regular_file(fs::symlink_status(entry.path(), status_ec))) continue;
    if (extension == ".exe" || extension == ".msi") {
      plan.installer_path = entry.path().string();
      plan.msi = extension == ".msi";
      guard.keep = true;
      return plan;
    }
  }
  // ec is set only when listing failed; otherwise no entry qualified. Either way the guard removes
  // the folder.
  if (ec) return fail("failed to list folder " + *folder + ": " + ec.message());
  return fail("binary for the current target not found in the archive");
}

void discard_installer(const InstallPlan& plan) { remove_folder(plan.temporary_folder); }

// The first program argument, the program path, is dropped. NSIS runs the installer itself with
// mode flags, "/UPDATE", "/ARGS", the escaped program arguments, then the installer arguments as
// given. MSI runs msiexec from System32 under system_root, or by bare name when that is null.
// parameters joins the list with single spaces. Example: Quiet, NSIS, program args {"/opt/app",
// "--x"} gives "/S /R /UPDATE /ARGS --x".
platform::InstallerLaunch installer_launch(const InstallPlan& plan, const InstallInputs& inputs, const char* system_root) {
  platform::InstallerLaunch launch;
  launch.mode = std::string(config::install_mode_name(inputs.mode));
  auto& args = launch.arguments;
  const auto program_args = std::span(inputs.program_args).subspan(inputs.program_args.empty() ? 0 : 1);
  if (!plan.msi) {
    launch.kind = "nsis";
    launch.program = plan.installer_path;
    args = nsis_mode_arguments(inputs.mode);
    args.push_back("/UPDATE");
    args.push_back("/ARGS");
    for (const auto& argument : program_args) args.push_back(escape_nsis_argument(argument));
    args.insert(args.end(), inputs.installer_args.begin(), inputs.installer_args.end());
  } else {
    launch.kind = "msi";
    launch.program = system_root ? std::string(system_root) + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
    // The package path is quoted as one argument; installer arguments come after the fixed ones,
    // unescaped.
    args = {"/i", "\"" + plan.installer_path + "\"", std::string(msi_mode_argument(inputs.mode)), "/promptrestart"};
    args.insert(args.end(), inputs.installer_args.begin(), inputs.installer_args.end());
    args.push_back("AUTOLAUNCHAPP=True");
    std::string launch_args;
    for (const auto& argument : program_args) {
      if (!launch_args.empty()) launch_args += ' ';
      launch_args += escape_msi_argument(argument);
    }
    // The program arguments, each escaped and joined by spaces, are wrapped in one pair of quotes
    // as a single property value.
    args.push_back("LAUNCHAPPARGS=\"" + launch_args + "\"");
  }
  for (const auto& argument : args) {
    if (!launch.parameters.empty()) launch.parameters += ' ';
    launch.parameters += argument;
  }
  return launch;
}

}  // namespace sorvik::services::updater
