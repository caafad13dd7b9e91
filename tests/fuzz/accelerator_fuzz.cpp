// Menu accelerators: what reads prints in a normal spelling that reads back
// to itself.
#include "sorvik/services/menu/accelerator.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto normal = sorvik::services::menu::parse_accelerator(sorvik::fuzz::as_text(data, size));
  if (!normal) return 0;
  auto again = sorvik::services::menu::parse_accelerator(*normal);
  sorvik::fuzz::require(again && *again == *normal, "a normal spelling reads back to itself", *normal);
  return 0;
}
