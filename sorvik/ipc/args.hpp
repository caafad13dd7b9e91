// The argument reader every service command uses: each argument is the member
// of the same name of the request body, and every failure has one text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "sorvik/ipc/request.hpp"
#include "sorvik/json/json.hpp"

namespace sorvik::ipc {

class CommandArgs {
 public:
  // `command` is the name after the "|" (e.g. "listen").
  CommandArgs(std::string_view command, const RequestBody& body) : command_(command), body_(body) {}

  std::string_view command() const { return command_; }
  bool is_bytes() const { return std::holds_alternative<Bytes>(body_); }
  const RequestBody& body() const { return body_; }

  // "invalid args `name` for command `command`: reason"
  Error invalid(std::string_view name, std::string_view reason) const {
    return Error("invalid args `" + std::string(name) + "` for command `" + std::string(command_) + "`: " + std::string(reason));
  }

  // The member itself, or the failure of a missing or unreadable one.
  Result<const json::Json*> member(std::string_view name, bool required) const {
    if (const auto* bytes = std::get_if<Bytes>(&body_)) {
      (void)bytes;
      return std::unexpected(invalid(name, "command " + std::string(command_) + " expected a value for key " +
                                               std::string(name) + " but the IPC call used a bytes payload"));
    }
    const json::Json& object = std::get<json::Json>(body_);
    auto found = json::member(object, name);
    if (!found) return std::unexpected(invalid(name, found.error().text()));
    const json::Json* value = *found;
    if (!value && required)
      return std::unexpected(invalid(name, "command " + std::string(command_) + " missing required key " + std::string(name)));
    return value;
  }

  template <class Reader>
  auto required(std::string_view name, Reader&& reader) const
      -> Result<typename std::invoke_result_t<Reader, const json::Json&>::value_type> {
    auto value = member(name, true);
    if (!value) return std::unexpected(value.error());
    auto read = reader(**value);
    if (!read) return std::unexpected(invalid(name, read.error().text()));
    return std::move(*read);
  }

  // Absent or null: none.
  template <class Reader>
  auto optional(std::string_view name, Reader&& reader) const
      -> Result<std::optional<typename std::invoke_result_t<Reader, const json::Json&>::value_type>> {
    using T = typename std::invoke_result_t<Reader, const json::Json&>::value_type;
    auto value = member(name, false);
    if (!value) return std::unexpected(value.error());
    if (!*value || (*value)->is_null()) return std::optional<T>{};
    auto read = reader(**value);
    if (!read) return std::unexpected(invalid(name, read.error().text()));
    return std::optional<T>(std::move(*read));
  }

 private:
  std::string_view command_;
  const RequestBody& body_;
};

}  // namespace sorvik::ipc
