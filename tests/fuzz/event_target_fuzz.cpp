// The event-target argument of the event commands, on any JSON value: a
// target that reads writes back as a value that reads to the same target.
#include "sorvik/ipc/events.hpp"
#include "sorvik/json/json.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = sorvik::json::parse(sorvik::fuzz::as_text(data, size));
  if (!parsed) return 0;
  auto target = sorvik::ipc::read_event_target(*parsed);
  if (!target) return 0;
  auto again = sorvik::ipc::read_event_target(sorvik::ipc::event_target_json(*target));
  sorvik::fuzz::require(again && again->kind == target->kind && again->label == target->label,
                        "a target reads back as itself");
  return 0;
}
