#include "sorvik/assets/mime.hpp"

#include <gtest/gtest.h>

#include "sorvik/assets/scheme.hpp"
#include "tests/assets/tables.hpp"

namespace {

using namespace sorvik::assets;
using namespace std::string_literals;

// Each fixture file requested under its own key.
TEST(Mime, FixtureFilesByKind) {
  AssetProvider provider(assets_test::fixture_table);
  struct Row { std::string_view path, mime; };
  for (Row row : {Row{"/index.html", "text/html"}, Row{"/privacy/index.html", "text/html"},
                  Row{"/about.html", "text/html"}, Row{"/assets/index-3f9c2a.js", "text/javascript"},
                  Row{"/register-sw.js", "text/javascript"}, Row{"/assets/index-3f9c2a.js.map", "text/html"},
                  Row{"/assets/index-8d1e4b.css", "text/css"}, Row{"/manifest.json", "application/json"},
                  Row{"/.well-known/assetlinks.json", "application/json"}, Row{"/site.webmanifest", "text/html"},
                  Row{"/apple-app-site-association", "text/html"}, Row{"/robots.txt", "text/plain"},
                  Row{"/empty.txt", "text/plain"}, Row{"/sitemap.xml", "text/xml"},
                  Row{"/images/logos/Logo.svg", "image/svg+xml"}, Row{"/images/logo.png", "image/png"},
                  Row{"/images/background/Quorvanta21x.png", "image/png"}, Row{"/images/photo.jpg", "image/jpeg"},
                  Row{"/images/spinner.gif", "image/gif"}, Row{"/images/agent.webp", "image/webp"},
                  Row{"/favicon.ico", "image/vnd.microsoft.icon"}, Row{"/sounds/notification.mp3", "audio/mpeg"}}) {
    auto asset = resolve_asset(provider, row.path);
    ASSERT_TRUE(asset) << row.path;
    EXPECT_EQ(asset->mime_type, row.mime) << row.path;
    EXPECT_TRUE(provider.get(row.path)) << row.path << " is not itself packed";
  }
}

std::string pe_image(bool dll) {
  std::string image(0x100, '\0');
  image[0] = 'M', image[1] = 'Z', image[0x3c] = 0x80;
  image.replace(0x80, 4, "PE\0\0"s);
  image[0x80 + 22 + 1] = dll ? 0x20 : 0x01;  // characteristics, high byte
  return image;
}

TEST(Mime, Sniffing) {
  struct Row { std::string content; std::optional<std::string_view> mime; };
  const Row rows[] = {
      {"\0asm\x01\0\0\0"s, "application/wasm"},
      {"\x7f" "ELF\x02\x01"s, "application/x-executable"},
      {pe_image(false), "application/vnd.microsoft.portable-executable"},
      {pe_image(true), "application/vnd.microsoft.portable-executable"},
      {"\xca\xfe\xba\xbe\0\0\0\x34"s, "application/java"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF89a", "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\0\0\0WEB"s, std::nullopt},
      {"\0\0\1\0\1\0"s, "image/vnd.microsoft.icon"},
      {"ID3\x03", "audio/mpeg"},
      {"\xff\xfb\x90", "audio/mpeg"},
      {"ID", std::nullopt},
      {"OggS\0\x02"s + std::string(22, '\0') + "OpusHead"s, "audio/opus"},
      {"OggS\0\x02"s, "audio/ogg"},
      {"RIFF\0\0\0\0WAVEfmt "s, "audio/x-wav"},
      {"\0\0\0\x20" "ftypisom\0\0\0\0"s, "video/mp4"},
      {"\0\0\0\x20" "ftypM4A \0\0\0\0"s, "audio/m4a"},
      {"\x1a\x45\xdf\xa3\x01\0\0\0\0\0\0\x1f\x42\x82\x84webm"s, "video/webm"},
      {"wOF2", "application/font-woff"},
      {"PK\x03\x04\x14\0\0\0\0\0"s + std::string(16, '\0') + "\x08\0\0\0mimetypeapplication/epub+zip"s, "application/epub+zip"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"\x1f\x8b\x08\0", "application/gzip"},
      {"%PDF-1.7", "application/pdf"},
      {"\x28\xb5\x2f\xfd", "application/zstd"},
      {"SQLite format 3\0"s, "application/vnd.sqlite3"},
      {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "application/x-ole-storage"},
      {std::string(257, ' ') + "ustar\0", "application/x-tar"},
      {"<!DOCTYPE html>", "text/html"},
      {" \t\r\n<HtMl lang=en>", "text/html"},
      {"<!-- comment -->", "text/html"},
      {"<b>bold</b>", "text/html"},
      {"<bx>", std::nullopt},
      {"<p", std::nullopt},
      {"<?xml version=\"1.0\"?>", "text/xml"},
      {"\xef\xbb\xbf <?XML version=\"1.0\"?>", "text/xml"},
      {"{\"name\": 1}", std::nullopt},
      {"plain text", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(sniff_mime_type(row.content), row.mime) << row.content;
}

TEST(Mime, ExtensionTableAndSvgRule) {
  struct Row { std::string_view path, mime; };
  for (Row row : {Row{"a.bin", "application/octet-stream"}, Row{"a.less", "text/css"}, Row{"a.sass", "text/css"},
                  Row{"a.styl", "text/css"}, Row{"a.csv", "text/csv"}, Row{"a.mjs", "text/javascript"},
                  Row{"a.jsonld", "application/ld+json"}, Row{"a.mp4", "video/mp4"}, Row{"a.rtf", "application/rtf"},
                  Row{"a.JS", "text/html"}, Row{"a.js.map", "text/html"}, Row{"noextension", "text/html"},
                  Row{"js", "text/javascript"}, Row{"dir.d/file", "text/html"}})
    EXPECT_EQ(mime_type_for_extension(row.path), row.mime) << row.path;
  // The path decides for ".svg" even when the content has a signature.
  EXPECT_EQ(choose_mime_type("\x89PNG", "logo.svg"), "image/svg+xml");
  EXPECT_EQ(choose_mime_type("\x89PNG", "logo.txt"), "image/png");
  EXPECT_EQ(choose_mime_type("body{}", "logo.css"), "text/css");
}

}  // namespace
