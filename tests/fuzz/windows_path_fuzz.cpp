// The Windows path rules: normalising is idempotent and never turns a
// relative name into a drive or a root, and the executable-folder rule keeps
// every path inside its folder once read back by ordinary rules.
#include "sorvik/services/path/windows_path.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace path = sorvik::services::path;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = sorvik::fuzz::pieces(sorvik::fuzz::as_text(data, size), 2);
  const std::string_view text = parts[0];

  const std::string once = path::normalize(text);
  sorvik::fuzz::require(path::normalize(once) == once, "normalising twice gives the same text", text);
  const path::ParsedPath parsed = path::parse_path(text);
  if (parsed.prefix == path::PrefixKind::None && !parsed.physical_root) {
    const path::ParsedPath result = path::parse_path(once);
    sorvik::fuzz::require(result.prefix == path::PrefixKind::None && !result.physical_root,
                          "a relative name stays relative", text);
  }

  static constexpr std::string_view base = R"(C:\app\bin)";
  const std::string confined = path::append_confined(base, text);
  const std::string read_back = path::normalize_components(confined);
  sorvik::fuzz::require(read_back == base || read_back.starts_with(std::string(base) + "\\"),
                        "the executable-folder rule stays inside the folder", text);

  (void)path::basename(text, parts[1].empty() ? std::nullopt : std::optional<std::string_view>(parts[1]));
  (void)path::dirname(text);
  (void)path::extname(text);
  (void)path::is_absolute(text);
  (void)path::strip_verbatim(text);
  const std::vector<std::string> list{std::string(text), std::string(parts[1])};
  (void)path::join(list);
  (void)path::resolve(R"(C:\Users\fuzz)", list);
  (void)path::push_path(text, parts[1]);
  return 0;
}
