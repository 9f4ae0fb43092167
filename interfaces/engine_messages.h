// The window messages the engine posts to client windows and the event mailbox rows their texts wait in.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The first message number of an application's own (WM_USER).
constexpr uint32_t kEngineMessageBase = 1024;

constexpr uint32_t WM_ENGINE_VARCHANGE = kEngineMessageBase + 102;
constexpr uint32_t WM_ENGINE_KEYBOARD = kEngineMessageBase + 103;
constexpr uint32_t WM_ENGINE_USERSCRIPT = kEngineMessageBase + 104;
constexpr uint32_t WM_ENGINE_CONNECTED = kEngineMessageBase + 105;
constexpr uint32_t WM_ENGINE_DISCONNECTED = kEngineMessageBase + 106;
constexpr uint32_t WM_ENGINE_ERROR = kEngineMessageBase + 107;
constexpr uint32_t WM_ENGINE_STATUS = kEngineMessageBase + 108;
constexpr uint32_t WM_ENGINE_SERVERCOMMAND = kEngineMessageBase + 109;
constexpr uint32_t WM_ENGINE_PUBLISH = kEngineMessageBase + 110;
constexpr uint32_t WM_ENGINE_DECODERMETADATA = kEngineMessageBase + 111;
constexpr uint32_t WM_ENGINE_TIMELINETRIGGER = kEngineMessageBase + 112;
constexpr uint32_t WM_ENGINE_LBUTTONDOWN = kEngineMessageBase + 150;
constexpr uint32_t WM_ENGINE_LBUTTONUP = kEngineMessageBase + 151;
constexpr uint32_t WM_ENGINE_LBUTTONDBLCLK = kEngineMessageBase + 152;
constexpr uint32_t WM_ENGINE_RBUTTONDOWN = kEngineMessageBase + 153;
constexpr uint32_t WM_ENGINE_RBUTTONUP = kEngineMessageBase + 154;
constexpr uint32_t WM_ENGINE_RBUTTONDBLCLK = kEngineMessageBase + 155;
constexpr uint32_t WM_ENGINE_MBUTTONDOWN = kEngineMessageBase + 156;
constexpr uint32_t WM_ENGINE_MBUTTONUP = kEngineMessageBase + 157;
constexpr uint32_t WM_ENGINE_MBUTTONDBLCLK = kEngineMessageBase + 158;
constexpr uint32_t WM_ENGINE_MOUSEMOVE = kEngineMessageBase + 170;

// The eight text queues of the engine; a client pulls a row with the engine method named in its MailboxInfo.
enum MailboxRow : uint32_t {
  MAILBOX_VARCHANGE = 0,
  MAILBOX_USERSCRIPT = 1,
  MAILBOX_ERROR = 2,
  MAILBOX_INTERACTIVITY = 3,
  MAILBOX_SERVERCOMMAND = 4,
  MAILBOX_PUBLISH = 5,
  MAILBOX_DECODERMETADATA = 6,
  MAILBOX_TIMELINETRIGGER = 7,
  MAILBOX_COUNT = 8,
};

// A message without text names no row.
constexpr uint32_t MAILBOX_NONE = 0xFFFFFFFFu;

enum class EngineDelivery : uint8_t {
  Direct,  // PostMessage at once
  Queued,  // one at a time, each after the client's UnlockCallbackEvent for the one before
  Both,    // direct from the child window procedure, queued when a scene script forwards it
};

struct EngineMessageInfo {
  uint32_t number;
  std::string_view name;
  uint32_t mailbox;  // MailboxRow of its text, or MAILBOX_NONE
  EngineDelivery delivery;
};

// Every message of the engine, in number order. Mouse messages carry the key state in wParam and x, y as the
// low and high 16 bits of lParam; CONNECTED and DISCONNECTED the station id in wParam; KEYBOARD the character.
inline constexpr std::array<EngineMessageInfo, 21> kEngineMessages{{
    {WM_ENGINE_VARCHANGE, "WM_ENGINE_VARCHANGE", MAILBOX_VARCHANGE, EngineDelivery::Queued},
    {WM_ENGINE_KEYBOARD, "WM_ENGINE_KEYBOARD", MAILBOX_NONE, EngineDelivery::Direct},
    {WM_ENGINE_USERSCRIPT, "WM_ENGINE_USERSCRIPT", MAILBOX_USERSCRIPT, EngineDelivery::Queued},
    {WM_ENGINE_CONNECTED, "WM_ENGINE_CONNECTED", MAILBOX_NONE, EngineDelivery::Direct},
    {WM_ENGINE_DISCONNECTED, "WM_ENGINE_DISCONNECTED", MAILBOX_NONE, EngineDelivery::Direct},
    {WM_ENGINE_ERROR, "WM_ENGINE_ERROR", MAILBOX_ERROR, EngineDelivery::Direct},
    {WM_ENGINE_STATUS, "WM_ENGINE_STATUS", MAILBOX_ERROR, EngineDelivery::Direct},
    {WM_ENGINE_SERVERCOMMAND, "WM_ENGINE_SERVERCOMMAND", MAILBOX_SERVERCOMMAND, EngineDelivery::Queued},
    {WM_ENGINE_PUBLISH, "WM_ENGINE_PUBLISH", MAILBOX_PUBLISH, EngineDelivery::Queued},
    {WM_ENGINE_DECODERMETADATA, "WM_ENGINE_DECODERMETADATA", MAILBOX_DECODERMETADATA, EngineDelivery::Queued},
    {WM_ENGINE_TIMELINETRIGGER, "WM_ENGINE_TIMELINETRIGGER", MAILBOX_TIMELINETRIGGER, EngineDelivery::Queued},
    {WM_ENGINE_LBUTTONDOWN, "WM_ENGINE_LBUTTONDOWN", MAILBOX_NONE, EngineDelivery::Both},
    {WM_ENGINE_LBUTTONUP, "WM_ENGINE_LBUTTONUP", MAILBOX_NONE, EngineDelivery::Both},
    {WM_ENGINE_LBUTTONDBLCLK, "WM_ENGINE_LBUTTONDBLCLK", MAILBOX_NONE, EngineDelivery::Direct},
    {WM_ENGINE_RBUTTONDOWN, "WM_ENGINE_RBUTTONDOWN", MAILBOX_NONE, EngineDelivery::Both},
    {WM_ENGINE_RBUTTONUP, "WM_ENGINE_RBUTTONUP", MAILBOX_NONE, EngineDelivery::Both},
    {WM_ENGINE_RBUTTONDBLCLK, "WM_ENGINE_RBUTTONDBLCLK", MAILBOX_NONE, EngineDelivery::Direct},
    {WM_ENGINE_MBUTTONDOWN, "WM_ENGINE_MBUTTONDOWN", MAILBOX_NONE, EngineDelivery::Direct},
    {WM_ENGINE_MBUTTONUP, "WM_ENGINE_MBUTTONUP", MAILBOX_NONE, EngineDelivery::Direct},
    {WM_ENGINE_MBUTTONDBLCLK, "WM_ENGINE_MBUTTONDBLCLK", MAILBOX_NONE, EngineDelivery::Direct},
    {WM_ENGINE_MOUSEMOVE, "WM_ENGINE_MOUSEMOVE", MAILBOX_NONE, EngineDelivery::Both},
}};

// The row entry of a message number; null for a number that is not the engine's.
constexpr const EngineMessageInfo* FindEngineMessage(uint32_t number) {
  for (const EngineMessageInfo& info : kEngineMessages) {
    if (info.number == number) return &info;
  }
  return nullptr;
}

// MAKELPARAM of a mouse message and its inverse: x and y are signed 16-bit positions.
constexpr uint32_t MakeMouseLParam(int16_t x, int16_t y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}
constexpr int16_t MouseLParamX(uint32_t lParam) { return static_cast<int16_t>(lParam & 0xFFFFu); }
constexpr int16_t MouseLParamY(uint32_t lParam) { return static_cast<int16_t>(lParam >> 16); }
