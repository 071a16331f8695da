// Storing on the disk what was written: a file's data, and a directory's names.
#pragma once

namespace tarnwick::platform::posix {

// Stores a file's data (and its size) on the disk, once: past the drive's cache where the
// system has a call for that and the file system takes it (F_FULLFSYNC), its data alone
// where the system can (fdatasync), or the whole file. False with errno set where it
// fails, EINTR included. As a signal's handler may call it.
bool storeDataOnce(int descriptor) noexcept;
// The same, again where a signal interrupted it.
bool storeData(int descriptor) noexcept;

// Stores a directory's entries on the disk, so that a name just given stays after a power
// cut. A directory its user may not read (a drop folder) cannot be opened to be stored:
// then the file named `name` in it is, which on the common journalling file systems
// stores the rename with it.
bool storeNames(int directory, const char *name) noexcept;

} // namespace tarnwick::platform::posix
