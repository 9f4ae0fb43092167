// Dump names and queue choice of the command types.
#include "server/command_record.h"

#include <array>

#include "core/crc32.h"

namespace pomly::server {

namespace {

// Names are not unique, as types 1 and 2 share one, so a dump name cannot be turned back into a
// type.
struct TypeName {
  int32_t type;
  const char* name;
};

// WAIT (26), the indicator commands (34 to 37) and the never-built 5 and 25 have no dump name of their own.
constexpr std::array<TypeName, 41> kDumpNames{{
    {1, "LOAD"}, {2, "LOAD"}, {3, "UNLOAD"}, {4, "IMPORT"}, {6, "LOADIMAGE"}, {7, "TAKEIN"}, {8, "START"},
    {9, "STOP"}, {10, "RESET"}, {11, "CONTINUE"}, {12, "SHOW"}, {13, "SETREVERSE"}, {14, "START_ID"},
    {15, "STOP_ID"}, {16, "RESET_ID"}, {17, "CONTINUE_ID"}, {18, "SHOW_ID"}, {19, "SETREVERSE_ID"},
    {20, "SHOWTAG"}, {21, "SHOWTAG_ID"}, {22, "PLAYTOTAG"}, {23, "PLAYTOTAG_ID"}, {24, "SETVAR"},
    {27, "SETSEQUENCE"}, {28, "SETCONTROL"}, {29, "SETCONTROL_ID"}, {30, "PLAYTOTIME"}, {31, "PLAYTOTIME_ID"},
    {32, "SETTAGDATA"}, {33, "SETTAGDATA_ID"}, {38, "SETSRVCMD"}, {39, "PUBLISH"}, {40, "PLO_START"},
    {41, "PLO_STOP"}, {42, "PLO_CONTINUE"}, {43, "PLO_RESET"}, {44, "PLO_SHOW"}, {45, "PLO_SETREVERSE"},
    {46, "PLAYLIST_LOAD"}, {47, "PLAYLIST_NEXT"}, {48, "PLAYLIST_PREVIOUS"},
}};

}  // namespace

// Different keys can give the same id: the engine's pipe 5 and pipe 5 of any station both give 5,
// and each indicator pipe gives 0 like the engine's pipe 0. Compare keys, not ids, to tell pipes
// apart.
uint32_t PipeKey::Id() const {
  switch (origin) {
    case PipeOrigin::kClient: return MakePipeId(window, number);
    case PipeOrigin::kIndicator: return 0;
    case PipeOrigin::kEngine:
    case PipeOrigin::kServer: break;
  }
  return number;
}

// Type 8 gives "JEX_COMMAND_START"; type 26 is not in the table and gives "Unknown(26)", as does a
// cancelled record with "Unknown(0)".
std::string CommandDumpName(int32_t type) {
  for (const TypeName& entry : kDumpNames) {
    if (entry.type == type) return std::string("JEX_COMMAND_") + entry.name;
  }
  return "Unknown(" + std::to_string(type) + ")";
}

// Judges the type as it is now: a record cancelled to type 0 answers false whichever queue it
// stands in, so the choice belongs before queuing.
bool IsImportQueueType(int32_t type) {
  return type == JEX_COMMAND_LOAD || type == JEX_COMMAND_LOAD_INSTANCE || type == JEX_COMMAND_IMPORT ||
         type == JEX_COMMAND_LOADIMAGE || type == JEX_COMMAND_PLAYLIST_LOAD;
}

}  // namespace pomly::server
