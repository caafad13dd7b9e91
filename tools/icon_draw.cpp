// Draws the application's icon, a white "Q" on a round indigo badge, at every
// size the icon files need, and writes icons/32x32.png, 128x128.png,
// 128x128@2x.png, icon.ico and icon.icns. Run by hand when the artwork changes:
//   icon_draw <icons folder>
// The output is deterministic, so re-running it leaves the committed files alone.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/icon_png.hpp"

namespace {

using quorvanta::icon_png::RgbaImage;

// Channels run from 0 to 1 and are scaled to bytes only when draw writes a pixel out.
struct Colour {
  double r, g, b;
};

// The badge shades linearly from badge_top at y = 0 to badge_bottom at y = 1, so only the part
// between about y 0.03 and 0.97 shows inside the disc.
constexpr Colour badge_top{0.42, 0.36, 0.95};
constexpr Colour badge_bottom{0.27, 0.20, 0.80};
// Glyph samples take this flat colour, with no gradient.
constexpr Colour glyph{1.0, 1.0, 1.0};

// Projects P onto the line through A and B and clamps t to 0..1 so the nearest point stays on the
// segment; for A = (0,0), B = (1,0), P = (2,0), t is 2, clamps to 1, and the distance returned is
// 1.
double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = std::fmax(0.0, std::fmin(1.0, t));
  double cx = ax + t * dx - px, cy = ay + t * dy - py;
  return std::sqrt(cx * cx + cy * cy);
}

// Shapes in unit coordinates (0..1, y down).
bool in_badge(double x, double y) { return std::hypot(x - 0.5, y - 0.5) <= 0.47; }

// The ring is the annulus of radii 0.165 to 0.27 around (0.5, 0.47); the tail is every point
// within 0.055 of the segment from (0.57, 0.60) to (0.75, 0.79), so its ends are rounded by the
// clamping in distance_to_segment.
bool in_glyph(double x, double y) {
  double r = std::hypot(x - 0.5, y - 0.47);
  bool ring = r <= 0.27 && r >= 0.165;
  bool tail = distance_to_segment(x, y, 0.57, 0.60, 0.75, 0.79) <= 0.055;
  return ring || tail;
}

// 8 x 8 samples a pixel; colours accumulate premultiplied and are divided back
// out so that edge pixels keep their true colour.
RgbaImage draw(std::uint32_t size) {
  // Coverage and alpha therefore come in steps of 1/64.
  constexpr int samples = 8;
  // The buffer starts zeroed, so a pixel that no badge sample reaches stays fully transparent
  // black.
  RgbaImage image{size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 4)};
  for (std::uint32_t py = 0; py < size; ++py) {
    for (std::uint32_t px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          // Each sample sits at the centre of its sub-cell before being mapped to unit
          // coordinates; for size 32, px 0 and sx 0 this gives 0.0625 / 32, about 0.002.
          double x = (px + (sx + 0.5) / samples) / size;
          double y = (py + (sy + 0.5) / samples) / size;
          // Samples outside the badge add nothing, not even to a, which is what makes the disc's
          // edge partly transparent.
          if (!in_badge(x, y)) continue;
          Colour c;
          if (in_glyph(x, y)) {
            c = glyph;
          } else {
            // The gradient follows the sample's own y; at y = 0.5, red is 0.42 + (0.27 − 0.42) ×
            // 0.5 = 0.345.
            double t = y;
            c = {badge_top.r + (badge_bottom.r - badge_top.r) * t, badge_top.g + (badge_bottom.g - badge_top.g) * t,
                 badge_top.b + (badge_bottom.b - badge_top.b) * t};
          }
          r += c.r;
          g += c.g;
          b += c.b;
          a += 1;
        }
      }
      // Pixels are stored row by row, four bytes each.
      std::uint8_t* out = image.rgba.data() + (std::size_t(py) * size + px) * 4;
      if (a > 0) {
        out[0] = std::uint8_t(std::lround(255.0 * r / a));
        out[1] = std::uint8_t(std::lround(255.0 * g / a));
        out[2] = std::uint8_t(std::lround(255.0 * b / a));
        // Alpha is the covered share of the 64 samples: 32 covered gives lround(127.5) = 128.
        out[3] = std::uint8_t(std::lround(255.0 * a / (samples * samples)));
      }
    }
  }
  return image;
}

// Every PNG the tool writes goes through here, with encode choosing a filter per row; an empty
// result means compression failed.
std::vector<std::uint8_t> png_of_size(std::uint32_t size) { return quorvanta::icon_png::encode(draw(size)); }

// ICO fields are little-endian and ICNS fields big-endian, hence both kinds of writer.
void put_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_le16(out, std::uint16_t(v));
  put_le16(out, std::uint16_t(v >> 16));
}
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// ICO with PNG-compressed entries; a size byte of 0 means 256.
std::vector<std::uint8_t> make_ico() {
  // All images are encoded before the directory is built, because each directory entry needs its
  // image's byte length.
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
  std::vector<std::vector<std::uint8_t>> images;
  for (auto s : sizes) images.push_back(png_of_size(s));
  std::vector<std::uint8_t> out;
  // Header: a reserved zero, type 1 for an icon, then the image count.
  put_le16(out, 0);
  put_le16(out, 1);
  put_le16(out, std::uint16_t(images.size()));
  // Images follow the 6-byte header and one 16-byte entry per image, so with seven sizes the first
  // image starts at 6 + 16 × 7 = 118.
  std::uint32_t offset = 6 + 16 * std::uint32_t(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    // Width, then height on the next line; 256 is stored as 0.
    out.push_back(std::uint8_t(sizes[i] >= 256 ? 0 : sizes[i]));
    out.push_back(std::uint8_t(sizes[i] >= 256 ? 0 : sizes[i]));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_le16(out, 1);   // colour planes
    put_le16(out, 32);  // bits per pixel
    put_le32(out, std::uint32_t(images[i].size()));
    put_le32(out, offset);
    // Offsets are cumulative, so the images must be appended below in the same order as their
    // entries.
    offset += std::uint32_t(images[i].size());
  }
  for (auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

// ICNS with PNG entries, each under the type code of its pixel size.
std::vector<std::uint8_t> make_icns() {
  struct Entry {
    const char* type;
    std::uint32_t size;
  };
  // ic08 and ic13 both take a 256-pixel image, so that size is drawn and encoded twice.
  const Entry entries[] = {{"icp5", 32}, {"ic12", 64}, {"ic07", 128}, {"ic08", 256}, {"ic13", 256}, {"ic09", 512}};
  std::vector<std::uint8_t> body;
  for (const auto& e : entries) {
    auto png = png_of_size(e.size);
    body.insert(body.end(), e.type, e.type + 4);
    // An entry's length counts its own 8-byte type and length header as well as the PNG.
    put_be32(body, std::uint32_t(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  std::vector<std::uint8_t> out{'i', 'c', 'n', 's'};
  // The file length likewise includes the 8-byte header made of 'icns' and this length.
  put_be32(out, std::uint32_t(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // An empty buffer comes from a failed encode, so it is reported and the file is neither created
  // nor truncated.
  if (bytes.empty()) {
    std::fprintf(stderr, "icon_draw: cannot encode %s\n", path.c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  // Checking the stream after close catches failures in opening, writing and the final flush.
  if (!out) {
    std::fprintf(stderr, "icon_draw: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icon_draw <icons folder>\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  // Errors go to ec and are not reported here; if the folder cannot be made, the first write_file
  // fails and says so.
  std::filesystem::create_directories(dir, ec);
  // The && chain stops at the first failure, so the files after it are left as they were.
  bool ok = write_file(dir / "32x32.png", png_of_size(32)) && write_file(dir / "128x128.png", png_of_size(128)) &&
            write_file(dir / "128x128@2x.png", png_of_size(256)) && write_file(dir / "icon.ico", make_ico()) &&
            write_file(dir / "icon.icns", make_icns());
  // Exit code 0 means every file was written, 1 that one could not be encoded or written, and 2
  // wrong usage.
  return ok ? 0 : 1;
}
