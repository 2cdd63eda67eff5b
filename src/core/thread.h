// Threads of the program: named, and a failure that escapes one is recorded like a crash (the thread
// ends; the process goes on).
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace duvuzav {

std::thread spawn(std::string name, std::function<void()> body);

}  // namespace duvuzav
