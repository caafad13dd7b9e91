// The argument reader every command uses, on any JSON body: named members
// through the shared readers, channels and sequences.
#include "sorvik/ipc/args.hpp"
#include "sorvik/ipc/channel.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first NUL-separated piece names the member; the second is the body.
  auto parts = sorvik::fuzz::pieces(sorvik::fuzz::as_text(data, size), 2);
  auto parsed = sorvik::json::parse(parts[1]);
  // A second piece that is not valid JSON is passed as raw bytes, so the readers meet both body
  // kinds.
  sorvik::ipc::RequestBody body = parsed ? sorvik::ipc::RequestBody(*parsed)
                                         : sorvik::ipc::RequestBody(sorvik::ipc::Bytes{std::string(parts[1])});
  sorvik::ipc::CommandArgs args("fuzz", body);
  // Every reader asks for the same member name, whatever its type turns out to be. The results are
  // discarded; only crashes or aborts count.
  const std::string name(parts[0]);
  (void)args.required(name, sorvik::json::read_string);
  (void)args.optional(name, sorvik::json::read_integer<std::uint32_t>);
  (void)args.optional(name, sorvik::json::read_integer<std::int64_t>);
  (void)args.optional(name, sorvik::json::read_f64);
  (void)args.optional(name, sorvik::json::read_bool);
  (void)args.optional(name, sorvik::ipc::parse_channel_value);
  (void)args.optional(name, [](const sorvik::json::Json& value) {
    // A list of strings, read through the shared sequence reader.
    return sorvik::json::read_sequence(value, sorvik::json::read_string);
  });
  // The variants are a static array, so the capture-less lambda below can refer to them.
  static constexpr std::string_view variants[] = {"basicUi", "quiet", "passive"};
  (void)args.optional(name, [](const sorvik::json::Json& value) { return sorvik::json::read_variant(value, variants); });
  return 0;
}
