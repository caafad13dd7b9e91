/*
 * Picks a MIME type for asset content by testing its leading bytes against an ordered table of
 * signatures, with a fixed extension table as fallback. Small readers give matchers bounds-checked
 * access (has_at, text_at) or unchecked little-endian reads that each caller guards by a size test
 * first. Helpers look inside container layouts (local file headers, compound-file directory
 * sectors, ftyp boxes, EBML headers) and at leading markup for HTML and XML. sniff_mime_type
 * returns the first matching row; choose_mime_type prefers it except for ".svg" paths and
 * otherwise takes the extension's type, defaulting to text/html.
 */
#include "sorvik/assets/mime.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace sorvik::assets {
namespace {

using Bytes = std::string_view;

// Casting through uint8_t makes bytes at or above 0x80 compare as 128..255 instead of negative
// chars, so signatures can be written as 0xFF. No bounds check here: callers keep i in range.
std::uint8_t byte_at(Bytes c, std::size_t i) { return static_cast<std::uint8_t>(c[i]); }

// Content that ends before the signature gives false rather than a read past the end; entries are
// compared as 0..255, so a value written as -1 would never match.
bool has_at(Bytes c, std::size_t offset, std::initializer_list<int> sig) {
  if (c.size() < offset + sig.size()) return false;
  std::size_t i = offset;
  for (int b : sig)
    if (byte_at(c, i++) != b) return false;
  return true;
}
bool starts(Bytes c, std::initializer_list<int> sig) { return has_at(c, 0, sig); }
// The text counterpart of has_at: bounds-checked and exact, case included.
bool text_at(Bytes c, std::size_t offset, std::string_view text) {
  return c.size() >= offset + text.size() && c.substr(offset, text.size()) == text;
}
// Little-endian: bytes 0x34 then 0x12 at i give 0x1234. Neither this nor le32 checks bounds, so
// callers first confirm i + 1 (or i + 3) lies inside the content.
std::uint16_t le16(Bytes c, std::size_t i) { return byte_at(c, i) | byte_at(c, i + 1) << 8; }
std::uint32_t le32(Bytes c, std::size_t i) { return le16(c, i) | std::uint32_t{le16(c, i + 2)} << 16; }

// ISO base media files: "ftyp" at 4, the major brand at 8.
bool ftyp_brand(Bytes c, std::initializer_list<std::string_view> brands) {
  if (!text_at(c, 4, "ftyp") || c.size() < 12) return false;
  // Only the four bytes at offset 8 are compared, so a listed brand appearing elsewhere in the box
  // does not count.
  for (auto brand : brands)
    if (text_at(c, 8, brand)) return true;
  return false;
}

bool is_zip(Bytes c) { return starts(c, {'P', 'K', 3, 4}); }
// OpenDocument and similar: a stored "mimetype" first entry right after the header.
bool zip_mimetype(Bytes c, std::string_view type) {
  // Offset 38 is 30 plus the eight bytes of "mimetype", so the type text is found only when the
  // first entry's name is exactly that word, it has no extra field, and its data sits there
  // uncompressed.
  return is_zip(c) && text_at(c, 30, "mimetype") && text_at(c, 38, type);
}
// Office Open XML: one of the first entries lives under the part's folder.
bool zip_has_folder(Bytes c, std::string_view folder) {
  std::size_t at = 0;
  // At most eight headers are walked; the loop also ends when no header signature sits at the
  // current offset or fewer than 30 bytes remain.
  for (int entries = 0; entries < 8 && has_at(c, at, {'P', 'K', 3, 4}) && c.size() >= at + 30; ++entries) {
    std::size_t name_len = le16(c, at + 26), extra_len = le16(c, at + 28);
    std::size_t compressed = le32(c, at + 18);
    // A name running past the end of the content ends the walk with false instead of comparing a
    // partial name.
    if (c.size() < at + 30 + name_len) return false;
    if (c.substr(at + 30, name_len).starts_with(folder)) return true;
    if (le16(c, at + 6) & 0x8) return false;  // sizes follow the data; cannot walk on
    // Next header offset: name length 19, extra 0 and compressed size 400 at offset 0 put the next
    // header at 30 + 19 + 0 + 400 = 449.
    at += 30 + name_len + extra_len + compressed;
  }
  return false;
}

bool is_pe(Bytes c) { return starts(c, {'M', 'Z'}); }
bool pe_is_dll(Bytes c) {
  // The 0x40 minimum covers the 32-bit read at 0x3c, which ends exactly at 0x40.
  if (!is_pe(c) || c.size() < 0x40) return false;
  // pe is an offset taken from the file itself; it must land inside the content on a "PE\0\0"
  // marker with 24 bytes available, so the field at pe + 22 is readable before its bit is tested.
  std::size_t pe = le32(c, 0x3c);
  return pe < c.size() && has_at(c, pe, {'P', 'E', 0, 0}) && c.size() >= pe + 24 &&
         (le16(c, pe + 22) & 0x2000) != 0;
}
bool is_coff_object(Bytes c) {
  if (c.size() < 20) return false;
  std::uint16_t machine = le16(c, 0);
  // The first 16-bit field must be one of four listed values; the size guard of 20 covers the read
  // at 16.
  bool known = machine == 0x014c || machine == 0x8664 || machine == 0xaa64 || machine == 0x01c4;
  return known && le16(c, 16) == 0;  // objects carry no optional header
}

bool is_ole(Bytes c) { return starts(c, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}); }
// Looks for a stream name in the first directory sector of a compound file.
bool ole_has_stream(Bytes c, std::initializer_list<std::u16string_view> names) {
  // The 512-byte minimum covers the header fields read at 30 and 48.
  if (!is_ole(c) || c.size() < 512) return false;
  unsigned shift = le16(c, 30);
  // Bounding the shift keeps sector between 128 and 65536 bytes and the shift itself in range.
  if (shift < 7 || shift > 16) return false;
  std::size_t sector = std::size_t{1} << shift;
  // The directory index becomes a byte offset one sector in: with shift 9 and index 0 the
  // directory starts at byte 512.
  std::size_t dir = (std::size_t{le32(c, 48)} + 1) * sector;
  // Entries are 128 bytes apart; only the first directory sector is scanned, and an entry that
  // would run past the content ends the scan.
  for (std::size_t e = dir; e + 128 <= c.size() && e < dir + sector; e += 128) {
    std::size_t len = le16(c, e + 64);
    // The length counts bytes including a final unit; lengths outside 2..64 mark an entry to skip.
    if (len < 2 || len > 64) continue;
    std::u16string name;
    // The last unit is dropped: a length of 10 reads four units at offsets 0, 2, 4 and 6, e.g.
    // "Book". Names then compare exactly, case included.
    for (std::size_t i = 0; i + 2 < len; i += 2) name.push_back(static_cast<char16_t>(le16(c, e + i)));
    for (auto wanted : names)
      if (name == wanted) return true;
  }
  return false;
}

// Vertical tab is not among the skipped bytes, so it ends the leading whitespace.
bool is_ws(char ch) { return ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r' || ch == ' '; }
// upper must already be uppercase; only ASCII a to z are folded, so "<html" matches "<HTML" while
// every other byte must be equal as it is.
bool ieq_prefix(Bytes c, std::size_t at, std::string_view upper) {
  if (c.size() < at + upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    char ch = c[at + i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch != upper[i]) return false;
  }
  return true;
}

bool is_html(Bytes c) {
  std::size_t at = 0;
  while (at < c.size() && is_ws(c[at])) ++at;
  static constexpr std::array<std::string_view, 17> tags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (auto tag : tags) {
    // A tag counts only when followed by '>' or a space: "<pre>" is not taken for "<P", a newline
    // after the name fails, and content ending right after the name ("<html") is not HTML. A
    // failing tag just moves on, so "<BODY>" fails on "<B" (next byte 'O') and then matches
    // "<BODY".
    if (!ieq_prefix(c, at, tag) || c.size() <= at + tag.size()) continue;
    char next = c[at + tag.size()];
    if (next == '>' || next == ' ') return true;
  }
  return false;
}

bool is_xml(Bytes c) {
  std::size_t at = 0;
  // Whitespace and byte-order marks are skipped over and over, in any mix, until a pass moves
  // nothing, so "\n", a mark and then " <?xml" still reaches the declaration.
  for (bool moved = true; moved;) {
    moved = false;
    while (at < c.size() && is_ws(c[at])) ++at, moved = true;
    for (auto bom : {std::string_view("\xEF\xBB\xBF"), std::string_view("\xFF\xFE"), std::string_view("\xFE\xFF")})
      if (text_at(c, at, bom)) at += bom.size(), moved = true;
  }
  return ieq_prefix(c, at, "<?XML");
}

bool is_mp3(Bytes c) { return c.size() >= 3 && (starts(c, {'I', 'D', '3'}) || starts(c, {0xFF, 0xFB})); }

bool ebml_doctype(Bytes c, std::string_view doctype) {
  if (!starts(c, {0x1A, 0x45, 0xDF, 0xA3})) return false;
  // The doctype may sit anywhere in the first 64 bytes; substr clamps for shorter content. With
  // the matroska row first, a header holding both texts is reported as matroska.
  return c.substr(0, 64).find(doctype) != std::string_view::npos;
}

// A plain function pointer, which captureless lambdas convert to, lets the table be constexpr.
struct Row {
  std::string_view type;
  bool (*matches)(Bytes);
};

// Order matters: the first matching row decides.
constexpr Row rows[] = {
    {"application/wasm", [](Bytes c) { return starts(c, {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00}); }},
    {"application/x-executable", [](Bytes c) { return starts(c, {0x7F, 'E', 'L', 'F'}); }},
    {"application/vnd.microsoft.portable-executable", [](Bytes c) { return is_pe(c) && !pe_is_dll(c); }},
    {"application/vnd.microsoft.portable-executable", pe_is_dll},
    {"application/java", [](Bytes c) { return starts(c, {0xCA, 0xFE, 0xBA, 0xBE}); }},
    {"application/x-llvm", [](Bytes c) { return starts(c, {'B', 'C', 0xC0, 0xDE}) || starts(c, {0xDE, 0xC0, 0x17, 0x0B}); }},
    {"application/x-mach-binary", [](Bytes c) {
       return starts(c, {0xFE, 0xED, 0xFA, 0xCE}) || starts(c, {0xFE, 0xED, 0xFA, 0xCF}) ||
              starts(c, {0xCE, 0xFA, 0xED, 0xFE}) || starts(c, {0xCF, 0xFA, 0xED, 0xFE});
     }},
    {"application/vnd.android.dex", [](Bytes c) { return starts(c, {'d', 'e', 'x', '\n'}) && has_at(c, 7, {0}); }},
    {"application/vnd.android.dey", [](Bytes c) { return starts(c, {'d', 'e', 'y', '\n'}) && has_at(c, 7, {0}); }},
    {"application/x-x509-ca-cert", [](Bytes c) { return starts(c, {0x30, 0x82}) && has_at(c, 4, {0x30, 0x82}); }},
    {"application/x-executable", is_coff_object},
    {"application/x-x509-ca-cert", [](Bytes c) { return c.starts_with("-----BEGIN CERTIFICATE-----"); }},
    {"application/epub+zip", [](Bytes c) { return zip_mimetype(c, "application/epub+zip"); }},
    {"application/x-mobipocket-ebook", [](Bytes c) { return text_at(c, 60, "BOOKMOBI"); }},
    {"image/jpeg", [](Bytes c) { return starts(c, {0xFF, 0xD8, 0xFF}); }},
    {"image/jp2", [](Bytes c) { return starts(c, {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}); }},
    {"image/png", [](Bytes c) { return starts(c, {0x89, 'P', 'N', 'G'}); }},
    {"image/gif", [](Bytes c) { return starts(c, {'G', 'I', 'F'}); }},
    {"image/webp", [](Bytes c) { return c.size() >= 12 && text_at(c, 8, "WEBP"); }},
    {"image/x-canon-cr2", [](Bytes c) { return (starts(c, {'I', 'I', 0x2A, 0}) || starts(c, {'M', 'M', 0, 0x2A})) && text_at(c, 8, "CR"); }},
    {"image/tiff", [](Bytes c) { return starts(c, {'I', 'I', 0x2A, 0}) || starts(c, {'M', 'M', 0, 0x2A}); }},
    {"image/bmp", [](Bytes c) { return starts(c, {'B', 'M'}) && has_at(c, 6, {0, 0, 0, 0}); }},
    {"image/vnd.ms-photo", [](Bytes c) { return starts(c, {'I', 'I', 0xBC}); }},
    {"image/vnd.adobe.photoshop", [](Bytes c) { return c.starts_with("8BPS"); }},
    {"image/vnd.microsoft.icon", [](Bytes c) { return starts(c, {0, 0, 1, 0}); }},
    {"image/heif", [](Bytes c) { return ftyp_brand(c, {"heic", "heix", "hevc", "hevx", "mif1", "msf1"}); }},
    {"image/avif", [](Bytes c) { return ftyp_brand(c, {"avif", "avis"}); }},
    {"image/jxl", [](Bytes c) { return starts(c, {0xFF, 0x0A}) || starts(c, {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}); }},
    {"image/openraster", [](Bytes c) { return zip_mimetype(c, "image/openraster"); }},
    {"image/vnd.djvu", [](Bytes c) { return c.starts_with("AT&TFORM") && text_at(c, 12, "DJV"); }},
    {"video/mp4", [](Bytes c) {
       // Brands are exact four-byte texts, so shorter ones are written padded with spaces, as in
       // "F4V ".
       return ftyp_brand(c, {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41",
                             "mp42", "mp4v", "mp71", "MSNV", "NDAS", "NDSC", "NDSH", "NDSM", "NDSP", "NDSS",
                             "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "F4V ", "F4P "});
     }},
    {"video/x-m4v", [](Bytes c) { return ftyp_brand(c, {"M4V ", "M4VH", "M4VP"}); }},
    {"video/x-matroska", [](Bytes c) { return ebml_doctype(c, "matroska"); }},
    {"video/webm", [](Bytes c) { return ebml_doctype(c, "webm"); }},
    {"video/quicktime", [](Bytes c) { return ftyp_brand(c, {"qt  "}) || text_at(c, 4, "moov"); }},
    {"video/x-msvideo", [](Bytes c) { return c.starts_with("RIFF") && text_at(c, 8, "AVI "); }},
    {"video/x-ms-wmv", [](Bytes c) { return starts(c, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}); }},
    {"video/mpeg", [](Bytes c) { return starts(c, {0, 0, 1, 0xBA}) || starts(c, {0, 0, 1, 0xB3}); }},
    {"video/x-flv", [](Bytes c) { return starts(c, {'F', 'L', 'V', 0x01}); }},
    {"audio/midi", [](Bytes c) { return c.starts_with("MThd"); }},
    {"audio/mpeg", is_mp3},
    {"audio/m4a", [](Bytes c) { return ftyp_brand(c, {"M4A "}); }},
    {"audio/opus", [](Bytes c) { return c.starts_with("OggS") && text_at(c, 28, "OpusHead"); }},
    {"audio/ogg", [](Bytes c) { return c.starts_with("OggS"); }},
    {"audio/x-flac", [](Bytes c) { return c.starts_with("fLaC"); }},
    {"audio/x-wav", [](Bytes c) { return c.starts_with("RIFF") && text_at(c, 8, "WAVE"); }},
    {"audio/amr", [](Bytes c) { return c.starts_with("#!AMR"); }},
    {"audio/aac", [](Bytes c) { return starts(c, {0xFF, 0xF1}) || starts(c, {0xFF, 0xF9}); }},
    {"audio/x-aiff", [](Bytes c) { return c.starts_with("FORM") && text_at(c, 8, "AIFF"); }},
    {"audio/x-dsf", [](Bytes c) { return c.starts_with("DSD "); }},
    {"audio/x-ape", [](Bytes c) { return c.starts_with("MAC "); }},
    {"application/font-woff", [](Bytes c) { return c.starts_with("wOFF"); }},
    {"application/font-woff", [](Bytes c) { return c.starts_with("wOF2"); }},
    {"application/font-sfnt", [](Bytes c) { return starts(c, {0, 1, 0, 0, 0}); }},
    {"application/font-sfnt", [](Bytes c) { return starts(c, {'O', 'T', 'T', 'O', 0}); }},
    {"application/msword", [](Bytes c) { return ole_has_stream(c, {u"WordDocument"}); }},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", [](Bytes c) { return zip_has_folder(c, "word/"); }},
    {"application/vnd.ms-excel", [](Bytes c) { return ole_has_stream(c, {u"Workbook", u"Book"}); }},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", [](Bytes c) { return zip_has_folder(c, "xl/"); }},
    {"application/vnd.ms-powerpoint", [](Bytes c) { return ole_has_stream(c, {u"PowerPoint Document"}); }},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", [](Bytes c) { return zip_has_folder(c, "ppt/"); }},
    {"application/vnd.oasis.opendocument.text", [](Bytes c) { return zip_mimetype(c, "application/vnd.oasis.opendocument.text"); }},
    {"application/vnd.oasis.opendocument.spreadsheet", [](Bytes c) { return zip_mimetype(c, "application/vnd.oasis.opendocument.spreadsheet"); }},
    {"application/vnd.oasis.opendocument.presentation", [](Bytes c) { return zip_mimetype(c, "application/vnd.oasis.opendocument.presentation"); }},
    {"application/epub+zip", [](Bytes c) { return zip_mimetype(c, "application/epub+zip"); }},
    {"application/zip", [](Bytes c) { return is_zip(c) || starts(c, {'P', 'K', 5, 6}) || starts(c, {'P', 'K', 7, 8}); }},
    {"application/x-tar", [](Bytes c) { return text_at(c, 257, "ustar"); }},
    {"application/x-par2", [](Bytes c) { return starts(c, {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'}); }},
    {"application/vnd.rar", [](Bytes c) { return starts(c, {'R', 'a', 'r', '!', 0x1A, 0x07}); }},
    {"application/gzip", [](Bytes c) { return starts(c, {0x1F, 0x8B, 0x08}); }},
    {"application/x-bzip2", [](Bytes c) { return c.starts_with("BZh"); }},
    {"application/vnd.bzip3", [](Bytes c) { return c.starts_with("BZ3v1"); }},
    {"application/x-7z-compressed", [](Bytes c) { return starts(c, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}); }},
    {"application/x-xz", [](Bytes c) { return starts(c, {0xFD, '7', 'z', 'X', 'Z', 0}); }},
    {"application/pdf", [](Bytes c) { return c.starts_with("%PDF"); }},
    {"application/x-shockwave-flash", [](Bytes c) { return c.starts_with("FWS") || c.starts_with("CWS") || c.starts_with("ZWS"); }},
    {"application/rtf", [](Bytes c) { return c.starts_with("{\\rtf"); }},
    {"application/octet-stream", [](Bytes c) {  // embedded OpenType font
       // No leading signature is required here, only bytes at 8 and 34, so the row is reached only
       // after every earlier row has failed.
       return text_at(c, 34, "LP") && (has_at(c, 8, {0, 0, 1, 0}) || has_at(c, 8, {1, 0, 2, 0}) || has_at(c, 8, {2, 0, 2, 0}));
     }},
    {"application/postscript", [](Bytes c) { return c.starts_with("%!"); }},
    {"application/vnd.sqlite3", [](Bytes c) { return c.starts_with(std::string_view("SQLite format 3\0", 16)); }},
    {"application/x-nintendo-nes-rom", [](Bytes c) { return starts(c, {'N', 'E', 'S', 0x1A}); }},
    {"application/x-google-chrome-extension", [](Bytes c) { return c.starts_with("Cr24"); }},
    {"application/vnd.ms-cab-compressed", [](Bytes c) { return c.starts_with("MSCF") || c.starts_with("ISc("); }},
    {"application/vnd.debian.binary-package", [](Bytes c) { return c.starts_with("!<arch>\ndebian-binary"); }},
    {"application/x-unix-archive", [](Bytes c) { return c.starts_with("!<arch>\n"); }},
    {"application/x-compress", [](Bytes c) { return starts(c, {0x1F, 0xA0}) || starts(c, {0x1F, 0x9D}); }},
    {"application/x-lzip", [](Bytes c) { return c.starts_with("LZIP"); }},
    {"application/x-rpm", [](Bytes c) { return starts(c, {0xED, 0xAB, 0xEE, 0xDB}); }},
    {"application/dicom", [](Bytes c) { return text_at(c, 128, "DICM"); }},
    {"application/zstd", [](Bytes c) { return starts(c, {0x28, 0xB5, 0x2F, 0xFD}); }},
    {"application/x-lz4", [](Bytes c) { return starts(c, {0x04, 0x22, 0x4D, 0x18}); }},
    {"application/x-ole-storage", is_ole},
    {"application/x-cpio", [](Bytes c) {
       // The two-byte values are the same pair in both byte orders, followed by three text
       // prefixes.
       return starts(c, {0x71, 0xC7}) || starts(c, {0xC7, 0x71}) || c.starts_with("070707") ||
              c.starts_with("070701") || c.starts_with("070702");
     }},
    {"text/html", is_html},
    {"text/xml", is_xml},
};
// Adding or removing a row fails the build until this count is changed to match.
static_assert(std::size(rows) == 95);

struct ExtensionType {
  std::string_view extension, type;
};
// Keys are lowercase, without the dot, and matched exactly.
constexpr ExtensionType extensions[] = {
    {"bin", "application/octet-stream"}, {"css", "text/css"},   {"less", "text/css"},
    {"sass", "text/css"},                {"styl", "text/css"},  {"csv", "text/csv"},
    {"html", "text/html"},               {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},           {"mjs", "text/javascript"},
    {"json", "application/json"},        {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},                {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},            {"txt", "text/plain"},
};

}  // namespace

// First match wins, so specific rows come before general ones: the CR2 row before tiff, opus
// before ogg, the debian package before the plain archive, the zip-based document types before
// zip, and HTML and XML last. Content matching no row, empty content included, gives nullopt.
std::optional<std::string_view> sniff_mime_type(std::string_view content) {
  for (const Row& row : rows)
    if (row.matches(content)) return row.type;
  return std::nullopt;
}

std::string_view mime_type_for_extension(std::string_view path) {
  auto dot = path.rfind('.');
  // The text after the last dot, or the whole path when there is none: "app.min.js" gives "js" and
  // so text/javascript, while "Style.CSS" gives "CSS", which matches no key.
  std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const auto& row : extensions)
    if (row.extension == extension) return row.type;
  // Any unlisted or missing extension falls back to text/html.
  return "text/html";
}

std::string_view choose_mime_type(std::string_view content, std::string_view path) {
  // An SVG starting with "<?xml" would be sniffed as text/xml, so ".svg" paths skip sniffing and
  // take image/svg+xml; the test is case-sensitive, so ".SVG" is still sniffed. Elsewhere content
  // beats the name: "logo.png" holding JPEG bytes gives image/jpeg.
  if (!path.ends_with(".svg"))
    if (auto sniffed = sniff_mime_type(content)) return *sniffed;
  return mime_type_for_extension(path);
}

}  // namespace sorvik::assets
