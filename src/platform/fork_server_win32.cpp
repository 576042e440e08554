// Windows has no fork: the caller starts the program for each test instead.

#include <utility>

#include "platform/fork_server.hpp"

namespace platform {

std::unique_ptr<ForkServer> ForkServer::start(ForkedWork) { return nullptr; }

ForkServer::ForkServer(OwnedHandle control, std::int64_t pid, std::string program) noexcept
    : control_(std::move(control)), pid_(pid), program_(std::move(program)) {}

ForkServer::~ForkServer() = default;

std::optional<ProcessResult> ForkServer::run_captured(std::string_view,
                                                      const std::function<void(EndChild)>&) {
  return std::nullopt;
}

}  // namespace platform
