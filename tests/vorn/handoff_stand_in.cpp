// A stand-in for a newer installed messenger: it says on stdout which handoff switches it was
// started with and what arguments it got, waits for VORN_STAND_IN_GATE where that is set, then
// exits with VORN_STAND_IN_EXIT (default 0). A
// different program than the messenger, so nothing of the messenger's own guards hides a
// switch its starter forgot.

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/environment.hpp"
#include "platform/standard_streams.hpp"

int main(int argc, char** argv) {
  platform::use_binary_standard_streams();
  for (const char* name : {"ZEMBRA_TRAMPOLINE_GUARD", "VORN_HANDOFF_CHILD"}) {
    std::cout << name << '=' << platform::environment_variable(name).value_or("(unset)") << '\n';
  }
  std::cout << "args:";
  for (int i = 1; i < argc; ++i) std::cout << ' ' << argv[i];
  std::cout << '\n';
  // Held between its start and its end for as long as a test likes: it says it started
  // ({gate}.started) and waits, boundedly, for the file {gate}.
  if (const auto gate = platform::environment_variable("VORN_STAND_IN_GATE")) {
    std::ofstream(*gate + ".started").close();
    for (int i = 0; i < 3000 && !std::filesystem::exists(*gate); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const auto exit = platform::environment_variable("VORN_STAND_IN_EXIT").value_or("0");
  int code = 0;
  std::from_chars(exit.data(), exit.data() + exit.size(), code);
  return code;
}
