// The fuzz targets linked into the replay program, found by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct FuzzTarget {
  std::string_view name;
  int (*test_one_input)(const std::uint8_t* data, std::size_t size);
  int (*initialize)(int* argc, char*** argv);  // null where the target has none
};

// Null when no target has that name.
const FuzzTarget* find_fuzz_target(std::string_view name);
