// PNG reading and writing for the icon tools and their tests: 8-bit RGBA only
// (colour type 6), no interlacing, all five row filters. zlib does the deflate
// and the CRC; everything else is ours. Header-only so that each tool stays one
// .cpp file.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/core/error.hpp"

namespace quorvanta::icon_png {

// encode reads width × height × 4 bytes from rgba without checking its size, so callers must fill
// it completely.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel, not premultiplied
};

// The fixed eight bytes that open every PNG; decode compares them and encode writes them first.
inline constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Icons are small; the bound keeps a hostile header from asking for gigabytes.
inline constexpr std::uint32_t max_dimension = 4096;

// The values are the PNG filter-type bytes themselves, so a row's leading byte converts straight
// to and from Filter.
enum class Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

namespace detail {

// PNG stores all its integers big-endian.
inline std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 24));
  out.push_back(std::uint8_t(v >> 16));
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

// Picks whichever of left (a), above (b) and upper-left (c) is closest to p = a + b − c,
// preferring a, then b, on ties; for a = 10, b = 20, c = 15, p is 15 and c wins with distance 0.
inline std::uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return std::uint8_t(a);
  if (pb <= pc) return std::uint8_t(b);
  return std::uint8_t(c);
}

// The predictor of `filter` for byte i of a row (bpp = 4).
inline std::uint8_t predict(Filter filter, const std::uint8_t* row, const std::uint8_t* prior, std::size_t i) {
  int a = i >= 4 ? row[i - 4] : 0;
  int b = prior ? prior[i] : 0;
  int c = (prior && i >= 4) ? prior[i - 4] : 0;
  switch (filter) {
    case Filter::None: return 0;
    case Filter::Sub: return std::uint8_t(a);
    case Filter::Up: return std::uint8_t(b);
    case Filter::Average: return std::uint8_t((a + b) / 2);
    case Filter::Paeth: return paeth(a, b, c);
  }
  return 0;
}

// The CRC covers the type and data but not the length, which is why crc_from is taken after the
// length is written.
inline void put_chunk(std::vector<std::uint8_t>& out, const char type[4], std::span<const std::uint8_t> data) {
  put_be32(out, std::uint32_t(data.size()));
  std::size_t crc_from = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, out.data() + crc_from, uInt(out.size() - crc_from));
  put_be32(out, std::uint32_t(crc));
}

// Inflates in one Z_FINISH call; success means the stream ended and produced exactly expected
// bytes.
inline sorvik::Result<std::vector<std::uint8_t>> inflate_exact(std::span<const std::uint8_t> in, std::size_t expected) {
  // One byte of spare room tells "more data than the image" from "exactly enough".
  std::vector<std::uint8_t> out(expected + 1);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return sorvik::fail("PNG image data: cannot start the decompressor");
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = uInt(in.size());
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  int rc = inflate(&zs, Z_FINISH);
  // produced is what the single call wrote, at most expected + 1.
  std::size_t produced = out.size() - zs.avail_out;
  inflateEnd(&zs);
  // Filling the spare byte shows there is more data than the image needs, whatever rc says.
  if (produced > expected) return sorvik::fail("PNG image data is longer than the image");
  if (rc == Z_STREAM_END) {
    if (produced < expected) return sorvik::fail("PNG image data is shorter than the image");
    out.resize(expected);
    return out;
  }
  // With the output not full, Z_BUF_ERROR means the input ran out before the stream's end.
  if (rc == Z_BUF_ERROR) return sorvik::fail("PNG image data is truncated");
  return sorvik::fail("PNG image data is corrupt");
}

}  // namespace detail

// Decodes a whole PNG file. Every structural fault (signature, chunk lengths,
// CRCs, header values, chunk order, compressed data, filter bytes) is an error.
inline sorvik::Result<RgbaImage> decode(std::span<const std::uint8_t> file) {
  using detail::read_be32;
  if (file.size() < signature.size() || !std::equal(signature.begin(), signature.end(), file.begin()))
    return sorvik::fail("not a PNG file: bad signature");
  // Chunks start right after the signature; each is length, type, data and CRC.
  std::size_t pos = signature.size();
  RgbaImage image;
  // data_ended turns true at the first non-IDAT chunk after an IDAT, so any later IDAT reveals a
  // split run.
  bool have_header = false, have_data = false, data_ended = false, have_end = false;
  std::vector<std::uint8_t> compressed;
  while (!have_end) {
    // The 12 bytes are the length, type and CRC fields around each chunk's data.
    if (file.size() - pos < 12) return sorvik::fail("PNG file is truncated");
    std::uint32_t length = read_be32(file.data() + pos);
    // The length must be within the PNG limit of 2^31 − 1, and the data plus its CRC must fit in
    // what is left; the subtraction cannot wrap because at least 12 bytes remain.
    if (length > 0x7fffffffu || length > file.size() - pos - 12) return sorvik::fail("PNG file is truncated");
    const std::uint8_t* type = file.data() + pos + 4;
    const std::uint8_t* data = type + 4;
    std::uint32_t stored_crc = read_be32(data + length);
    // The CRC is checked over type and data, the same span put_chunk covers.
    if (std::uint32_t(crc32(0L, type, length + 4)) != stored_crc) return sorvik::fail("PNG chunk CRC mismatch");
    std::string_view name(reinterpret_cast<const char*>(type), 4);
    // The position moves on before the chunk is handled, so the branches below only read data.
    pos += 12 + std::size_t(length);

    if (!have_header && name != "IHDR") return sorvik::fail("PNG file does not start with IHDR");
    if (name == "IHDR") {
      if (have_header) return sorvik::fail("PNG file has a second IHDR");
      if (length != 13) return sorvik::fail("PNG IHDR has the wrong length");
      image.width = read_be32(data);
      image.height = read_be32(data + 4);
      // The bound keeps the inflate buffer at most (4096 × 4 + 1) × 4096 = 67,112,960 bytes.
      if (image.width == 0 || image.height == 0 || image.width > max_dimension || image.height > max_dimension)
        return sorvik::fail("PNG image size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                            " is out of range");
      if (data[8] != 8 || data[9] != 6)
        return sorvik::fail("PNG image is not 8-bit RGBA (bit depth " + std::to_string(data[8]) + ", colour type " +
                            std::to_string(data[9]) + ")");
      if (data[10] != 0 || data[11] != 0) return sorvik::fail("PNG image uses an unknown compression or filter method");
      if (data[12] != 0) return sorvik::fail("PNG image is interlaced");
      have_header = true;
    } else if (name == "IDAT") {
      if (data_ended) return sorvik::fail("PNG IDAT chunks are not consecutive");
      compressed.insert(compressed.end(), data, data + length);
      have_data = true;
    } else if (name == "IEND") {
      // Bytes after IEND are never read.
      have_end = true;
    } else if ((type[0] & 0x20) == 0) {
      // A critical chunk we do not know (PLTE included: it has no place in RGBA).
      return sorvik::fail("PNG file has an unsupported critical chunk " + std::string(name));
    }
    if (have_data && name != "IDAT") data_ended = true;
  }
  // A file with IHDR and IEND but no IDAT fails here rather than yielding a blank image.
  if (!have_data) return sorvik::fail("PNG file has no image data");

  const std::size_t stride = std::size_t(image.width) * 4;
  // Each row is one filter byte plus stride bytes, so a 2 × 2 image needs (8 + 1) × 2 = 18 bytes.
  auto raw = detail::inflate_exact(compressed, (stride + 1) * image.height);
  if (!raw) return std::unexpected(raw.error());

  image.rgba.resize(stride * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* in = raw->data() + y * (stride + 1);
    // Filter bytes are checked row by row, only after the whole stream has been inflated.
    if (in[0] > 4) return sorvik::fail("PNG row " + std::to_string(y) + " has unknown filter type " + std::to_string(in[0]));
    auto filter = Filter(in[0]);
    std::uint8_t* row = image.rgba.data() + y * stride;
    // The prior row is already-reconstructed output, which is what the PNG predictors work on.
    const std::uint8_t* prior = y ? row - stride : nullptr;
    // Bytes are rebuilt left to right because predict reads row[i − 4], which must already be
    // final; the uint8 cast makes the sum wrap modulo 256.
    for (std::size_t i = 0; i < stride; ++i) row[i] = std::uint8_t(in[1 + i] + detail::predict(filter, row, prior, i));
  }
  return image;
}

// Encodes 8-bit RGBA. With no fixed filter, each row takes the filter whose
// output has the smallest sum of absolute values (the usual heuristic). Empty
// when the compressor fails (out of memory).
inline std::vector<std::uint8_t> encode(const RgbaImage& image, std::optional<Filter> fixed = std::nullopt) {
  const std::size_t stride = std::size_t(image.width) * 4;
  std::vector<std::uint8_t> raw;
  raw.reserve((stride + 1) * image.height);
  // trial is reused for each candidate filter and copied into best when it scores lower.
  std::vector<std::uint8_t> best, trial(stride);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.rgba.data() + y * stride;
    const std::uint8_t* prior = y ? row - stride : nullptr;
    // -1 marks that no filter has been scored yet; because the comparison is a strict <, a tie
    // keeps the lower-numbered filter, so None wins ties.
    long best_score = -1;
    Filter best_filter = Filter::None;
    for (int f = 0; f <= 4; ++f) {
      auto filter = Filter(f);
      // With a fixed filter only that one is tried, and it is taken whatever its score.
      if (fixed && *fixed != filter) continue;
      long score = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        // Prediction here reads the original bytes of this row and the prior one, which the
        // decoder will have rebuilt exactly before it needs them.
        trial[i] = std::uint8_t(row[i] - detail::predict(filter, row, prior, i));
        // Residuals are scored as signed bytes, so 255 counts as 1 and 254 as 2, rewarding values
        // near zero in either direction.
        score += std::abs(int(std::int8_t(trial[i])));
      }
      if (best_score < 0 || score < best_score) {
        best_score = score;
        best_filter = filter;
        best = trial;
      }
    }
    raw.push_back(std::uint8_t(best_filter));
    raw.insert(raw.end(), best.begin(), best.end());
  }
  // compressBound gives zlib's worst-case output size, so a single compress2 call has room for the
  // whole stream.
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  // Level 9 is zlib's strongest; a failure returns the empty vector that callers treat as an
  // error.
  if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
  packed.resize(packed_size);

  std::vector<std::uint8_t> out(signature.begin(), signature.end());
  std::vector<std::uint8_t> header;
  detail::put_be32(header, image.width);
  detail::put_be32(header, image.height);
  // Bit depth 8 and colour type 6, then compression, filter and interlace methods all 0, the only
  // values decode accepts.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  detail::put_chunk(out, "IHDR", header);
  // All the compressed data goes into a single IDAT chunk.
  detail::put_chunk(out, "IDAT", packed);
  // IEND carries no data, so its chunk is just 12 bytes.
  detail::put_chunk(out, "IEND", {});
  return out;
}

}  // namespace quorvanta::icon_png
