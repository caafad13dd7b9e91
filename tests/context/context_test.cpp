/*
 * Checks the application context that build_application_context assembles: the package
 * information, the default window icon, the optional members that stay empty, and the access
 * tables and asset bundle it carries. A function-local static builds the context once and shares
 * it, so every test reads the same record. The icon tests compare the stored pixels with an
 * independent decode of the icon file, and check that a copy owns its bytes.
 */
#include "context/context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "context/access_tables.hpp"
#include "context/default_window_icon.hpp"
#include "context/packed_assets.hpp"
#include "sorvik/core/semver.hpp"
#include "tools/icon_png.hpp"

namespace {

// Built once: the builder is a long straight sequence and the record is read-only.
const sorvik::ApplicationContext& context() {
  // A function-local static is initialised once, even with concurrent callers, so later calls
  // return the same record.
  static const sorvik::ApplicationContext built = quorvanta::build_application_context();
  return built;
}

TEST(ApplicationContext, PackageInformationHoldsTheParsedVersion) {
  const auto& package = context().package_info;
  EXPECT_EQ(package.name, "Quorvanta");
  EXPECT_EQ(package.version.major, 3u);
  EXPECT_EQ(package.version.minor, 1u);
  EXPECT_EQ(package.version.patch, 56u);
  EXPECT_TRUE(package.version.pre.empty());
  EXPECT_TRUE(package.version.build.empty());
  // The parsed version prints back as the original text, so parsing and formatting agree.
  EXPECT_EQ(sorvik::to_string(package.version), "3.1.56");
  EXPECT_EQ(package.authors, "you");
  EXPECT_EQ(package.description, "A Sorvik App");
  EXPECT_EQ(package.crate_name, "app");
  // One product name throughout the record.
  EXPECT_EQ(context().config.product_name, package.name);
}

TEST(ApplicationContext, DefaultWindowIconBorrowsTheDecodedIcon) {
  ASSERT_TRUE(context().default_window_icon.has_value());
  const sorvik::Image& icon = *context().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at four bytes each gives 32 × 32 × 4 = 4096 bytes of RGBA data.
  ASSERT_EQ(icon.pixels.size(), 4096u);
  // Borrowed from the static data, not copied.
  EXPECT_EQ(icon.pixels.data(), quorvanta::default_window_icon_rgba.data());
  EXPECT_TRUE(icon.owned.empty());

  // The same pixels as the icon file, decoded here independently of the build step.
  std::ifstream in(std::filesystem::path(QUORVANTA_SOURCE_DIR) / "icons/32x32.png", std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = quorvanta::icon_png::decode(file);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(std::vector<std::uint8_t>(icon.pixels.begin(), icon.pixels.end()), decoded->rgba);
}

TEST(ApplicationContext, ACopyOfTheIconOwnsItsBytes) {
  const sorvik::Image& icon = *context().default_window_icon;
  const std::vector<std::uint8_t> before(icon.pixels.begin(), icon.pixels.end());
  sorvik::Image copy = icon.to_owned();
  EXPECT_EQ(copy.width, 32u);
  EXPECT_EQ(copy.height, 32u);
  ASSERT_EQ(copy.owned.size(), 4096u);
  // The copy's pixel view points into its own buffer, so inverting every copied byte below and
  // finding the original unchanged shows the two share no storage.
  EXPECT_EQ(copy.pixels.data(), copy.owned.data());
  for (auto& byte : copy.owned) byte = ~byte;
  EXPECT_EQ(std::vector<std::uint8_t>(icon.pixels.begin(), icon.pixels.end()), before);
}

TEST(ApplicationContext, AbsentMembersAreAbsentAndTheOthersPresent) {
  EXPECT_FALSE(context().app_icon.has_value());
  EXPECT_FALSE(context().tray_icon.has_value());
  EXPECT_FALSE(context().plugin_global_scripts.has_value());
  EXPECT_NE(context().access_authority, nullptr);
  EXPECT_NE(context().asset_provider, nullptr);
  ASSERT_FALSE(context().config.windows.empty());
  EXPECT_EQ(context().config.windows.front().label, "main");
}

// The record carries what the compiled-in builders make, not stand-ins.
TEST(ApplicationContext, CarriesTheCompiledInTablesAndBundle) {
  auto authority = quorvanta::build_access_authority();
  ASSERT_TRUE(authority.has_value()) << authority.error().text();
  const auto& table = context().access_authority->table();
  EXPECT_FALSE(table.allowed_commands.empty());
  // Only the table sizes are compared between the record and a freshly built authority.
  EXPECT_EQ(table.allowed_commands.size(), (*authority)->table().allowed_commands.size());
  EXPECT_EQ(table.command_scopes.size(), (*authority)->table().command_scopes.size());

  const auto bundle = quorvanta::make_asset_provider();
  EXPECT_FALSE(context().asset_provider->iterate().empty());
  EXPECT_EQ(context().asset_provider->iterate().size(), bundle->iterate().size());
  // The bundle is borrowed from the static table, never copied.
  EXPECT_EQ(context().asset_provider->iterate().data(), bundle->iterate().data());
}

TEST(ApplicationContext, CheckedParseHandsBackTheValue) {
  // checked hands back the parsed value on success; here the pre-release part splits on dots into
  // rc and 1, and the build part stays empty.
  EXPECT_EQ(quorvanta::checked(sorvik::parse_version("1.2.3-rc.1")), (sorvik::Version{1, 2, 3, {"rc", "1"}, {}}));
}

}  // namespace
