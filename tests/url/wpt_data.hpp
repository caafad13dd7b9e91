// Reading the web-platform-tests URL data: the files are JSON written for
// JavaScript, whose strings may hold lone surrogates.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace sorvik::url::testing {

// A page hands the parser a USVString, in which every lone surrogate has
// become U+FFFD; rewriting those escapes the same way lets a strict JSON
// reader take the file unchanged otherwise.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](std::size_t at) -> long {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    char* end = nullptr;
    std::string digits = text.substr(at + 2, 4);
    long v = std::strtol(digits.c_str(), &end, 16);
    return end == digits.c_str() + 4 ? v : -1;
  };
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
    } else if (c == '\\') {
      long v = hex4(i);
      if (v >= 0xD800 && v <= 0xDBFF) {
        long next = hex4(i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          out.append(text, i, 12);
          i += 11;
        } else {
          out += "\\uFFFD";
          i += 5;
        }
      } else if (v >= 0xDC00 && v <= 0xDFFF) {
        out += "\\uFFFD";
        i += 5;
      } else {
        out.append(text, i, 2);
        ++i;
      }
    } else {
      out += c;
    }
  }
  return out;
}

inline nlohmann::json load_wpt(const std::string& name) {
  const char* dir = std::getenv("SORVIK_TESTDATA");
  std::ifstream file(std::string(dir ? dir : "tests/data") + "/wpt-url/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

}  // namespace sorvik::url::testing
