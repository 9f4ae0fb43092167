// ExecuteTextCommand: queueing keywords as rows of field slots, console keywords as handlers.
#include "server/text_commands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <string_view>

#include "core/crc32.h"
#include "core/numbers.h"
#include "server/command_builders.h"

namespace pomly::server {

namespace {

// Where the field at a position goes. Field 1 of every queueing keyword is the pipe.
enum Slot : uint8_t {
  // A row lists just the slots it needs. The rest of its array is zero-filled, and because this is
  // the value 0, those positions read as kNone and are skipped: {kSeconds} is one slot followed by
  // six of these.
  kNone,
  kStationS,     // station, replaced by the server's own on lines from the command server
  kStation,      // station as given; a command server may give its own alone
  kChannel,
  kLayer,
  kWindow,       // a command server may name a window that shows its station alone
  kInstance,
  kSceneId,      // with kInstanceText: the instance id is made from station, scene id and text
  kInstanceText,
  kText1,
  kText2,
  kText3,
  // Both time slots end in args.time and differ in the parser: StringToFloat for this one, atof
  // for the next, which reads the leading part that forms a number and gives 0 when there is none.
  kTimeF,
  kTimeAtof,
  kFlagB,        // true for everything but "0"
  kFlagU,        // true for a non-zero number
  // kTrack and kExternalId both write args.value, and the scene id goes there too once the fields
  // are read, so a row may carry one of the three at most.
  kTrack,
  kSeconds,
  kExternalId,
};

enum RowFlag : uint8_t {
  // A bit, tested with & in RunQueueing, so another flag needs the value 2. "takein" is the row
  // that carries it.
  kTakeInScene = 1,     // instance 0 when the scene id is 0
};

// One row tells RunQueueing how to turn a line into a command. Adding a queueing keyword means
// adding a row and raising the array's size; code is needed just when a field must go somewhere no
// slot covers.
struct KeywordRow {
  const char* keyword;
  int32_t type;
  // slots[i] describes fields[i + 2], so the order here is the order of the fields on the line.
  // Fields after the eighth are not read.
  std::array<Slot, 7> slots;  // fields 2 to 8
  uint8_t flags;
};

// The builder's type picks the queue (import or general).
constexpr std::array<KeywordRow, 47> kQueueing{{
    {"import", JEX_COMMAND_IMPORT, {kStationS, kText1, kExternalId, kWindow}, 0},
    {"load", JEX_COMMAND_LOAD, {kStationS, kSceneId, kInstanceText}, 0},
    {"loadlocal", JEX_COMMAND_LOAD, {kStationS, kSceneId, kInstanceText}, 0},
    {"loadimage", JEX_COMMAND_LOADIMAGE, {kWindow, kStation, kText2, kText1}, 0},
    {"unload", JEX_COMMAND_UNLOAD, {kStationS, kSceneId, kInstanceText}, 0},
    {"unload_id", JEX_COMMAND_UNLOAD, {kInstance}, 0},
    {"takein", JEX_COMMAND_TAKEIN, {kStationS, kChannel, kLayer, kSceneId, kInstanceText}, kTakeInScene},
    {"takein_inst", JEX_COMMAND_TAKEIN, {kStationS, kChannel, kLayer, kInstance}, 0},
    {"start", JEX_COMMAND_START, {kStationS, kChannel, kLayer, kText1}, 0},
    {"stop", JEX_COMMAND_STOP, {kStationS, kChannel, kLayer, kText1}, 0},
    {"reset", JEX_COMMAND_RESET, {kStationS, kChannel, kLayer, kText1}, 0},
    {"continue", JEX_COMMAND_CONTINUE, {kStationS, kChannel, kLayer, kText1}, 0},
    {"show", JEX_COMMAND_SHOW, {kStationS, kChannel, kLayer, kText1, kTimeAtof}, 0},
    {"start_id", JEX_COMMAND_START_ID, {kInstance, kText1}, 0},
    {"stop_id", JEX_COMMAND_STOP_ID, {kInstance, kText1}, 0},
    {"reset_id", JEX_COMMAND_RESET_ID, {kInstance, kText1}, 0},
    {"continue_id", JEX_COMMAND_CONTINUE_ID, {kInstance, kText1}, 0},
    {"show_id", JEX_COMMAND_SHOW_ID, {kInstance, kText1, kTimeF}, 0},
    {"setvar", JEX_COMMAND_SETVAR, {kStationS, kChannel, kText3}, 0},
    {"setreverse", JEX_COMMAND_SETREVERSE, {kStationS, kChannel, kLayer, kText1, kFlagB}, 0},
    {"setreverse_id", JEX_COMMAND_SETREVERSE_ID, {kInstance, kText1, kFlagB}, 0},
    {"showtag", JEX_COMMAND_SHOWTAG, {kStationS, kChannel, kLayer, kText1, kText2}, 0},
    {"showtag_id", JEX_COMMAND_SHOWTAG_ID, {kInstance, kText1, kText2}, 0},
    {"playtotag", JEX_COMMAND_PLAYTOTAG, {kStationS, kChannel, kLayer, kText1, kText2}, 0},
    {"playtotag_id", JEX_COMMAND_PLAYTOTAG_ID, {kInstance, kText1, kText2}, 0},
    {"playtotime", JEX_COMMAND_PLAYTOTIME, {kStationS, kChannel, kLayer, kText1, kTimeF}, 0},
    {"playtotime_id", JEX_COMMAND_PLAYTOTIME_ID, {kInstance, kText1, kTimeF}, 0},
    {"settagcb", JEX_COMMAND_SETTAGDATA, {kStationS, kChannel, kLayer, kText1, kText2, kText3}, 0},
    {"settagcb_id", JEX_COMMAND_SETTAGDATA_ID, {kInstance, kText1, kText2, kText3}, 0},
    {"setdownloading", JEX_COMMAND_SETDOWNLOADING, {kStationS, kInstance, kText1, kText2, kText3}, 0},
    {"setdownloading_id", JEX_COMMAND_SETDOWNLOADING_ID, {kWindow, kInstance, kText1, kText2, kText3, kFlagU}, 0},
    {"setstreaming", JEX_COMMAND_SETSTREAMING, {kStationS, kInstance, kText1, kText2}, 0},
    {"setstreaming_id", JEX_COMMAND_SETSTREAMING_ID, {kWindow, kInstance, kText1, kText2, kFlagU}, 0},
    {"srvcmd", JEX_COMMAND_SETSRVCMD, {kStationS, kChannel, kText3}, 0},
    {"publish", JEX_COMMAND_PUBLISH, {kStationS, kChannel, kLayer, kText1, kText3}, 0},
    {"loadpl", JEX_COMMAND_PLAYLIST_LOAD, {kWindow, kStation, kInstance, kText1}, 0},
    {"plo_start", JEX_COMMAND_PLO_START, {kInstance}, 0},
    {"plo_stop", JEX_COMMAND_PLO_STOP, {kInstance}, 0},
    {"plo_continue", JEX_COMMAND_PLO_CONTINUE, {kInstance}, 0},
    {"plo_reset", JEX_COMMAND_PLO_RESET, {kInstance}, 0},
    {"plo_show", JEX_COMMAND_PLO_SHOW, {kInstance, kTimeF}, 0},
    {"plo_reverse", JEX_COMMAND_PLO_SETREVERSE, {kInstance, kFlagB}, 0},
    {"pl_next", JEX_COMMAND_PLAYLIST_NEXT, {kInstance, kTrack}, 0},
    {"pl_previous", JEX_COMMAND_PLAYLIST_PREVIOUS, {kInstance, kTrack}, 0},
    {"wait", JEX_COMMAND_WAIT, {kSeconds}, 0},
    {"setcontrol", JEX_COMMAND_SETCONTROL, {kStationS, kChannel, kLayer, kText3}, 0},
    {"setcontrol_id", JEX_COMMAND_SETCONTROL_ID, {kInstance, kText3}, 0},
}};

// Short lines are normal: a field past the end reads as empty text instead of going out of bounds.
// The empty string is static because a reference is returned, and a reference to a local would
// dangle. A reference into fields lives as long as the vector is unchanged.
const std::string& Field(const std::vector<std::string>& fields, size_t index) {
  static const std::string kEmpty;
  return index < fields.size() ? fields[index] : kEmpty;
}

// Command server lines refused since the last one taken: the first of such a burst, and its end with the count,
// are logged.
std::atomic<uint32_t> g_refusedServerLines{0};

// With three refused lines in a row, fetch_add returns 0, 1 and 2: the first is logged and the
// others are just counted, and the next line taken reports 3. The counter is shared by the whole
// process, so lines from the servers of different stations fall into the same burst.
void RefuseServerLine(TextCommandHost* host, const TextCommandSource& source, const std::string& keyword,
                      const std::string& why) {
  // The increment stands first in the condition so that a refusal is counted even without a host
  // to log it. Of several threads refusing at once, one alone gets the old value 0 and logs.
  if (g_refusedServerLines.fetch_add(1) != 0 || host == nullptr) return;
  host->Log("ExecCmd", 300,
            "\"" + keyword + "\" from the command server of station " + std::to_string(source.serverStation) +
                " refused: " + why + "; its lines act on its own station alone");
}

// Called once a line has passed its checks and before it takes effect, so the end of a burst is
// logged ahead of whatever the line itself logs.
void NoteServerLineTaken(TextCommandHost* host, const TextCommandSource& source) {
  // A plain load comes first so that the usual case, nothing refused, does not write to the shared
  // counter.
  if (!source.fromServer || g_refusedServerLines.load(std::memory_order_relaxed) == 0) return;
  // exchange reads and clears in one step. Two threads may both get past the load above, but the
  // count goes to one of them and the other sees 0, hence the second test.
  const uint32_t refused = g_refusedServerLines.exchange(0);
  if (refused != 0 && host != nullptr) {
    host->Log("ExecCmd", 300, "Command server lines are taken again; " + std::to_string(refused) + " were refused");
  }
}

// The pipe a line's pipe field names: the engine's own of that id for the console, the station's own for its
// command server.
PipeKey LinePipe(const std::vector<std::string>& fields, const TextCommandSource& source) {
  const uint32_t number = StringToUInt(Field(fields, 1));
  // The same number means different pipes for the two kinds of source: a server's line has its
  // station in the key as well, which keeps its numbering apart from the console's.
  return source.fromServer ? PipeKey::Server(source.serverStation, number) : PipeKey(number);
}

// Fills the arguments slot by slot and submits one command. A refusal returns from inside the
// loop, before SubmitCommand, so nothing of a refused line is queued. Example:
// "takein|3|1|5|2|7|title" from the console is pipe 3, station 1, channel 5, layer 2 and scene id
// 7, and its instance id is made from "title", 1 and 7.
void RunQueueing(const KeywordRow& row, const std::vector<std::string>& fields, CommandPipeline& pipeline,
                 TextCommandHost* host, const TextCommandSource& source) {
  CommandArgs args;
  args.lineHolder = LineHolder(source.fromServer, source.serverStation);
  args.lineTicket = source.lineTicket;
  uint32_t sceneId = 0;
  std::string instanceText;
  // The instance id needs the station, the scene id and the text, which come from separate fields,
  // so the loop collects them and the id is made afterwards.
  bool makesInstance = false;
  for (size_t i = 0; i < row.slots.size(); ++i) {
    // Fields 0 and 1 are the keyword and the pipe, hence the offset of 2.
    const std::string& text = Field(fields, i + 2);
    switch (row.slots[i]) {
      case kNone: break;
      // For a server's line the text is not looked at: a line naming station 9 from the server of
      // station 4 acts on station 4 and is not refused, unlike with kStation below.
      case kStationS: args.station = source.fromServer ? source.serverStation : StringToUInt(text); break;
      case kStation:
        args.station = StringToUInt(text);
        if (source.fromServer && args.station != source.serverStation) {
          return RefuseServerLine(host, source, row.keyword, "it names station " + std::to_string(args.station));
        }
        break;
      case kChannel: args.channel = StringToUInt(text); break;
      case kLayer: args.layer = StringToUInt(text); break;
      case kWindow:
        // Without a host nobody can confirm that the window shows the station, so a server's line
        // naming a non-zero window is then refused too. Lines from the console are not checked.
        args.clientWindow = StringToUInt(text);
        // Window 0 names none.
        if (source.fromServer && args.clientWindow != 0 &&
            (host == nullptr || !host->WindowShowsStation(args.clientWindow, source.serverStation))) {
          return RefuseServerLine(host, source, row.keyword,
                                  "it names window " + std::to_string(args.clientWindow) +
                                      ", which shows no viewport of its station");
        }
        break;
      case kInstance: args.instance = StringToUInt(text); break;
      case kSceneId: sceneId = StringToUInt(text); makesInstance = true; break;
      case kInstanceText: instanceText = text; break;
      case kText1: args.text1 = text; break;
      case kText2: args.text2 = text; break;
      case kText3: args.text3 = text; break;
      case kTimeF: args.time = StringToFloat(text); break;
      case kTimeAtof: args.time = static_cast<float>(std::atof(text.c_str())); break;
      // A missing field is empty and therefore true: "setreverse" without its last field sets the
      // flag. The comparison is of text, so "00" is true as well.
      case kFlagB: args.flag = text != "0"; break;
      case kFlagU: args.flag = StringToUInt(text) != 0; break;
      case kTrack: args.value = StringToUInt(text); break;
      case kSeconds: args.seconds = StringToFloat(text); break;
      case kExternalId: args.value = StringToUInt(text); break;
    }
  }
  if (makesInstance) {
    // The scene id travels along in args.value besides going into the instance id.
    args.value = sceneId;
    // "takein" with scene id 0 is submitted with instance 0. "load" and "unload" lack the flag, so
    // their scene id 0 still goes through MakeInstanceId.
    bool takesOut = (row.flags & kTakeInScene) && sceneId == 0;
    args.instance = takesOut ? 0 : MakeInstanceId(instanceText, args.station, sceneId);
  }
  NoteServerLineTaken(host, source);
  SubmitCommand(pipeline, LinePipe(fields, source), row.type, args);
}

using ConsoleHandler = void (*)(const std::vector<std::string>&, CommandPipeline&, TextCommandHost*,
                                const TextCommandSource&);

// The handlers are lambdas without captures, which convert to plain function pointers; that is
// what lets the table be constexpr. A handler that captured something would not compile here.
struct ConsoleRow {
  const char* keyword;
  ConsoleHandler handler;
  // It sets the engine for every page, or ("run") has the engine read and replay a local file the line names: the
  // console's alone, refused from a command server.
  bool engineWide;
};

// The host may be null, so a handler that uses it tests it first; "clear" works on the pipeline
// alone and needs none. The last member of a row decides whether a command server may use the
// keyword.
constexpr std::array<ConsoleRow, 9> kConsole{{
    {"clear",
     [](const std::vector<std::string>& f, CommandPipeline& p, TextCommandHost*, const TextCommandSource& s) {
       // Goes through LinePipe like the queueing keywords, so a line clears the same pipe that its
       // source's commands with that number go to.
       p.ClearCommandPipeline(LinePipe(f, s));
     },
     false},
    {"nettimeout",
     [](const std::vector<std::string>& f, CommandPipeline&, TextCommandHost* host, const TextCommandSource&) {
       if (!host) return;
       uint32_t ms = StringToUInt(Field(f, 1));
       // 0 must bypass the clamp because it asks for the default; clamped, it would become 100.
       // Otherwise 50 becomes 100 and 500000 becomes 120000, and the log below shows the adjusted
       // number.
       if (ms != 0) ms = std::clamp(ms, kMinNetworkTimeoutMs, kMaxNetworkTimeoutMs);
       host->SetNetworkTimeout(ms);
       host->Log("ExecCmd", 200, "Network timeout changed to " + std::to_string(ms) + " ms");
     },
     true},
    {"incupd",
     [](const std::vector<std::string>& f, CommandPipeline&, TextCommandHost* host, const TextCommandSource&) {
       if (!host) return;
       // Anything but "0" enables, a missing field included.
       bool enable = Field(f, 1) != "0";
       host->SetIncrementalUpdate(enable);
       host->Log("ExecCmd", 100, enable ? "Incremental Update Mode - Enable" : "Incremental Update Mode - Disable");
     },
     true},
    {"run",
     [](const std::vector<std::string>& f, CommandPipeline&, TextCommandHost* host, const TextCommandSource&) {
       if (!host) return;
       // Left without a value when the field is empty, so that the host can tell "no count given"
       // from a count of 0.
       std::optional<uint32_t> repeat;
       if (!Field(f, 3).empty()) repeat = StringToUInt(Field(f, 3));
       host->StartReplay(StringToUInt(Field(f, 1)), Field(f, 2), repeat);
     },
     true},
    {"showfps",
     [](const std::vector<std::string>& f, CommandPipeline&, TextCommandHost* host, const TextCommandSource&) {
       // Just the number 1 turns it on; other numbers turn it off, the opposite leaning to
       // "incupd".
       if (host) host->SetShowFps(StringToUInt(Field(f, 1)) == 1);
     },
     true},
    {"info",
     [](const std::vector<std::string>&, CommandPipeline&, TextCommandHost* host, const TextCommandSource&) {
       if (!host) return;
       // Built by appending: GCC 12 warns (falsely) about a literal joined to a string with operator+.
       std::string text(1, '\n');
       text += host->DumpEngineState();
       text += '\n';
       host->Log("INFO", 500, text);
     },
     false},
    {"winfo",
     [](const std::vector<std::string>&, CommandPipeline& p, TextCommandHost* host, const TextCommandSource&) {
       if (!host) return;
       host->Log("WINFO", 500, "Command arrived = " + std::to_string(host->CommandsArrived()));
       host->Log("WINFO", 500, "ImportQueue = " + std::to_string(p.ImportQueue().Size()));
       host->Log("WINFO", 500, "GeneralQueue = " + std::to_string(p.GeneralQueue().Size()));
       // One log line for each pipe that has an entry in the numbering.
       for (const auto& [pipe, next] : p.NextNumbers()) {
         host->Log("WINFO", 500, "Next number for pipe " + std::to_string(pipe.Id()) + " = " + std::to_string(next));
       }
     },
     false},
    {"plist",
     [](const std::vector<std::string>&, CommandPipeline& p, TextCommandHost* host, const TextCommandSource&) {
       if (!host) return;
       host->Log("PLIST", 500, "ImportQueue = " + std::to_string(p.ImportQueue().Size()));
       host->Log("PLIST", 500, std::string(1, '\n').append(DumpCommandQueue(p.ImportQueue())));
       host->Log("PLIST", 500, "GeneralQueue = " + std::to_string(p.GeneralQueue().Size()));
       host->Log("PLIST", 500, std::string(1, '\n').append(DumpCommandQueue(p.GeneralQueue())));
     },
     false},
    {"testmode",
     [](const std::vector<std::string>& f, CommandPipeline&, TextCommandHost* host, const TextCommandSource&) {
       if (!host) return;
       const std::string& mode = Field(f, 1);
       // Just these two texts are accepted. An empty field or "2" leaves the mode as it is and
       // logs nothing.
       if (mode != "0" && mode != "1") return;
       host->Log("TESTMODE", 500, mode == "1" ? "Test mode enabled." : "Test mode disabled.");
       host->SetTestMode(mode == "1");
     },
     true},
}};

}  // namespace

// The tables are searched in order, queueing first, and the first match ends the search, so a
// keyword entered in both would reach the queue. Matching is exact and case-sensitive. An empty
// vector gives an empty keyword, which matches no row.
void ExecuteTextCommand(const std::vector<std::string>& fields, CommandPipeline& pipeline, TextCommandHost* host,
                        const TextCommandSource& source) {
  const std::string& keyword = Field(fields, 0);
  for (const KeywordRow& row : kQueueing) {
    if (keyword == row.keyword) return RunQueueing(row, fields, pipeline, host, source);
  }
  for (const ConsoleRow& row : kConsole) {
    if (keyword != row.keyword) continue;
    // Checked before the handler runs, so a refused line changes nothing.
    if (row.engineWide && source.fromServer) {
      return RefuseServerLine(host, source, keyword, "it sets the engine for every page");
    }
    NoteServerLineTaken(host, source);
    return row.handler(fields, pipeline, host, source);
  }
}

}  // namespace pomly::server
