// The PNG decoder that turns icons/32x32.png into the default window icon, and
// the committed icon files it reads.
#include "tools/icon_png.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace png = quorvanta::icon_png;
using Bytes = std::vector<std::uint8_t>;

// Root of the source tree, taken from the QUORVANTA_SOURCE_DIR macro, so the committed icons are
// found whatever directory the tests run in.
std::filesystem::path source_dir() { return QUORVANTA_SOURCE_DIR; }

// Reads a whole file as bytes. A file that cannot be opened records a failure and yields an empty
// vector, which every decode below refuses.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions that return
  // void.
  EXPECT_TRUE(in) << path;
  // The extra parentheses around the first iterator stop this from parsing as a function
  // declaration.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A picture whose rows differ in every channel, so that each filter has work.
png::RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
  // Four bytes per pixel, row after row, with no padding between rows.
  png::RgbaImage image{w, h, Bytes(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.rgba.data() + (std::size_t(y) * w + x) * 4;
      // Each channel wraps modulo 256 through the cast. Pixel (1, 1), for example, is R 37 + 11 =
      // 48, G 53 xor 7 = 50, B 3 and A 255 - 5 = 250.
      p[0] = std::uint8_t(x * 37 + y * 11);
      p[1] = std::uint8_t(y * 53 ^ x * 7);
      p[2] = std::uint8_t((x * y) * 3);
      p[3] = std::uint8_t(255 - x * 5);
    }
  return image;
}

void put_be32(Bytes& out, std::uint32_t v) {
  // Shifts of 24, 16, 8 and 0 write the most significant byte first, so 13 becomes 00 00 00 0D.
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

void put_chunk(Bytes& out, const std::string& type, const Bytes& data) {
  // The length counts only the data, not the type or the CRC.
  put_be32(out, std::uint32_t(data.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  // The CRC covers the type and the data but not the length, which is why those two are gathered
  // into one body first. zlib's crc32 starts from 0.
  put_be32(out, std::uint32_t(crc32(0L, body.data(), uInt(body.size()))));
}

// Builds the 13 IHDR data bytes: width, height, bit depth, colour type, compression and filter
// method 0, then the interlace method. The defaults, depth 8 and colour type 6, are 8-bit RGBA.
Bytes ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth = 8, std::uint8_t colour = 6, std::uint8_t interlace = 0) {
  Bytes d;
  put_be32(d, w);
  put_be32(d, h);
  d.insert(d.end(), {depth, colour, 0, 0, interlace});
  return d;
}

Bytes deflated(const Bytes& raw) {
  // compressBound gives the worst-case size. compress2 writes a zlib stream at level 9 and lowers
  // size to the bytes it used, so the resize trims the spare room.
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
  out.resize(size);
  return out;
}

// A PNG made of the given chunks, each with a correct CRC.
Bytes make_png(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  // Chunks go out in the order given, so tests can also build files with misplaced or missing
  // chunks.
  Bytes out(png::signature.begin(), png::signature.end());
  for (const auto& [type, data] : chunks) put_chunk(out, type, data);
  return out;
}

// Unfiltered scanlines of a 2x2 image (filter byte 0 on each row).
Bytes raw_2x2(std::uint8_t filter = 0) {
  // Two rows of one filter byte plus two RGBA pixels each, so 2 × (1 + 8) = 18 bytes. The argument
  // replaces only the first row's filter byte.
  return {filter, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 10, 11, 12, 13, 14, 15, 16};
}

TEST(IconPng, EveryFilterTypeRoundTrips) {
  const auto image = gradient(13, 9);
  // Casts 0 to 4 to each of the five PNG filter types in turn.
  for (int f = 0; f <= 4; ++f) {
    SCOPED_TRACE(f);
    auto file = png::encode(image, png::Filter(f));
    auto back = png::decode(file);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(back->width, 13u);
    EXPECT_EQ(back->height, 9u);
    EXPECT_EQ(back->rgba, image.rgba);
  }
  // Without a filter argument the encoder chooses for itself, and that file must decode to the
  // same pixels.
  auto adaptive = png::decode(png::encode(image));
  ASSERT_TRUE(adaptive.has_value());
  EXPECT_EQ(adaptive->rgba, image.rgba);
}

// Worked by hand, so the decoder is not checked only against our own encoder:
// a 2x2 image whose first row is stored plainly and whose second row uses each
// filter on the raw bytes 1..8. The Paeth row picks left, above and upper-left
// in different channels; bytes wrap modulo 256 and the average is taken before
// truncation.
TEST(IconPng, DecodesEachFilterToTheHandWorkedPixels) {
  // The pixels above are (10, 20, 30, 40) and (12, 250, 30, 36). The 250 makes Up wrap: 6 + 250 =
  // 256 gives 0.
  const Bytes first_row = {10, 20, 30, 40, 12, 250, 30, 36};
  // For Average, the second pixel's left (6, 12, 18, 24) and above (12, 250, 30, 36) average to 9,
  // 131, 24 and 30, so 6 + 131 = 137. Summing 12 + 250 in 8 bits would wrap to 6 and give 3
  // instead of 131. For Paeth, with upper-left (10, 20, 30, 40), p is 13, 252, 33 and 40. These
  // pick above, above, left 33 and upper-left 40, which gives 17, 0, 40 and 48.
  const std::pair<png::Filter, Bytes> cases[] = {
      {png::Filter::None, {1, 2, 3, 4, 5, 6, 7, 8}},
      {png::Filter::Sub, {1, 2, 3, 4, 6, 8, 10, 12}},
      {png::Filter::Up, {11, 22, 33, 44, 17, 0, 37, 44}},
      {png::Filter::Average, {6, 12, 18, 24, 14, 137, 31, 38}},
      {png::Filter::Paeth, {11, 22, 33, 44, 17, 0, 40, 48}},
  };
  for (const auto& [filter, second_row] : cases) {
    SCOPED_TRACE(int(filter));
    // The leading 0 is the first row's filter byte, so that row is stored as it is.
    Bytes raw{0};
    raw.insert(raw.end(), first_row.begin(), first_row.end());
    // The second row's filter byte, followed by its raw bytes 1 to 8.
    raw.push_back(std::uint8_t(filter));
    for (std::uint8_t b = 1; b <= 8; ++b) raw.push_back(b);
    auto image = png::decode(make_png({{"IHDR", ihdr(2, 2)}, {"IDAT", deflated(raw)}, {"IEND", {}}}));
    ASSERT_TRUE(image.has_value()) << image.error().text();
    Bytes expected = first_row;
    expected.insert(expected.end(), second_row.begin(), second_row.end());
    EXPECT_EQ(image->rgba, expected);
  }
}

TEST(IconPng, SkipsAncillaryChunksAndJoinsSplitImageData) {
  // Splitting after five bytes makes the one zlib stream straddle two IDAT chunks. The tEXt chunk
  // before them is ancillary and must be passed over.
  Bytes z = deflated(raw_2x2());
  Bytes first(z.begin(), z.begin() + 5), second(z.begin() + 5, z.end());
  auto file = make_png({{"IHDR", ihdr(2, 2)}, {"tEXt", {'a', 0, 'b'}}, {"IDAT", first}, {"IDAT", second}, {"IEND", {}}});
  auto image = png::decode(file);
  ASSERT_TRUE(image.has_value()) << image.error().text();
  // The 16 pixel bytes of raw_2x2 with its two filter bytes removed.
  EXPECT_EQ(image->rgba, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(IconPng, RefusesEveryTruncationOfARealIcon) {
  const Bytes file = read_file(source_dir() / "icons/32x32.png");
  ASSERT_TRUE(png::decode(file).has_value());
  // Every prefix, from the empty one to one byte short of the whole file, must be refused rather
  // than decoded as far as it goes.
  for (std::size_t n = 0; n < file.size(); ++n) {
    // The span views the first n bytes of the file in place.
    auto result = png::decode(std::span(file.data(), n));
    ASSERT_FALSE(result.has_value()) << "accepted the first " << n << " bytes";
  }
}

TEST(IconPng, RefusesMalformedFilesWithAReason) {
  const Bytes good_data = deflated(raw_2x2());
  Bytes bad_crc = make_png({{"IHDR", ihdr(2, 2)}, {"IDAT", good_data}, {"IEND", {}}});
  // Index 29 is 8 signature bytes, plus 8 for IHDR's length and type, plus 13 of its data. That
  // lands in IHDR's CRC field, so one flipped bit makes the stored CRC disagree with the computed
  // one.
  bad_crc[8 + 8 + 13] ^= 1;  // last CRC byte of IHDR
  Bytes corrupt_stream = good_data;
  corrupt_stream[2] ^= 0xff;  // first deflate block header
  // Dropping six bytes removes the zlib stream's closing 4-byte Adler-32 checksum and the end of
  // the deflate data.
  Bytes cut_stream(good_data.begin(), good_data.end() - 6);
  Bytes long_raw = raw_2x2();
  // One byte beyond the 18 that two rows need. short_raw below is one byte too few.
  long_raw.push_back(0);
  Bytes short_raw = raw_2x2();
  short_raw.pop_back();

  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  // Each reason is a piece of text the error must contain. IDAT chunks must follow one another
  // directly, so the tEXt between them is refused here, although a tEXt before the data is skipped
  // elsewhere. PLTE is refused as a critical chunk.
  const Case cases[] = {
      {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "signature"},
      {"bad CRC", bad_crc, "CRC"},
      {"no IHDR first", make_png({{"IDAT", good_data}, {"IHDR", ihdr(2, 2)}, {"IEND", {}}}), "IHDR"},
      {"IHDR too short", make_png({{"IHDR", Bytes(12)}, {"IDAT", good_data}, {"IEND", {}}}), "IHDR"},
      {"zero width", make_png({{"IHDR", ihdr(0, 2)}, {"IDAT", good_data}, {"IEND", {}}}), "out of range"},
      {"huge height", make_png({{"IHDR", ihdr(2, 0x7fffffff)}, {"IDAT", good_data}, {"IEND", {}}}), "out of range"},
      {"16-bit", make_png({{"IHDR", ihdr(2, 2, 16)}, {"IDAT", good_data}, {"IEND", {}}}), "8-bit RGBA"},
      {"RGB", make_png({{"IHDR", ihdr(2, 2, 8, 2)}, {"IDAT", good_data}, {"IEND", {}}}), "8-bit RGBA"},
      {"interlaced", make_png({{"IHDR", ihdr(2, 2, 8, 6, 1)}, {"IDAT", good_data}, {"IEND", {}}}), "interlaced"},
      {"palette chunk", make_png({{"IHDR", ihdr(2, 2)}, {"PLTE", {0, 0, 0}}, {"IDAT", good_data}, {"IEND", {}}}),
       "critical chunk"},
      {"no image data", make_png({{"IHDR", ihdr(2, 2)}, {"IEND", {}}}), "no image data"},
      {"split image data", make_png({{"IHDR", ihdr(2, 2)}, {"IDAT", good_data}, {"tEXt", {'a', 0}}, {"IDAT", {}}, {"IEND", {}}}),
       "consecutive"},
      {"corrupt stream", make_png({{"IHDR", ihdr(2, 2)}, {"IDAT", corrupt_stream}, {"IEND", {}}}), "PNG image data"},
      {"cut stream", make_png({{"IHDR", ihdr(2, 2)}, {"IDAT", cut_stream}, {"IEND", {}}}), "PNG image data"},
      {"too much data", make_png({{"IHDR", ihdr(2, 2)}, {"IDAT", deflated(long_raw)}, {"IEND", {}}}), "longer"},
      {"too little data", make_png({{"IHDR", ihdr(2, 2)}, {"IDAT", deflated(short_raw)}, {"IEND", {}}}), "shorter"},
      {"filter type 5", make_png({{"IHDR", ihdr(2, 2)}, {"IDAT", deflated(raw_2x2(5))}, {"IEND", {}}}), "filter type 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = png::decode(c.file);
    ASSERT_FALSE(result.has_value());
    // Matching only a substring lets the wording around the reason change without breaking the
    // test.
    EXPECT_NE(result.error().text().find(c.reason), std::string::npos) << result.error().text();
  }
}

TEST(IconPng, CommittedPngIconsHaveTheirNamedSizes) {
  // The @2x file holds twice the 128 pixels of its name, 256 a side.
  const std::pair<const char*, std::uint32_t> files[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& [name, size] : files) {
    SCOPED_TRACE(name);
    auto image = png::decode(read_file(source_dir() / "icons" / name));
    ASSERT_TRUE(image.has_value()) << image.error().text();
    EXPECT_EQ(image->width, size);
    EXPECT_EQ(image->height, size);
    // The badge is round: corners clear, centre opaque.
    EXPECT_EQ(image->rgba[3], 0);
    // The alpha byte of the centre pixel. For 32 a side it is byte (16 × 32 + 16) × 4 + 3 = 2115.
    EXPECT_EQ(image->rgba[(std::size_t(size / 2) * size + size / 2) * 4 + 3], 255);
  }
}

// Little-endian read of n bytes, assembled from the highest byte down, so bytes 01 00 give 1.
std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}
// Big-endian 32-bit read, so bytes 00 00 01 00 give 256.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST(IconPng, IcoEntriesAreThePngsTheirDirectoryDescribes) {
  const Bytes ico = read_file(source_dir() / "icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  // An ICO header is a zero reserved word, then the type, then the entry count, all little-endian
  // 16-bit values.
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);  // icon, not cursor
  const std::uint32_t count = le(ico, 4, 2);
  ASSERT_GT(count, 0u);
  bool has_256 = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Directory entries are 16 bytes each and start right after the 6-byte header.
    const std::size_t e = 6 + 16 * i;
    // A width byte of 0 stands for 256, since one byte holds at most 255.
    const std::uint32_t size = ico[e] == 0 ? 256 : ico[e];
    // Bytes 8 and 12 of an entry hold the image data's length and its offset from the start of the
    // file.
    const std::uint32_t length = le(ico, e + 8, 4), offset = le(ico, e + 12, 4);
    // The sum is taken in size_t, so a large offset plus length cannot wrap around in 32 bits.
    ASSERT_LE(std::size_t(offset) + length, ico.size());
    auto image = png::decode(std::span(ico.data() + offset, length));
    ASSERT_TRUE(image.has_value()) << "entry " << i << ": " << image.error().text();
    // Only the width byte is read from the directory, so the height is checked against it as well,
    // as for a square icon.
    EXPECT_EQ(image->width, size);
    EXPECT_EQ(image->height, size);
    has_256 |= size == 256;
  }
  EXPECT_TRUE(has_256);
}

TEST(IconPng, IcnsEntriesAreThePngsTheirTypesName) {
  const Bytes icns = read_file(source_dir() / "icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  // The file opens with the four-character type, then a big-endian length that must equal the
  // whole file's size.
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());
  // Each entry type known here, with its expected width. An entry of any other type fails the
  // test.
  const std::pair<std::string, std::uint32_t> sizes[] = {{"icp5", 32}, {"ic12", 64}, {"ic07", 128},
                                                         {"ic08", 256}, {"ic13", 256}, {"ic09", 512}};
  std::size_t pos = 8, entries = 0;
  while (pos < icns.size()) {
    ASSERT_LE(pos + 8, icns.size());
    const std::string type(icns.begin() + pos, icns.begin() + pos + 4);
    // An entry's length includes its own 8-byte type and length header. So the PNG is length − 8
    // bytes, and the next entry starts length bytes on.
    const std::uint32_t length = be32(icns, pos + 4);
    // Below 8, the payload length would wrap, and a zero length would never move pos forward.
    ASSERT_GE(length, 8u);
    ASSERT_LE(pos + length, icns.size());
    auto image = png::decode(std::span(icns.data() + pos + 8, length - 8));
    ASSERT_TRUE(image.has_value()) << type << ": " << image.error().text();
    auto known = std::find_if(std::begin(sizes), std::end(sizes), [&](const auto& s) { return s.first == type; });
    ASSERT_NE(known, std::end(sizes)) << type;
    EXPECT_EQ(image->width, known->second) << type;
    pos += length;
    ++entries;
  }
  // The last entry must end exactly at the end of the file.
  EXPECT_EQ(pos, icns.size());
  EXPECT_GT(entries, 0u);
}

// The build-time tool: a bad icon fails the build step with a message and
// leaves no generated source behind.
TEST(IconDecodeTool, RefusesBadInputAndWritesNothing) {
  // The tool's location comes from the environment, not from the source tree.
  const char* build_dir = std::getenv("SORVIK_BUILD_DIR");
  ASSERT_NE(build_dir, nullptr);
  const std::filesystem::path tool = std::filesystem::path(build_dir) / "tools/icon_decode";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  // The process id in the name keeps concurrent runs apart.
  const auto dir = std::filesystem::temp_directory_path() / ("icon_decode_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // Begins as a PNG would, but holds no valid chunk after that.
    std::ofstream(dir / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n broken";
  }
  // The committed 128x128 icon is expected to fail the tool too, along with a broken file and one
  // that does not exist.
  const std::filesystem::path inputs[] = {dir / "broken.png", source_dir() / "icons/128x128.png", dir / "missing.png"};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.string());
    const auto out = dir / "out.cpp";
    // Paths are single-quoted for the shell, and the tool's error output is thrown away.
    const std::string cmd = tool.string() + " '" + input.string() + "' '" + out.string() + "' 2>/dev/null";
    const int status = std::system(cmd.c_str());
    // WIFEXITED rules out a death by signal before WEXITSTATUS is read. Any exit code other than 1
    // fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // The same output path serves every input, so this also catches a file left behind by an
    // earlier one.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
