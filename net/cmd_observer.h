// The callbacks through which the network clients report command lines, channel registrations and connection
// changes to the engine's command controller.
#pragma once

#include <cstdint>

// Implemented by the engine's command controller (its first base). Every text is a zero-terminated narrow text
// owned by the caller for the duration of the call. The slot order is fixed: destructor, then the five reports.
class ICmdObserver {
 public:
  virtual ~ICmdObserver() = default;
  // One command line of the station's server; called on the command-server client's receive thread.
  virtual void OnServerCommand(const char* station, const char* line) = 0;
  // One channel of a registration answer; called on the thread that registers.
  virtual void OnRegisterChannelResult(const char* station, const char* channel, const char* variable,
                                       bool success) = 0;
  // The command server greeted; called on the connecting thread, before the connect returns.
  virtual void OnConnected(const char* station, const char* userId, const char* sessionId) = 0;
  // The connection is lost or could not be made; called on the receive thread or the connecting thread.
  virtual void OnDisconnected(const char* station) = 0;
  // Never called by the network clients; kept so that the slot order stays whole.
  virtual void OnStationId(uint32_t stationId) = 0;
};
