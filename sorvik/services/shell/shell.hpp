// The shell service: opens links with the default handler, or with one of a
// fixed list of programs, when they pass its validating expression.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services {

// The default validator of `open`: links of the mail, telephone and web schemes.
inline constexpr std::string_view shell_open_validator = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Whether `path` passes the validator: a search with Unicode word characters,
// case-sensitive, where "." is any character but a line feed.
bool passes_shell_validator(std::string_view path);

// The canonical program for a name the page gives ("Google Chrome" ->
// "google-chrome"), or "unknown program <name>".
Result<std::string> read_program(const nlohmann::ordered_json& value);

class ShellPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  Result<void> initialize(App& app, const nlohmann::ordered_json* settings) override;
  std::vector<std::string> page_scripts() const override;
  // "open"; the process commands are granted to no page here.
  bool invoke(CommandInvocation& call) override;
};

std::unique_ptr<ShellPlugin> new_shell_plugin();

}  // namespace sorvik::services
