// Make builders as one table of which fields each type takes and which texts it needs, and the submit builders.
#include "server/command_builders.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "core/crc32.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "server/command_quota.h"
#include "server/split_fields.h"

namespace pomly::server {

namespace {

enum Field : uint32_t {
  kText1 = 1u << 0,
  kText2 = 1u << 1,
  kText3 = 1u << 2,
  kStation = 1u << 3,
  kChannel = 1u << 4,
  kLayer = 1u << 5,
  kWindow = 1u << 6,
  kInstance = 1u << 7,
  kValue = 1u << 8,
  kTime = 1u << 9,
  kFlag = 1u << 10,
  kWait = 1u << 11,
  kDirector = 1u << 12,  // text1 is a director name: empty is stored as "_", the main directors
  kList = 1u << 13,      // text3 is a SETVAR/SETCONTROL list, bounded, its pairs percent-decoded when run
  kWide = 1u << 14,      // the list is read as UTF-16 (SETCONTROL)
  kDecoded = 1u << 15,   // text3 is percent-decoded whole when run (SETSRVCMD, PUBLISH)
  kUrl = 1u << 16,       // text1 is a URL or path, not a name
};

struct BuilderRow {
  int32_t type;
  uint32_t fields;
  uint32_t required;  // texts that must not be empty
};

constexpr uint32_t kAddress = kStation | kChannel | kLayer;
constexpr uint32_t kDirectorAt = kText1 | kDirector | kAddress;
constexpr uint32_t kDirectorId = kText1 | kDirector | kInstance;

// Types 5, 25 and 27 are never built; 0 is the cancelled mark.
constexpr std::array<BuilderRow, 45> kBuilders{{
    {JEX_COMMAND_IMPORT, kText1 | kUrl | kStation | kWindow | kValue, 0},
    {JEX_COMMAND_LOAD, kStation | kValue | kInstance, 0},
    {JEX_COMMAND_LOAD_INSTANCE, kStation | kValue | kInstance, 0},
    {JEX_COMMAND_UNLOAD, kInstance, 0},
    {JEX_COMMAND_LOADIMAGE, kText1 | kUrl | kText2 | kStation | kWindow, 0},
    {JEX_COMMAND_TAKEIN, kAddress | kInstance, 0},
    {JEX_COMMAND_START, kDirectorAt, 0},
    {JEX_COMMAND_STOP, kDirectorAt, 0},
    {JEX_COMMAND_RESET, kDirectorAt, 0},
    {JEX_COMMAND_CONTINUE, kDirectorAt, 0},
    {JEX_COMMAND_SHOW, kDirectorAt | kTime, 0},
    {JEX_COMMAND_SETREVERSE, kDirectorAt | kFlag, 0},
    {JEX_COMMAND_START_ID, kDirectorId, 0},
    {JEX_COMMAND_STOP_ID, kDirectorId, 0},
    {JEX_COMMAND_RESET_ID, kDirectorId, 0},
    {JEX_COMMAND_CONTINUE_ID, kDirectorId, 0},
    {JEX_COMMAND_SHOW_ID, kDirectorId | kTime, 0},
    {JEX_COMMAND_SETREVERSE_ID, kDirectorId | kFlag, 0},
    {JEX_COMMAND_SHOWTAG, kDirectorAt | kText2, 0},
    {JEX_COMMAND_SHOWTAG_ID, kDirectorId | kText2, 0},
    {JEX_COMMAND_PLAYTOTAG, kDirectorAt | kText2, 0},
    {JEX_COMMAND_PLAYTOTAG_ID, kDirectorId | kText2, 0},
    {JEX_COMMAND_SETVAR, kText3 | kList | kStation | kChannel, 0},
    {JEX_COMMAND_WAIT, kWait, 0},
    {JEX_COMMAND_SETCONTROL, kText3 | kList | kWide | kAddress, 0},
    {JEX_COMMAND_SETCONTROL_ID, kText3 | kList | kWide | kInstance, 0},
    {JEX_COMMAND_PLAYTOTIME, kDirectorAt | kTime, 0},
    {JEX_COMMAND_PLAYTOTIME_ID, kDirectorId | kTime, 0},
    // SETTAGDATA keeps an empty director empty: it is refused before the "_" rule could apply.
    {JEX_COMMAND_SETTAGDATA, kText1 | kText2 | kText3 | kAddress, kText1 | kText2 | kText3},
    {JEX_COMMAND_SETTAGDATA_ID, kText1 | kText2 | kText3 | kInstance, kText1 | kText2 | kText3},
    {JEX_COMMAND_SETDOWNLOADING, kText1 | kText2 | kText3 | kStation | kInstance, kText1 | kText2},
    {JEX_COMMAND_SETDOWNLOADING_ID, kText1 | kText2 | kText3 | kWindow | kInstance | kFlag, kText1 | kText2},
    {JEX_COMMAND_SETSTREAMING, kText1 | kText2 | kStation | kInstance, kText1 | kText2},
    {JEX_COMMAND_SETSTREAMING_ID, kText1 | kText2 | kWindow | kInstance | kFlag, kText1 | kText2},
    {JEX_COMMAND_SETSRVCMD, kText3 | kDecoded | kStation | kChannel, 0},
    {JEX_COMMAND_PUBLISH, kText1 | kUrl | kText3 | kDecoded | kAddress, 0},
    {JEX_COMMAND_PLO_START, kInstance, 0},
    {JEX_COMMAND_PLO_STOP, kInstance, 0},
    {JEX_COMMAND_PLO_CONTINUE, kInstance, 0},
    {JEX_COMMAND_PLO_RESET, kInstance, 0},
    {JEX_COMMAND_PLO_SHOW, kInstance | kTime, 0},
    {JEX_COMMAND_PLO_SETREVERSE, kInstance | kFlag, 0},
    {JEX_COMMAND_PLAYLIST_LOAD, kText1 | kUrl | kStation | kWindow | kInstance, 0},
    {JEX_COMMAND_PLAYLIST_NEXT, kInstance | kValue, 0},
    {JEX_COMMAND_PLAYLIST_PREVIOUS, kInstance | kValue, 0},
}};

const BuilderRow* FindBuilder(int32_t type) {
  for (const BuilderRow& row : kBuilders) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// Commands refused for a text too long since the last one whose texts fitted: the first of such a burst, and its
// end with the count, go to the main log file.
std::atomic<uint32_t> g_refusedTexts{0};

void LogCommandLine(const char* format, auto... args) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->LogToFile("Command", 300, format, args...);
}

void LogTooLong(int32_t type, const char* what, size_t bytes, size_t limit) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log("Command", 300, "%s refused: its %s of %zu bytes is longer than %zu", CommandDumpName(type).c_str(),
                what, bytes, limit);
  }
  if (g_refusedTexts.fetch_add(1) == 0) {
    LogCommandLine("%s refused: its %s of %zu bytes is longer than %zu; commands with texts past their bounds are "
                   "refused",
                   CommandDumpName(type).c_str(), what, bytes, limit);
  }
}

void NoteTextsFit() {
  if (g_refusedTexts.load(std::memory_order_relaxed) == 0) return;
  if (const uint32_t burst = g_refusedTexts.exchange(0)) {
    LogCommandLine("Commands fit their bounds again; %u were refused for a text too long", burst);
  }
}

void LogRefusedList(int32_t type, size_t bytes) { LogTooLong(type, "list", bytes, kMaxCommandListBytes); }

// The longest text the executor of a row will decode from text3: the whole text, or a list's longest name or value.
size_t LongestDecodedText(uint32_t fields, const std::string& text3) {
  if (fields & kDecoded) return PercentDecode(text3).size();
  size_t longest = 0;
  if (fields & kWide) {
    for (const auto& [name, value] : ListPairsWide(Utf8ToWide(text3))) {
      longest = std::max({longest, name.size(), value.size()});
    }
    return longest;
  }
  if (fields & kList) {
    for (const auto& [name, value] : ListPairs(text3)) longest = std::max({longest, name.size(), value.size()});
  }
  return longest;
}

void AppendPercent(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

uint32_t WaitLengthFromSeconds(double seconds) {
  double ms = seconds * 1000.0;
  if (!(ms > 0.0)) return 0;  // NaN and negatives
  if (ms >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(ms);
}

namespace {

enum class ArgsCheck { kFit, kMissing, kTooLong };

int32_t BuiltType(int32_t type, const CommandArgs& args) {
  if (type == JEX_COMMAND_LOAD || type == JEX_COMMAND_LOAD_INSTANCE) {
    return args.instance != 0 ? JEX_COMMAND_LOAD_INSTANCE : JEX_COMMAND_LOAD;
  }
  return type;
}

// Whether the row's texts are there and within their bounds. Refused here rather than when the command runs, so
// that a command that can never take effect draws no number and holds nothing while it waits.
ArgsCheck CheckArgs(const BuilderRow& row, int32_t type, const CommandArgs& args) {
  if (((row.required & kText1) && args.text1.empty()) || ((row.required & kText2) && args.text2.empty()) ||
      ((row.required & kText3) && args.text3.empty())) {
    return ArgsCheck::kMissing;
  }
  const uint32_t f = row.fields;
  const size_t text1Limit = (f & kUrl) ? kMaxCommandUrlBytes : kMaxCommandNameBytes;
  if ((f & kText1) && args.text1.size() > text1Limit) {
    LogTooLong(type, (f & kUrl) ? "URL" : "name", args.text1.size(), text1Limit);
    return ArgsCheck::kTooLong;
  }
  if ((f & kText2) && args.text2.size() > kMaxCommandNameBytes) {
    LogTooLong(type, "name", args.text2.size(), kMaxCommandNameBytes);
    return ArgsCheck::kTooLong;
  }
  if (f & kText3) {
    const size_t limit = (f & kList) ? kMaxCommandListBytes : (f & kDecoded) ? kMaxEncodedCommandText
                                                                              : kMaxCommandNameBytes;
    if (args.text3.size() > limit) {
      LogTooLong(type, (f & kList) ? "list" : (f & kDecoded) ? "text" : "name", args.text3.size(), limit);
      return ArgsCheck::kTooLong;
    }
  }
  if (const size_t decoded = LongestDecodedText(f, args.text3); decoded > kMaxDecodedCommandText) {
    LogTooLong(type, "text once decoded", decoded, kMaxDecodedCommandText);
    return ArgsCheck::kTooLong;
  }
  NoteTextsFit();
  return ArgsCheck::kFit;
}

// What a queued command is counted at against its client's quota: its record and its texts.
size_t CommandBytes(const CommandArgs& args) {
  return sizeof(CommandRecord) + args.text1.size() + args.text2.size() + args.text3.size();
}

}  // namespace

std::unique_ptr<CommandRecord> MakeCommand(CommandPipeline& pipeline, const PipeKey& pipe, int32_t type,
                                           const CommandArgs& args, uint64_t owner) {
  type = BuiltType(type, args);
  const BuilderRow* row = FindBuilder(type);
  if (row == nullptr) return nullptr;
  if (CheckArgs(*row, type, args) != ArgsCheck::kFit) return nullptr;
  auto record = std::make_unique<CommandRecord>();
  record->type = type;
  record->pipeKey = pipe;
  record->owner = owner;
  uint32_t f = row->fields;
  if (f & kText1) record->text1 = (f & kDirector) && args.text1.empty() ? "_" : args.text1;
  if (f & kText2) record->text2 = args.text2;
  if (f & kText3) record->text3 = args.text3;
  if (f & kStation) record->station = args.station;
  if (f & kChannel) record->channel = args.channel;
  if (f & kLayer) record->layer = args.layer;
  if (f & kWindow) record->clientWindow = args.clientWindow;
  if (f & kInstance) record->instance = args.instance;
  if (f & kValue) record->value = args.value;
  if (f & kTime) record->time = args.time;
  if (f & kFlag) record->flag = args.flag ? 1 : 0;
  if (f & kWait) record->waitLength = WaitLengthFromSeconds(args.seconds);
  if (!pipeline.DrawNumber(*record)) return nullptr;
  return record;
}

std::string EncodeListText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == ':' || c == '$') {
      AppendPercent(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> SetVarText(std::string_view name, std::string_view value) {
  if (name.empty()) return std::nullopt;
  std::string text = EncodeListText(name) + "$" + EncodeListText(value);
  if (text.size() > kMaxCommandListBytes) {
    LogRefusedList(JEX_COMMAND_SETVAR, text.size());
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> SetControlText(std::string_view key, std::string_view value) {
  if (key.empty()) return std::nullopt;
  auto encode = [](std::string_view part, bool isValue) {
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
      char c = part[i];
      if (c == '%' || c == ':' || (c == '$' && isValue && i == 0)) {
        AppendPercent(out, static_cast<unsigned char>(c));
      } else if (c == '$') {
        out += "$$";
      } else {
        out += c;
      }
    }
    return out;
  };
  std::string text = encode(key, false) + "$" + encode(value, true);
  if (text.size() > kMaxCommandListBytes) {
    LogRefusedList(JEX_COMMAND_SETCONTROL_ID, text.size());
    return std::nullopt;
  }
  return text;
}

bool SubmitCommand(CommandPipeline& pipeline, const PipeKey& pipe, int32_t type, const CommandArgs& args, bool* refused) {
  if (refused != nullptr) *refused = false;
  const BuilderRow* row = FindBuilder(BuiltType(type, args));
  if (row == nullptr) return false;
  const ArgsCheck check = CheckArgs(*row, BuiltType(type, args), args);
  if (check != ArgsCheck::kFit) {
    if (refused != nullptr) *refused = check == ArgsCheck::kTooLong;
    return false;
  }
  // Taken before the record draws its pipe's number: a refusal after the draw would leave the pipe waiting for
  // a number that never comes.
  bool counted = false;
  std::shared_ptr<void> ticket = args.lineTicket;
  if (!ticket) ticket = TakeCommandTicket(counted, CommandBytes(args));
  if (counted && !ticket) {
    if (refused != nullptr) *refused = true;
    return false;
  }
  const uint64_t owner = counted ? CurrentCaller().connection : args.lineHolder;
  std::unique_ptr<CommandRecord> record = MakeCommand(pipeline, pipe, type, args, owner);
  if (!record) {
    // The texts were checked above: what is left is the pipe the command would have opened past its owner's bound.
    if (refused != nullptr) *refused = true;
    return false;
  }
  record->ticket = std::move(ticket);
  if (counted) record->ownerProcess = CurrentCaller().process;
  // Registered before the importer can see the record, so the count never drops below zero.
  if (record->type == JEX_COMMAND_IMPORT) pipeline.RegisterPendingImport(*record);
  pipeline.Push(std::move(record));
  return true;
}

bool SubmitImportCommand(CommandPipeline& pipeline, const PipeKey& pipe, std::string_view url, uint32_t station,
                         uint32_t clientWindow, uint32_t externalId) {
  CommandArgs args;
  args.text1 = std::string(url);
  args.station = station;
  args.clientWindow = clientWindow;
  args.value = externalId;
  return SubmitCommand(pipeline, pipe, JEX_COMMAND_IMPORT, args);
}

bool SubmitLoadCommand(CommandPipeline& pipeline, const PipeKey& pipe, uint32_t station, uint32_t sceneId,
                       std::string_view instanceText) {
  CommandArgs args;
  args.station = station;
  args.value = sceneId;
  args.instance = MakeInstanceId(instanceText, station, sceneId);
  return SubmitCommand(pipeline, pipe, JEX_COMMAND_LOAD, args);
}

bool SubmitLoadImageCommand(CommandPipeline& pipeline, const PipeKey& pipe, const std::string* url,
                            const std::string* imageName, uint32_t station, uint32_t clientWindow) {
  if (url == nullptr || imageName == nullptr) return false;
  CommandArgs args;
  args.text1 = *url;
  args.text2 = *imageName;
  args.station = station;
  args.clientWindow = clientWindow;
  return SubmitCommand(pipeline, pipe, JEX_COMMAND_LOADIMAGE, args);
}

bool SubmitSetVarCommand(CommandPipeline& pipeline, const PipeKey& pipe, uint32_t station, uint32_t channel,
                         std::string_view name, std::string_view value, bool* refused) {
  if (refused != nullptr) *refused = false;
  // Measured before it is encoded: no text past the list's bound makes a list within it.
  if (name.size() + value.size() >= kMaxCommandListBytes) {
    LogRefusedList(JEX_COMMAND_SETVAR, name.size() + value.size() + 1);
    if (refused != nullptr) *refused = !name.empty();
    return false;
  }
  std::optional<std::string> text = SetVarText(name, value);
  if (!text) {
    if (refused != nullptr) *refused = !name.empty();
    return false;
  }
  CommandArgs args;
  args.text3 = std::move(*text);
  args.station = station;
  args.channel = channel;
  return SubmitCommand(pipeline, pipe, JEX_COMMAND_SETVAR, args, refused);
}

bool SubmitSetControlIdCommand(CommandPipeline& pipeline, const PipeKey& pipe, uint32_t instance, const std::u16string* key,
                               const std::u16string* value, bool* refused) {
  if (refused != nullptr) *refused = false;
  if (key == nullptr) return false;
  const size_t valueSize = value != nullptr ? value->size() : 0;
  // Measured before it is converted: no text past the list's bound makes a list within it.
  if (key->size() + valueSize >= kMaxCommandListBytes) {
    LogRefusedList(JEX_COMMAND_SETCONTROL_ID, key->size() + valueSize + 1);
    if (refused != nullptr) *refused = !key->empty();
    return false;
  }
  std::string valueText = value != nullptr ? WideToUtf8(*value) : std::string();
  std::optional<std::string> text = SetControlText(WideToUtf8(*key), valueText);
  if (!text) {
    if (refused != nullptr) *refused = !key->empty();
    return false;
  }
  CommandArgs args;
  args.text3 = std::move(*text);
  args.instance = instance;
  return SubmitCommand(pipeline, pipe, JEX_COMMAND_SETCONTROL_ID, args, refused);
}

}  // namespace pomly::server
