// Permission checks as any user meets them, for tests that run as the superuser too.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

// While it lives, the superuser (who may read any folder) loses on this thread the rights that pass
// over permissions, so that a folder without read permission cannot be read, as for any user.
class TScopedPermissionsApply {
public:
  TScopedPermissionsApply() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &FHeader, FSaved) != 0) return;
    __user_cap_data_struct lowered[2] = {FSaved[0], FSaved[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    FLowered = ::syscall(SYS_capset, &FHeader, lowered) == 0;
  }
  ~TScopedPermissionsApply() {
    if (FLowered) ::syscall(SYS_capset, &FHeader, FSaved);
  }
  TScopedPermissionsApply(const TScopedPermissionsApply&) = delete;
  TScopedPermissionsApply& operator=(const TScopedPermissionsApply&) = delete;
  bool Ok() const { return ::geteuid() != 0 || FLowered; }

private:
  __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct FSaved[2]{};
  bool FLowered = false;
};

}  // namespace testsupport
