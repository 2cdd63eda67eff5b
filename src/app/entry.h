// Process entry: environment fix-up, the mode chosen from argument 1, the developer tools' table.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace duvuzav::app {

// A 32-bit parent on the original platform leaves PROCESSOR_ARCHITEW6432 set: take its values over.
void fix_environment();

enum class Mode { desktop, extension_host, developer_tool };
Mode choose_mode(const std::vector<std::string>& args);

// A developer tool: runs with the whole argument list and returns normally on success; failures end
// the process (tool::failed, tool::fatal).
using Tool = std::function<void(const std::vector<std::string>& args)>;
// The tool for a flag (exact, case-sensitive), or nullptr.
const Tool* developer_tool(std::string_view flag);

// Whether `--background` is among the arguments (argument 0 included).
bool has_background_flag(const std::vector<std::string>& args);

// Whether `--automation` is among the arguments: WebKitGTK's WebDriver started the program (tests
// drive the real windows through it). Only then can an automation session reach the windows.
bool has_automation_flag(const std::vector<std::string>& args);

// Hands each subsystem the services of the later ones that it cannot call itself (the refine's wait
// for full-screen games).
void connect_subsystems();

// Runs the mode that argument 1 chooses; the process's exit code.
int run(const std::vector<std::string>& args);

}  // namespace duvuzav::app
