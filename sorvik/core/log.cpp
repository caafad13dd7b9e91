/*
 * Keeps the installed logger in a mutex-guarded shared pointer. Each write copies that pointer
 * under the lock and then calls the logger with the lock released, so a logger swapped out
 * mid-call stays alive until its call returns.
 */
#include "sorvik/core/log.hpp"

#include <memory>
#include <mutex>

namespace sorvik::log {
namespace {

std::mutex mutex;
std::shared_ptr<const Logger> installed;

std::shared_ptr<const Logger> current() {
  std::lock_guard lock(mutex);
  return installed;
}

}  // namespace

void set_logger(Logger logger) {
  std::lock_guard lock(mutex);
  // An empty function is stored as nullptr, which is the state that enabled() and write() treat as
  // logging off.
  installed = logger ? std::make_shared<const Logger>(std::move(logger)) : nullptr;
}

bool enabled() { return current() != nullptr; }

void write(Level level, std::string_view target, std::string_view message) {
  // The logger runs without the lock held, so it may log or swap loggers itself.
  if (auto logger = current()) (*logger)(Record{level, std::string(target), std::string(message)});
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

}  // namespace sorvik::log
