// The MIME type of a served file: content sniffing first, then the extension.
#pragma once

#include <optional>
#include <string_view>

namespace sorvik::assets {

// The type of the first signature row that matches the content's leading bytes.
std::optional<std::string_view> sniff_mime_type(std::string_view content);

// The type for the text after the last "." of the path (case-sensitive);
// "text/html" for anything not in the table.
std::string_view mime_type_for_extension(std::string_view path);

// Sniffs unless the path ends with ".svg", then falls back to the extension.
std::string_view choose_mime_type(std::string_view content, std::string_view path);

}  // namespace sorvik::assets
