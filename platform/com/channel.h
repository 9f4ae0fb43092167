// The client end of one connection to a local server.
// It holds the object the server created for it, makes one call at a time and hands the server's posts to the
// windows bound through it.
#pragma once

#include <chrono>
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
#include "platform/messages.h"

namespace platform {

class ComChannel {
 public:
  ~ComChannel();
  ComChannel(const ComChannel&) = delete;
  ComChannel& operator=(const ComChannel&) = delete;

  // Takes over a connected socket whose peer has been checked (closed here on failure), asks the server's class
  // object for iid and starts the reader. S_OK with the channel, or the server's refusal, RPC_E_DISCONNECTED,
  // RPC_E_INVALID_DATA, RPC_E_TIMEOUT when no answer came within timeoutMs (a server that accepts no more), or
  // E_OUTOFMEMORY when no reader thread can be made.
  static HRESULT Open(int fd, REFIID iid, uint32_t timeoutMs, std::shared_ptr<ComChannel>& channel);

  // One call: sends the arguments, waits without time-out for the reply body (HRESULT, out values). One call is
  // in flight at a time; other callers wait their turn. RPC_E_DISCONNECTED at once when the connection is or
  // goes down; when the server ended it with a reason (it gave the connection up for another client), that
  // reason instead, a refusal of a live server. A BindWindow call lets the server's posts to its first argument
  // through from before it is sent; an UnbindWindow call (or a failed BindWindow) stops them once answered.
  HRESULT Call(DISPID dispid, BindMark mark, const std::vector<uint8_t>& args, std::vector<uint8_t>& reply);

  // Ends the connection; the reader thread is joined (unless Close runs on it). The routes to the server's
  // windows go with it.
  void Close();
  bool Connected() const;

 private:
  explicit ComChannel(int fd);
  void ReaderLoop();
  void Drop();
  using Clock = std::chrono::steady_clock;
  // Reads until one whole frame is there, waiting at most until the deadline (none: without bound); false when
  // the connection fails or the wait runs out (then timedOut, when given, is set). Only the thread that reads
  // now.
  bool ReadFrame(Frame& frame, Clock::time_point deadline = Clock::time_point::max(), bool* timedOut = nullptr);
  // Reads what the socket holds and handles the whole frames in it; false when the connection or the peer
  // failed. Only the reader thread.
  bool ReadAvailable();
  // Handles the whole frames the parser holds, without reading; false when one broke the protocol. Only the
  // thread that reads now.
  bool HandleBuffered();
  // Handles one frame from the server: a post goes to its window, a reply to the waiting call. False for a
  // frame the server may not send now, and for the server's notice that it ends the connection (a Reply to no
  // call, with the reason).
  bool Handle(Frame& frame);
  void DeliverPost(const Frame& frame);
  // The route of a window the server made inside one of ours: its input as a ClientPost frame.
  bool PostToServer(const MSG& msg);
  void RemoveChildRoutes();

  const int m_fd;
  std::thread m_reader;
  // Read by one thread at a time: the reader thread between calls, the calling thread during a call, so a
  // reply wakes the caller itself.
  FrameParser m_parser;

  std::mutex m_callMutex;  // one call in flight; taken before m_mutex
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_dropped = false;
  HRESULT m_endedWith = S_OK;  // the reason the server gave when it ended the connection
  bool m_callerReading = false;  // a caller owns the socket's reading
  bool m_readerReading = false;  // the reader thread is inside a read
  uint32_t m_pendingCall = 0;    // id of the call waiting for its reply; 0 when none
  bool m_replyReady = false;
  std::vector<uint8_t> m_reply;
  uint32_t m_nextCallId = 1;
  std::set<uint32_t> m_boundWindows;  // posts to other handles are dropped
  std::set<uint32_t> m_childRoutes;   // the server's windows inside ours, reached through this channel
  std::weak_ptr<ComChannel> m_self;
  std::mutex m_sendMutex;  // one frame at a time on the socket: calls and posts come from several threads
};

}  // namespace platform
