// Make builders (arguments to a numbered CommandRecord) and the submit builders of the page-script methods.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/command_pipeline.h"

namespace pomly::server {

// The arguments of any command; a builder copies only the fields its type uses.
struct CommandArgs {
  std::string text1;  // URL, path, director name or first indicator name
  std::string text2;  // image name, tag or second indicator name
  std::string text3;  // list, function, parameter or third indicator name
  uint32_t station = 0;
  uint32_t channel = 0;
  uint32_t layer = 0;
  uint32_t clientWindow = 0;
  uint32_t instance = 0;
  uint32_t value = 0;
  float time = 0.0f;
  bool flag = false;
  double seconds = 0.0;  // WAIT
  // A text line's source (LineHolder), which the pipe it opens counts against; 0: the client whose call queues it,
  // if any.
  uint64_t lineHolder = 0;
  // A command server's line holds its station's ticket in place of a client's.
  std::shared_ptr<void> lineTicket;
};

// Longest list a SETVAR or SETCONTROL text may hold; a longer one is refused whole, never cut.
inline constexpr size_t kMaxCommandListBytes = 4095;
// Longest name or value of such a list, server command or publish text once percent-decoded (in UTF-16 units for
// a control list); a command holding a longer one is refused whole when it is built.
inline constexpr size_t kMaxDecodedCommandText = 2047;
// Longest server command or publish text before it is decoded: every decoded byte may have been written "%XX".
inline constexpr size_t kMaxEncodedCommandText = 3 * kMaxDecodedCommandText;
// Longest URL or path a command may carry (IMPORT, LOADIMAGE, PLAYLIST_LOAD, PUBLISH) and longest name (director,
// tag, image, script function, indicator), in bytes; a command holding a longer one is refused whole.
inline constexpr size_t kMaxCommandUrlBytes = 4096;
inline constexpr size_t kMaxCommandNameBytes = 1024;

// Builds the record of `type` on `pipe` for the client connection `owner` (0: none), or nothing when the type has
// no builder, a required text is empty, a text is longer than its bound, or the pipe would be one more than the
// owner may have (no number is drawn then; texts too long are logged once per burst). LOAD becomes type 2 when
// the instance id is non-zero.
std::unique_ptr<CommandRecord> MakeCommand(CommandPipeline& pipeline, const PipeKey& pipe, int32_t type,
                                           const CommandArgs& args, uint64_t owner = 0);

// Seconds to whole milliseconds, truncated; NaN and negatives give 0, values past 2^32-1 ms clamp.
uint32_t WaitLengthFromSeconds(double seconds);

// Percent-encodes "%", ":" and "$" so that the list executor's split and decoding give the text back unchanged.
std::string EncodeListText(std::string_view text);
// SETVAR text of one name and value; nothing when the name is empty or the text is too long.
std::optional<std::string> SetVarText(std::string_view name, std::string_view value);
// SETCONTROL text of one key and value: "$" doubled (a "$" opening the value percent-encoded, since doubling it
// would merge with the separator), "%" and ":" percent-encoded; nothing when the key is empty or too long.
std::optional<std::string> SetControlText(std::string_view key, std::string_view value);

// Submit builders: build, and queue what was built. They return whether a record was queued; `refused` (when
// given) is set when the command was refused for a bound (a text too long, the client's share or the engine's,
// the client's pipes) rather than for a missing text.
bool SubmitImportCommand(CommandPipeline& pipeline, const PipeKey& pipe, std::string_view url, uint32_t station,
                         uint32_t clientWindow, uint32_t externalId);
bool SubmitLoadCommand(CommandPipeline& pipeline, const PipeKey& pipe, uint32_t station, uint32_t sceneId,
                       std::string_view instanceText);
bool SubmitLoadImageCommand(CommandPipeline& pipeline, const PipeKey& pipe, const std::string* url,
                            const std::string* imageName, uint32_t station, uint32_t clientWindow);
bool SubmitSetVarCommand(CommandPipeline& pipeline, const PipeKey& pipe, uint32_t station, uint32_t channel,
                         std::string_view name, std::string_view value, bool* refused = nullptr);
bool SubmitSetControlIdCommand(CommandPipeline& pipeline, const PipeKey& pipe, uint32_t instance, const std::u16string* key,
                               const std::u16string* value, bool* refused = nullptr);
// Every other submit builder: build with `args`, then queue.
bool SubmitCommand(CommandPipeline& pipeline, const PipeKey& pipe, int32_t type, const CommandArgs& args,
                   bool* refused = nullptr);

}  // namespace pomly::server
