// What the children of the program inherit of the end requests it holds (see end_request.h).
#pragma once

#include <csignal>

namespace duvuzav::platform::detail {

// From now on every program this process starts, through whatever library, begins with `held` let
// go (not blocked, at their default action unless ignored), except the engine's web processes, which
// keep them held and end with the windows.
void let_children_take(const sigset_t& held);

}  // namespace duvuzav::platform::detail
