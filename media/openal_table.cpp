// LoadOAL: the OpenAL entry points by name, all or none.
#include "media/openal_table.h"

#include "core/logger.h"

namespace {

// Wraps one symbol name, so that the entry-point macro can expand to a list of initializers.
struct EntryPointName {
  const char* name;
};

// Built from the same macro as the table's members and the load sequence, so an entry point added
// there appears in all three.
constexpr EntryPointName kEntryPoints[] = {
#define POMLY_OPENAL_NAME(name, type) {#name},
    POMLY_OPENAL_ENTRY_POINTS(POMLY_OPENAL_NAME)
#undef POMLY_OPENAL_NAME
};

// Does nothing when no logger exists; loading still fails in the same way.
void LogMissing(const char* name) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Emit(401, "LoadOAL", name, LogSink::Console);
}

}  // namespace

int OpenALEntryPointCount() { return static_cast<int>(sizeof kEntryPoints / sizeof kEntryPoints[0]); }

bool LoadOAL(const std::string& libraryName, platform::SharedLibrary& library, OpenALFunctionTable& table) {
  table = OpenALFunctionTable{};
  // The empty test protects front(). "libopenal.so.1" goes to OpenSystem, while a name starting
  // with '/' is opened as a path.
  bool opened = !libraryName.empty() && libraryName.front() == '/' ? library.Open(libraryName)
                                                                    : library.OpenSystem(libraryName);
  if (!opened) return false;
  bool complete = true;
// The member and the symbol share one token. Once complete is false the remaining expansions do
// nothing, so only the first missing name is logged.
#define POMLY_OPENAL_LOAD(name, type)                          \
  if (complete) {                                              \
    table.name = library.Function<type>(#name);                \
    if (table.name == nullptr) {                               \
      LogMissing(#name);                                       \
      complete = false;                                        \
    }                                                          \
  }
  POMLY_OPENAL_ENTRY_POINTS(POMLY_OPENAL_LOAD)
#undef POMLY_OPENAL_LOAD
  if (!complete) {
    // The pointers already loaded lead into the library, so they are cleared along with closing
    // it.
    table = OpenALFunctionTable{};
    library.Close();
  }
  return complete;
}
