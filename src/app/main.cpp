// The one executable: desktop application, browser-extension host or developer tool.
#include <string>
#include <vector>

#include "app/entry.h"
#include "core/crash.h"

int main(int argc, char** argv) {
  duvuzav::app::fix_environment();
  duvuzav::crash::mark_main_thread();
  duvuzav::crash::install_handlers();
  return duvuzav::app::run(std::vector<std::string>(argv, argv + argc));
}
