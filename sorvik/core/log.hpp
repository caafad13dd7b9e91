// The log facade. Off until a logger is installed (the client installs none, so
// every record is discarded); tests install one to capture records.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sorvik::log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Record {
  Level level;
  std::string target;  // e.g. "sorvik::app"
  std::string message;
};

using Logger = std::function<void(const Record&)>;

// Installs `logger` (an empty function turns logging off again).
void set_logger(Logger logger);
bool enabled();

// Offers a record to the installed logger; nothing happens without one. The
// text is built only when a logger is there.
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

std::string_view level_name(Level level);

}  // namespace sorvik::log
