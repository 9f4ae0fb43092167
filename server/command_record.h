// One queued command (CommandRecord), the command types and their dump names.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>

namespace pomly::server {

// What orders a command. A client's pipe is its window and its pipe number: pipes of two windows, or of two
// numbers, are two pipes even when their ids (the CRC `PipeId` of window and number) are equal, and no client
// reaches the engine's own pipes. Those are named by their id alone: the engine's own imports on id 0 (the pipe
// whose waiting command holds its whole queue) and the console's lines on the id the line gives. A command
// server's lines go on pipes of its station's own (station and the line's pipe number), so no server reaches the
// engine's pipes, a page's or another station's server's. A window's display indicators have one pipe of their own.
enum class PipeOrigin : uint8_t { kEngine = 0, kClient = 1, kIndicator = 2, kServer = 3 };

struct PipeKey {
  PipeOrigin origin = PipeOrigin::kEngine;
  uint32_t window = 0;
  uint32_t number = 0;

  constexpr PipeKey() = default;
  // The engine's own pipe of that id.
  constexpr PipeKey(uint32_t id) : number(id) {}  // NOLINT: an id names the engine's pipe wherever one is taken
  static constexpr PipeKey Client(uint32_t window, uint32_t number) {
    PipeKey key;
    key.origin = PipeOrigin::kClient;
    key.window = window;
    key.number = number;
    return key;
  }
  static constexpr PipeKey Indicator(uint32_t window) {
    PipeKey key;
    key.origin = PipeOrigin::kIndicator;
    key.window = window;
    return key;
  }
  // `window` holds the station.
  static constexpr PipeKey Server(uint32_t station, uint32_t number) {
    PipeKey key;
    key.origin = PipeOrigin::kServer;
    key.window = station;
    key.number = number;
    return key;
  }
  // A client or indicator pipe of the window (a station's server pipes are never a window's).
  bool OfWindow(uint32_t handle) const {
    return (origin == PipeOrigin::kClient || origin == PipeOrigin::kIndicator) && window == handle;
  }
  bool OfAnyWindow() const { return origin == PipeOrigin::kClient || origin == PipeOrigin::kIndicator; }
  // The id dumps and logs show: the CRC of window and number for a client's pipe, 0 for an indicator pipe, the
  // line's number for the pipes of text lines.
  uint32_t Id() const;
  // The engine's pipe 0: a command of it that is not due holds every command behind it in its queue.
  bool HoldsQueue() const { return origin == PipeOrigin::kEngine && number == 0; }
  // Client and indicator pipes of one window sort together (origin first, then window).
  auto operator<=>(const PipeKey&) const = default;
};

// Command types; the numbers are the ones dumps and peers know, so they never change.
enum JEX_COMMAND : int32_t {
  JEX_COMMAND_NONE = 0,  // a cancelled command
  JEX_COMMAND_LOAD = 1,
  JEX_COMMAND_LOAD_INSTANCE = 2,  // LOAD with a non-zero instance id; dumps as LOAD
  JEX_COMMAND_UNLOAD = 3,
  JEX_COMMAND_IMPORT = 4,
  JEX_COMMAND_LOADIMAGE = 6,
  JEX_COMMAND_TAKEIN = 7,
  JEX_COMMAND_START = 8,
  JEX_COMMAND_STOP = 9,
  JEX_COMMAND_RESET = 10,
  JEX_COMMAND_CONTINUE = 11,
  JEX_COMMAND_SHOW = 12,
  JEX_COMMAND_SETREVERSE = 13,
  JEX_COMMAND_START_ID = 14,
  JEX_COMMAND_STOP_ID = 15,
  JEX_COMMAND_RESET_ID = 16,
  JEX_COMMAND_CONTINUE_ID = 17,
  JEX_COMMAND_SHOW_ID = 18,
  JEX_COMMAND_SETREVERSE_ID = 19,
  JEX_COMMAND_SHOWTAG = 20,
  JEX_COMMAND_SHOWTAG_ID = 21,
  JEX_COMMAND_PLAYTOTAG = 22,
  JEX_COMMAND_PLAYTOTAG_ID = 23,
  JEX_COMMAND_SETVAR = 24,
  JEX_COMMAND_WAIT = 26,
  JEX_COMMAND_SETSEQUENCE = 27,  // never built; only its dump name exists
  JEX_COMMAND_SETCONTROL = 28,
  JEX_COMMAND_SETCONTROL_ID = 29,
  JEX_COMMAND_PLAYTOTIME = 30,
  JEX_COMMAND_PLAYTOTIME_ID = 31,
  JEX_COMMAND_SETTAGDATA = 32,
  JEX_COMMAND_SETTAGDATA_ID = 33,
  JEX_COMMAND_SETDOWNLOADING = 34,
  JEX_COMMAND_SETDOWNLOADING_ID = 35,
  JEX_COMMAND_SETSTREAMING = 36,
  JEX_COMMAND_SETSTREAMING_ID = 37,
  JEX_COMMAND_SETSRVCMD = 38,
  JEX_COMMAND_PUBLISH = 39,
  JEX_COMMAND_PLO_START = 40,
  JEX_COMMAND_PLO_STOP = 41,
  JEX_COMMAND_PLO_CONTINUE = 42,
  JEX_COMMAND_PLO_RESET = 43,
  JEX_COMMAND_PLO_SHOW = 44,
  JEX_COMMAND_PLO_SETREVERSE = 45,
  JEX_COMMAND_PLAYLIST_LOAD = 46,
  JEX_COMMAND_PLAYLIST_NEXT = 47,
  JEX_COMMAND_PLAYLIST_PREVIOUS = 48,
};

// What a playlist load had done when it gave its fetch lane up (see import_executors.cpp).
struct PlaylistProgress;

struct CommandRecord {
  int32_t type = JEX_COMMAND_NONE;
  std::string text1;
  std::string text2;
  std::string text3;
  int32_t sequenceNumber = 0;
  uint32_t waitLength = 0;  // milliseconds a WAIT holds its pipe
  uint32_t station = 0;
  uint32_t channel = 0;
  uint32_t pipe = 0;  // the id of pipeKey, for dumps and logs
  float time = 0.0f;
  uint32_t layer = 0;
  uint32_t clientWindow = 0;
  uint32_t instance = 0;
  uint32_t value = 0;
  uint8_t flag = 0;
  // The pipe's generation when the number was drawn: a clear of the pipe bumps it, so a record popped just before
  // the clear is recognised as stale instead of waiting for a number that never comes again.
  uint32_t generation = 0;
  // Held for the client whose call queued the command, until the record goes (see command_quota.h).
  std::shared_ptr<void> ticket;
  // The serial number of the client connection whose call queued the command, or for a text line its source
  // (LineHolder); 0 for the engine's own.
  uint64_t owner = 0;
  // The pipe that orders the command.
  PipeKey pipeKey;
  // The process at the other end of the owner's connection (0 when not known, and for text lines and the engine's
  // own): the pages of one browser share its downloads' part of the fetch lanes.
  int32_t ownerProcess = 0;
  // Whose turns serve it in its queue (see CommandQueue): its holder (the owner) and its client, set when first
  // queued and kept though the record is emptied later.
  uint64_t turnHolder = 0;
  uint64_t turnClient = 0;
  bool turnFiled = false;
  // A playlist load that gave its fetch lane up keeps here what it had done (its playlist read, the scenes it had
  // imported and loaded), and its next run goes on from the scene it was at.
  std::shared_ptr<PlaylistProgress> playlistProgress;
};

// "JEX_COMMAND_" + name for types that have one, else "Unknown(<type>)".
std::string CommandDumpName(int32_t type);

// Whether the type is served by the import queue (LOAD, IMPORT, LOADIMAGE, PLAYLIST_LOAD).
bool IsImportQueueType(int32_t type);

}  // namespace pomly::server
