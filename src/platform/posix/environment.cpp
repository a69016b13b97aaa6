// The POSIX environment is the one main() hands down on these systems.

#include "platform/posix/posix_environment.h"

std::unique_ptr<Environment> platform_environment() {
    return std::make_unique<PosixEnvironment>();
}
