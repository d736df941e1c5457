// Descriptors kept off the standard streams. A program may be started with
// 0, 1 or 2 closed; the next open then takes that number, and whatever the
// program (or the host that loaded the library) later writes to "standard
// error" goes into the key's node, its lock or a key file. Every descriptor
// that keyurl opens passes through AboveStandardStreams.
#pragma once

namespace keyurl_posix {

// fd itself when it is above 2; otherwise a close-on-exec duplicate of it
// above 2, fd closed. -1 (errno set) when fd was -1 or no duplicate could be
// made (then fd is closed too).
int AboveStandardStreams(int fd);

// For programs, before anything else: each of 0, 1 and 2 that is closed is
// opened on /dev/null, so that no later open lands there. False when one
// could not be (then the program should not go on).
bool OpenStandardStreams();

}  // namespace keyurl_posix
