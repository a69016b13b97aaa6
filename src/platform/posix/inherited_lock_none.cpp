// Where nothing shows the locks of another descriptor without changing
// them (macOS, the BSDs, Linux without ROWGEN_LINUX_EXTRAS), a lock handed
// down cannot be told from one that another program holds.

#include "platform/posix/posix_rooms.h"

InheritedLock posix::inherited_lock(int, SystemError&) {
    return InheritedLock::not_checkable;
}
