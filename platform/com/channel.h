// The client end of one connection to a local server: the object it created, one call at a time, and the
// server's posts to the windows bound through it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/frame.h"
#include "platform/com/method_table.h"

namespace platform {

class ComChannel {
 public:
  ~ComChannel();
  ComChannel(const ComChannel&) = delete;
  ComChannel& operator=(const ComChannel&) = delete;

  // Takes over a connected socket whose peer has been checked (closed here on failure), asks the server's class object for iid and
  // starts the reader. S_OK with the channel, or the server's refusal, RPC_E_DISCONNECTED or
  // RPC_E_INVALID_DATA.
  static HRESULT Open(int fd, REFIID iid, std::shared_ptr<ComChannel>& channel);

  // One call: sends the arguments, waits without time-out for the reply body (HRESULT, out values). One call is
  // in flight at a time; other callers wait their turn. RPC_E_DISCONNECTED at once when the connection is or
  // goes down. A BindWindow call lets the server's posts to its first argument through from before it is sent;
  // an UnbindWindow call (or a failed BindWindow) stops them once answered.
  HRESULT Call(DISPID dispid, BindMark mark, const std::vector<uint8_t>& args, std::vector<uint8_t>& reply);

  // Ends the connection; the reader thread is joined (unless Close runs on it).
  void Close();
  bool Connected() const;

 private:
  explicit ComChannel(int fd);
  void ReaderLoop();
  void Drop();
  void DeliverPost(const Frame& frame);
  // Reads until one whole frame is there (before the reader thread runs); false when the connection fails.
  bool ReadFrame(Frame& frame);

  const int m_fd;
  std::thread m_reader;
  FrameParser m_parser;  // the reader thread's, once it runs

  std::mutex m_callMutex;  // one call in flight; taken before m_mutex
  mutable std::mutex m_mutex;
  std::condition_variable m_replied;
  bool m_dropped = false;
  uint32_t m_pendingCall = 0;  // id of the call waiting for its reply; 0 when none
  bool m_replyReady = false;
  std::vector<uint8_t> m_reply;
  uint32_t m_nextCallId = 1;
  std::set<uint32_t> m_boundWindows;  // posts to other handles are dropped
};

}  // namespace platform
