#include "support/binding_permissions.hpp"

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace test_support {

#ifdef __linux__
namespace {

// The raw calls, not libcap's: they change the calling thread alone, as this class promises.
bool thread_capabilities(__user_cap_data_struct (&data)[2], bool set) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

constexpr std::uint32_t kPassingBy =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

}  // namespace

BindingPermissions::BindingPermissions() {
  __user_cap_data_struct data[2]{};
  if (!thread_capabilities(data, false)) return;
  if ((data[0].effective & kPassingBy) == 0) {
    active_ = true;
    return;
  }
  data[0].effective &= ~kPassingBy;
  active_ = restore_ = thread_capabilities(data, true);
}

BindingPermissions::~BindingPermissions() {
  if (!restore_) return;
  __user_cap_data_struct data[2]{};
  if (!thread_capabilities(data, false)) return;
  data[0].effective |= kPassingBy & data[0].permitted;
  thread_capabilities(data, true);
}
#else
BindingPermissions::BindingPermissions() {}
BindingPermissions::~BindingPermissions() {}
#endif

}  // namespace test_support
