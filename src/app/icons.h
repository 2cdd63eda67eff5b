// The program's icon, made from its logo at build time: the windows' icon and the notification-area
// icon.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvuzav::app {

// The icon's name, as the launcher entry and icon themes know it.
inline constexpr std::string_view ICON_NAME = "app.duvuzav.desktop";

// PNG images of the icon, smallest first.
const std::vector<std::string_view>& icon_images();

// The width of a PNG image, from its header; none for anything else.
std::optional<int> png_width(std::string_view png);

// Writes the images as an icon theme ("<folder>/hicolor/<n>x<n>/apps/<ICON_NAME>.png"), where the
// notification area's host, another process of the same user, finds the icon by its name. The
// folder, or none when it cannot be written (the host then looks in the user's themes only).
std::optional<std::filesystem::path> write_icon_theme(const std::filesystem::path& folder);

// The icon theme for the notification area, written into the user's private instance folder; empty
// when that cannot be done.
std::string tray_icon_theme();

}  // namespace duvuzav::app
