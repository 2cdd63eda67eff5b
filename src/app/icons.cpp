/*
 * Turns the built-in PNG images into an icon theme inside the user's private instance folder. Each
 * image's width, read from its header, names its size folder.
 */
#include "app/icons.h"

#include <format>

#include "app/single_instance.h"
#include "core/files.h"
#include "core/log.h"

namespace duvuzav::app {

std::optional<int> png_width(std::string_view png) {
  // The signature, then the IHDR chunk: length, type, width (big-endian), height.
  constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
  // The header needs 24 bytes: the 8-byte signature, the 4-byte chunk length, the "IHDR" type at
  // offset 12, then the width at 16.
  if (png.size() < 24 || !png.starts_with(SIGNATURE) || png.substr(12, 4) != "IHDR") return std::nullopt;
  unsigned width = 0;
  // The width is read big-endian: bytes 00 00 01 00 give 256.
  for (size_t i = 16; i < 20; ++i) width = width << 8 | static_cast<unsigned char>(png[i]);
  // A width of zero or above 4096 counts as no image.
  if (width == 0 || width > 4096) return std::nullopt;
  return static_cast<int>(width);
}

std::optional<std::filesystem::path> write_icon_theme(const std::filesystem::path& folder) {
  for (std::string_view image : icon_images()) {
    auto width = png_width(image);
    // An image without a readable width is skipped rather than failing the theme.
    if (!width) continue;
    auto apps = folder / "hicolor" / std::format("{0}x{0}", *width) / "apps";
    auto written = files::create_directories(apps);
    // The write runs only after the folder was made. Either failure gives up the whole theme and
    // returns none.
    if (written) written = files::write(apps / (std::string(ICON_NAME) + ".png"), image);
    if (!written) {
      log("[tray] cannot write the icon into {}: {}", folder.string(), written.error().message());
      return std::nullopt;
    }
  }
  return folder;
}

std::string tray_icon_theme() {
  auto folder = instance_folder();
  // The folder must be private before anything is written into it; on failure, an empty string
  // means no theme.
  if (auto ready = make_private_folder(folder); !ready) {
    log("[tray] no icon of our own: {}", ready.error().message());
    return {};
  }
  auto theme = write_icon_theme(folder / "icons");
  return theme ? theme->string() : std::string();
}

}  // namespace duvuzav::app
