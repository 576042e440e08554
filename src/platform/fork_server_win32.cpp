// Windows has no fork: the caller starts the program for each test instead.

#include "platform/fork_server.hpp"

namespace platform {

std::unique_ptr<ForkServer> ForkServer::start(ForkedWork) { return nullptr; }

ForkServer::~ForkServer() = default;

std::optional<ProcessResult> ForkServer::run_captured(std::string_view,
                                                      const std::function<void(EndChild)>&) {
  return std::nullopt;
}

}  // namespace platform
