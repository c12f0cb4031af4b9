// An SQLite file system for reading a base without its locks: a connection opened through it
// reads the file (and nothing beside it, no journal, no log) through `platform::ReadOnlyFile`,
// takes no lock and writes nothing. For a reading whose consistency is checked otherwise.
#pragma once

namespace wb {

// The file system's name, registered with SQLite on first use.
const char* unlocked_vfs();

}  // namespace wb
