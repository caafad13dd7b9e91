// The strict JSON reader: no crash on any text, and what it accepts dumps to
// a text that it reads back to the same value.
#include "sorvik/json/json.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = sorvik::json::parse(sorvik::fuzz::as_text(data, size));
  if (!parsed) return 0;
  const std::string dumped = parsed->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  auto again = sorvik::json::parse(dumped);
  sorvik::fuzz::require(again.has_value(), "a dumped value reads back", dumped);
  sorvik::fuzz::require(again->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) == dumped,
                        "dumping a read-back value gives the same text", dumped);
  (void)sorvik::json::describe(*parsed);
  return 0;
}
