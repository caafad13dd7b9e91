// The package information of the context record.
#pragma once

#include "sorvik/runtime/context.hpp"

namespace quorvanta {

inline constexpr char package_name[] = "Quorvanta";
inline constexpr char package_version[] = "3.1.56";
inline constexpr char package_authors[] = "you";
inline constexpr char package_description[] = "A Sorvik App";
inline constexpr char package_code_name[] = "app";

// The version is parsed here (checked: a failure stops the builder).
sorvik::PackageInfo build_package_info();

}  // namespace quorvanta
