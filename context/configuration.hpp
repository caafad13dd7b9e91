// The client's compiled-in configuration record.
#pragma once

#include "sorvik/config/app_configuration.hpp"
#include "sorvik/core/error.hpp"

namespace quorvanta {

// Every address in the record is parsed here and a failed parse returned, so
// a bad deployment setting stops start-up instead of reaching the platform.
sorvik::Result<sorvik::config::AppConfiguration> build_app_configuration();

}  // namespace quorvanta
