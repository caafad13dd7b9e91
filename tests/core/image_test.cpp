#include "sorvik/core/image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace sorvik {
namespace {

TEST(Image, CopiesOfOwningImagesOwnTheirBytes) {
  static constexpr std::array<std::uint8_t, 4> borrowed{1, 2, 3, 4};
  Image icon(1, 1, borrowed);
  EXPECT_EQ(icon.pixels.data(), borrowed.data());

  std::optional<Image> original = icon.to_owned();
  ASSERT_TRUE(original->owns_pixels());
  Image copy = *original;
  Image assigned;
  assigned = *original;
  original.reset();  // the copies must not point into the freed buffer
  for (const Image* image : {&copy, &assigned}) {
    ASSERT_EQ(image->pixels.size(), 4u);
    EXPECT_EQ(image->pixels.data(), image->owned.data());
    EXPECT_EQ(image->pixels[3], 4);
  }

  // A copy of a borrowing image still borrows the static data.
  Image borrowed_copy = icon;
  EXPECT_EQ(borrowed_copy.pixels.data(), borrowed.data());
  Image moved = std::move(copy);
  EXPECT_EQ(moved.pixels.data(), moved.owned.data());
}

}  // namespace
}  // namespace sorvik
