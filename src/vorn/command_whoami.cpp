#include <iostream>

#include "vorn/cli.hpp"
#include "vorn/commands.hpp"
#include "vorn/exit_codes.hpp"
#include "vorn/standard_error.hpp"
#include "vorn/vorn_id.hpp"

namespace vorn {

int run_whoami(const Environment& environment, std::span<const std::string> args) {
  expect_no_arguments("whoami", args);
  if (!environment.vorn_id) {
    say("vorn: VORN_ID is not set; set it to your own vorn id\n");
    return kExitError;
  }
  if (!is_valid_vorn_id(*environment.vorn_id)) {
    say("vorn: VORN_ID '" + *environment.vorn_id + "' is not a valid vorn id\n");
    return kExitError;
  }
  std::cout << *environment.vorn_id << '\n';
  return kExitOk;
}

}  // namespace vorn
