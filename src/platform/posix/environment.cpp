// The POSIX environment is the one main() hands down on these systems.

#include "platform/posix/posix_rooms.h"

Environment platform_environment() {
    // The standard streams first: a file opened before them could take the
    // place of one that is closed.
    Streams& streams = posix::streams();
    return {posix::file_system(), streams, posix::stops()};
}
