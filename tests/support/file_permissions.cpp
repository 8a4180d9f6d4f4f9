#include "support/file_permissions.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halcyonbay::test_support {
namespace {

constexpr int kPermissionBypass[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

struct CapabilitySets {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
};

// This thread's capability sets; errno when they cannot be read.
int read_capabilities(CapabilitySets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, sets.data) == 0 ? 0 : errno;
}

bool holds_capability(const CapabilitySets& sets, int capability) {
  return (sets.data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Gives the bypass up from the effective and permitted sets (the bounding set stays, for what the
// tests start); errno when that fails.
int give_up_permission_bypass() {
  CapabilitySets sets;
  if (const int error = read_capabilities(sets); error != 0) return error;
  bool held = false;
  for (const int capability : kPermissionBypass) {
    const unsigned bit = 1u << (capability % 32);
    auto& word = sets.data[capability / 32];
    held = held || (word.effective & bit) != 0 || (word.permitted & bit) != 0;
    word.effective &= ~bit;
    word.permitted &= ~bit;
  }
  if (!held) return 0;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, sets.data) == 0 ? 0 : errno;
}

// Before main, so before any thread of the test program.
const int permission_bypass_given_up = give_up_permission_bypass();

}  // namespace

bool file_permissions_bind() {
  return why_file_permissions_do_not_bind().empty();
}

std::string why_file_permissions_do_not_bind() {
  CapabilitySets sets;
  if (const int error = read_capabilities(sets); error != 0)
    return "this process cannot tell whether permission bits bind it: " +
           std::string(std::strerror(error));
  for (const int capability : kPermissionBypass) {
    if (holds_capability(sets, capability))
      return "this process passes permission bits (root's bypass could not be given up: " +
             std::string(std::strerror(permission_bypass_given_up)) + ")";
  }
  return "";
}

}  // namespace halcyonbay::test_support
