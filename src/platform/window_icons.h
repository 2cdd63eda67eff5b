// The icon every window of the shell carries (GTK; call on the shell's thread).
#pragma once

#include <string_view>
#include <vector>

namespace duvuzav::platform {

// PNG images of one icon at several sizes; images that cannot be read are left out.
void set_default_window_icons(const std::vector<std::string_view>& images);

}  // namespace duvuzav::platform
