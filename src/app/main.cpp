// Process entry: crash records, then the mode chosen from the first argument.
#include <cstdio>
#include <string_view>

#include "core/crash.h"

int main(int argc, char** argv) {
  duvuzav::crash::mark_main_thread();
  duvuzav::crash::install_handlers();
  std::string_view first = argc > 1 ? argv[1] : "";
  (void)first;
  std::fputs("duvuzav: the desktop windows are not built yet; only the developer tools run for now.\n", stderr);
  return 1;
}
