// The server end of one client connection.
// Its I/O thread, its bounded outbound queue, the object it created, the calls it sends (run on the main
// thread) and the windows bound through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/frame.h"
#include "platform/com/method_table.h"
#include "platform/messages.h"
#include "platform/thread.h"

namespace platform {

class ComModule;
class BufferAccount;

// The stack of a connection's thread. A server runs thousands of them: only the pages a thread touches are
// resident (a few KiB for an idle connection), the rest is address space. The deepest path on it is a call served
// off the main thread, with the log line it may write.
constexpr size_t kConnectionStackBytes = 256u * 1024;
// Frames waiting to be sent (replies and posts to a peer that does not read them as fast as they come) are counted
// at the heap they take: their bytes as the allocator rounds them, and their place in the queue (an 18-byte reply
// takes 56). Past kMaxOutboundBytes of one connection the peer is taken to have stopped reading and is dropped.
// Past kMaxOutboundInEngine of all connections together, counting what each holds past kOutboundFloorBytes, the
// connection holding the most is given up (told why, as a full server tells a connection it gives up), then the
// next, until the engine is within the bound again; one log line a burst. A connection within its floor is never
// given up for it, so a page that reads what it is sent never is. The engine holds at most kMaxOutboundInEngine,
// the floor of each connection, and for a second at most what a connection given up still holds (the frame it was
// sending, and the notice).
constexpr size_t kMaxOutboundBytes = 4u * 1024 * 1024;
constexpr size_t kMaxOutboundInEngine = 64u * 1024 * 1024;
constexpr size_t kOutboundFloorBytes = 16u * 1024;
// What the frames waiting to be sent take past the floors of their connections now (any thread).
size_t OutboundBytesInEngine();
// Binding calls one connection may hold unmatched (each a window the server keeps for it); more are refused.
constexpr uint32_t kMaxBindingsPerConnection = 16;
// Binding calls all connections together may hold unmatched (each a window the server keeps, drawn every frame);
// more are refused. Past BindingsShareFrom of them the process holding the most is refused first, so that the room
// left goes to the others, and so is any process holding its BindingsAllowance. Where the descriptors leave room for
// fewer connections (each with its first window) than that bound, the share is taken of those connections instead:
// a connection that shows a window is never given up for a newcomer, so one process showing a window on every
// connection the server can take would leave no room for any other process's page.
constexpr uint32_t kDefaultMaxBindings = 4096;
constexpr uint32_t BindingsShareFrom(uint32_t maxBindings) { return maxBindings / 4 * 3; }
// Past that mark a process that already holds its allowance is refused too, so that the last quarter stays for
// processes holding few windows: two big holders cannot take it between them. 64 is a browser's worth of pages, and
// leaves room in the last quarter of 4,096 for sixteen such processes; where that quarter is small (a small bound,
// or few connections the descriptors leave room for) the allowance is a quarter of it, at least one window.
constexpr uint32_t kBindingsAllowance = 64;
constexpr uint32_t BindingsAllowance(uint32_t shareOf, uint32_t shareFrom) {
  const uint32_t part = shareOf > shareFrom ? (shareOf - shareFrom) / 4 : 0;
  return part < 1 ? 1 : (part < kBindingsAllowance ? part : kBindingsAllowance);
}
// Changes the bound of bindings (a server that keeps fewer windows); where refusing the biggest holder begins, and
// the allowance, follow it.
void SetMaxBindings(uint32_t count);
// Bytes of frames all connections together may hold past their floors: partial frames being received, and whole
// frames until their call has run. Within kFreeBufferBytes of its own (its floor) a connection never waits, so that
// small calls always go; a connection whose frame would take more than that past the bound reads no more until room
// comes, and room that comes free goes first to a waiting connection of the process holding the least of it (of one
// process, to the one that began to wait first). The engine holds at most kMaxBufferedBytes, and the floor of each
// connection. The room of a frame is taken whole once its length has arrived, and given up again while other
// connections wait for room if the frame does not come on (less than 64 KiB of it in a second in which the
// connection could read): it then waits for room in line like the others, its frame's time running.
constexpr size_t kMaxBufferedBytes = 64u * 1024 * 1024;
constexpr size_t kFreeBufferBytes = 16u * 1024;
// A frame must have arrived whole this long after its first byte, and kFrameTimePerMiBMs longer for each whole MiB
// of its length (the time the server held its reading back, for the bound or for the main thread, not counted,
// unless the frame gave its room up for not coming on), else the connection is dropped: what a peer holds of the
// bound it holds for no longer, and a peer that sends a frame a byte at a time holds nothing for good.
constexpr uint32_t kFrameTimeoutMs = 5000;
constexpr uint32_t kFrameTimePerMiBMs = 1000;
// For tests: other frame times in place of kFrameTimeoutMs and kFrameTimePerMiBMs, for frames begun from now on.
void SetFrameTimes(uint32_t timeoutMs, uint32_t perMiBMs);
// Descriptors. A server keeps kDescriptorsBesideConnections of its descriptor limit for its own files (logs, the
// cache, scenes and media); each connection takes kDescriptorsPerConnection (its socket and its wake event), and each
// binding call through one kDescriptorsPerWindow (the surface of the window the server makes for it, open while that
// window lives). A connection counts the room of its first window from the start, so a client that got in can
// always bind its window: a new connection past the room is refused, and so is a connection's second binding call
// or more (E_OUTOFMEMORY, answered).
constexpr uint64_t kDescriptorsBesideConnections = 512;
constexpr uint64_t kDescriptorsPerConnection = 2;
constexpr uint64_t kDescriptorsPerWindow = 1;
// Downloads of the server (each a lane of its own) take descriptors too: kDescriptorsPerDownload each, for its I/O
// context (epoll, wake and timer), its socket, the file it writes, and what a name look-up or an FTP transfer
// opens for a while. The first kDownloadsWithinReserve run within what the server keeps for itself. Of what the
// limit leaves past that and past the room of kConnectionsBeforeDownloads connections with their first window,
// half goes to more downloads (up to kMostDownloads in all) and is kept out of the connections' room; the other
// half to the connections. So downloads never take the descriptors of the connections, nor connections those of
// the downloads, and both stay within the limit in force.
constexpr uint64_t kDescriptorsPerDownload = 8;
constexpr uint64_t kDownloadsWithinReserve = 16;
constexpr uint64_t kConnectionsBeforeDownloads = 4096;
constexpr uint64_t kMostDownloads = 8192 + 256;
// Downloads at once that a descriptor limit leaves room for (kMostDownloads without a limit).
uint64_t DownloadBound(uint64_t limit);
// The same for the soft limit in force.
uint64_t DownloadBound();
// The descriptors connections and their windows may take: the soft limit less what the server keeps for itself
// and for its downloads past kDownloadsWithinReserve (UINT64_MAX without a limit).
uint64_t DescriptorRoom();
// What the connections and their windows take now (any thread).
uint64_t DescriptorsTaken();
// What one more connection takes (with the room of its first window).
constexpr uint64_t kDescriptorsPerNewConnection = kDescriptorsPerConnection + kDescriptorsPerWindow;

// A client's input posted to the server's windows and not yet taken by the main thread (each one message of
// fixed size): past this many of one connection, the connection reads nothing more from its peer until the main
// thread has caught up; past the engine's bound, neither does any connection holding the floor or more, so a flood
// of one page slows only itself and the biggest holders, and a page holding little still reads (the engine holds
// at most kMaxWaitingPostsInEngine + kWaitingPostsFloor per connection). Pointer moves are not counted, as a
// waiting move of a window takes each later one of that window in, however it came. Input a client's call posts
// (the server's PostCallerInput) counts the same; such a call past the share is refused instead of waited for.
constexpr uint32_t kMaxWaitingPostsPerConnection = 64;
constexpr uint32_t kMaxWaitingPostsInEngine = 1024;
constexpr uint32_t kWaitingPostsFloor = 8;
// Button messages among them are bounded on their own, as the main thread may pick for each (the scene object under
// the pointer, up to a few milliseconds): past kMaxWaitingButtonsInEngine waiting, a connection holding one of them,
// or of the process holding the most of them, may post no more (a call is refused, a peer's own posts are not read
// until they are taken), and past twice that no call may. A page holding none still gets its click in meanwhile.
constexpr uint32_t kMaxWaitingButtonsInEngine = 16;
// Input of all connections waiting now, and the button messages among it (tests).
uint32_t WaitingPostsInEngine();
uint32_t WaitingButtonsInEngine();
// Whether the client whose call runs on this thread may post the input message now: within its share of the
// waiting input (a move always is). A refusal is logged once per burst of the connection. True outside a
// client's call (main thread).
bool CallerMayPostInput(UINT message);
// Posts input to a window of the calling thread (the main thread) on behalf of the client whose call runs, counted
// against that client's share until the thread has taken it (see CallerMayPostInput). False when the post failed.
// Outside a client's call the message is posted uncounted.
bool PostCallerInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// What the connections of one client process hold together.
struct PeerProcessShare {
  const int32_t process;
  explicit PeerProcessShare(int32_t pid) : process(pid) {}
  // Bytes of frames its connections hold past their floors (see kMaxBufferedBytes; any thread).
  std::atomic<size_t> bufferedBytes{0};
  // Main thread only.
  std::atomic<uint32_t> waitingButtons{0};  // its button messages not yet taken by the main thread (any thread)
  uint32_t bindings = 0;         // binding calls not yet matched, over all its connections
  uint32_t refusedBindings = 0;  // the current burst of binding calls refused for the bound of all bindings
};
// Answers a connection the server does not take with the refusal as the reply to its Create, then closes it: the
// client learns that a live server refused it, not that the server is gone.
void RefuseConnection(int fd, HRESULT refusal);

// The share of a process (kept while a connection of it holds it).
std::shared_ptr<PeerProcessShare> ShareOfProcess(int32_t process);

// Methods of an interface that touch the server object's state only under locks of its own: their calls are
// run on the connection's own thread as they arrive, not queued behind the main thread's work. Each connection
// still makes one call at a time. Set once, before serving; names not in the interface are ignored.
void ServeMethodsOffMainThread(const InterfaceDesc& desc, const std::vector<std::string_view>& names);

// The serial number of the connection whose call runs on this thread now; 0 outside a client's call. Lets a
// server bound what each client may leave queued. The closing callback of a connection runs as that connection's.
uint64_t CurrentCallerConnection();
// The process of that connection's peer (0 outside a client's call, or when the kernel did not say).
int32_t CurrentCallerProcess();

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
 public:
  // Takes over the accepted socket; the factory is the class object's (a reference is held while the
  // connection lives).
  ServerConnection(int fd, IClassFactory* factory, ComModule& module);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Starts the I/O thread; onEnded runs on it after the closing has been queued for the main thread and the
  // socket has been closed. False when no thread could be made (nothing runs then; the caller drops the
  // connection).
  bool Start(std::function<void()> onEnded);
  // For a connection whose thread could not be started: its Create is answered with the refusal and the socket
  // closed.
  void RefuseUnstarted(HRESULT refusal);
  // Ends the connection at once (the I/O thread sees it and queues the closing); the frames queued are lost.
  void Drop();
  bool Closed() const { return m_closed.load(std::memory_order_acquire); }
  // Closed, or ending once its last answer is sent: it no longer counts against the bound of connections.
  bool Leaving() const { return Closed() || m_ending.load(std::memory_order_acquire); }
  // When the server is full: gives the connection up for a newcomer if it may be, that is its Create was answered
  // with an object, no call of it is in flight and no window is bound through it. The peer is told why (a Reply
  // to no call, call id 0, with the reason) and the connection ends once that is sent; calls the peer sends
  // meanwhile are not run. Anything but GivenUp leaves it as it was, and says why.
  enum class GiveUpResult { GivenUp, InCall, HoldsWindow, NotServing };
  GiveUpResult GiveUp(HRESULT reason);
  // When the server is full: gives the connection up for a newcomer if its peer has sent no Create yet, answering
  // it with the refusal as the reply to its Create (as a connection refused at the accept is) and ending it once
  // that is sent; a Create that comes after is not run. False, leaving it as it was, when its Create has come.
  bool GiveUpBeforeCreate(HRESULT refusal);
  // What the server's count of connections learns of this one (set before Start; run on any thread, under locks of
  // the connection, so they may take only a lock of their own): leaving, once, when it stops counting (closed, or
  // ending with a last answer); mayGiveUp when it may be given up from now on as far as it knows (its Create was
  // answered with an object, or its last window was unbound); holdsWindow when its first window is bound;
  // callChanged when a call of it is accepted or its reply is queued, but once only until the count has taken the
  // note (TakeCallNote), so that however many calls come between two looks one note waits for each connection.
  struct Hooks {
    std::function<void(uint64_t serial)> leaving;
    std::function<void(uint64_t serial)> mayGiveUp;
    std::function<void(uint64_t serial)> holdsWindow;
    std::function<void(uint64_t serial)> callChanged;
  };
  void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }
  // Takes the callChanged note (the next change is noted again) and says whether a call of the connection is in
  // flight now, from its acceptance until its reply is queued (any thread). A change after this look is noted.
  bool TakeCallNote();
  // Waits for the I/O thread; not on the I/O thread itself.
  void Join();
  // True once the closing has run on the main thread (or the connection never got that far).
  bool Finished() const { return m_finished.load(std::memory_order_acquire); }

  // Queues a frame for the peer without waiting: sent at once when nothing waits before it. False when the
  // connection is closed or this frame would take the queue past kMaxOutboundBytes (then the peer is dropped).
  bool Enqueue(std::vector<uint8_t> bytes);
  // The route of a bound window: the message as a Post frame.
  bool PostToWindow(const MSG& msg);
  // Posts the client's input to a window of the main thread and counts it until that thread has taken it (moves
  // are not counted). False when the post failed.
  bool PostInput(const MSG& msg);
  // Why input the client's call would post is refused now for the connection's own share (empty when it may be
  // posted), and why a button message is for the bound of all connections' buttons; see CallerMayPostInput.
  std::string InputRefusal(UINT message) const;
  std::string ButtonRefusal() const;
  // Notes the refusal of a call's input (reason non-empty) or its admission: one log line a burst (main thread).
  void NoteInputRefusal(const std::string& reason);

  // Ends what the connection holds when the server stops: the object and its module lock (main thread).
  void ReleaseHeld();
  // The peer's process as the kernel told it at the accept; 0 when it did not.
  int32_t PeerProcess() const { return m_peerProcess; }
  // Connections are numbered in the order they were accepted.
  uint64_t Serial() const { return m_serial; }
  // Whether a window is bound through the connection now (any thread).
  bool HoldsWindow();

 private:
  void IoLoop();
  bool FlushLocked();
  // Enqueue; `last`: the connection's last frame, after which nothing more is queued.
  bool EnqueueFrame(std::vector<uint8_t> bytes, bool last);
  // Counts what the queue takes now against the bound of all connections (m_outMutex held). When that passes the
  // bound, the connections holding the most are given up, this one maybe; the line to log then (after the locks
  // are let go) is returned, else an empty one.
  std::string SettleOutboundLocked();
  // The connection was given up for the bound of all queues: what it has queued goes, but for the rest of a frame
  // already begun, the peer is told why and the connection ends once that is sent (I/O thread).
  void EndForOutboundBound();
  // Frames from the peer; false when the peer broke the protocol.
  bool Accept(Frame& frame);
  void RunCreate(IID iid);
  // A call: on the main thread, or on the I/O thread for a method served off the main thread.
  void RunCall(const Frame& frame, bool onMainThread);
  void RunClose();
  // Sends `bytes` as the connection's last frame: it reads nothing more and ends once they are sent.
  bool EndAfter(std::vector<uint8_t> bytes);
  // A client's input for a window of ours inside one of the client's windows; anything else is dropped.
  void DeliverClientPost(const Frame& frame);
  // The main thread has taken every input this connection posted before the counts given (main thread).
  void PostsTaken(uint64_t upTo, uint64_t buttonsUpTo);
  void QueuePostsMarker();
  // Whether the I/O thread may read more from the peer now: its input waiting for the main thread is within the
  // connection's share and the engine's, and it holds no button message while the engine holds its bound of them.
  bool MayReadInput() const;
  // Why a binding call is refused for what all connections hold (S_OK when it may run; main thread). pastFirst: the
  // connection holds a binding already, so the window the call makes is not its first.
  HRESULT ProcessBindingRefusal(bool pastFirst);
  bool IsBound(uint32_t hwnd);
  // Gives the socket and the wake event back once the I/O thread is done with them (and their count with them).
  void ReleaseSocket();
  void Wake();
  // Runs the leaving hook unless it ran (after m_closed or m_ending was set).
  void NoteLeaving();
  // Runs the callChanged hook unless its last note waits to be taken (after a call was accepted or answered).
  void NoteCall();
  // The bound windows after a call that bound (added true) or unbound one: a handle stays bound, with its
  // route, until every binding call through this connection has been matched by an unbinding one.
  void CountBinding(uint32_t hwnd, bool added);
  // Why a binding call for the handle is refused before it runs (S_OK when it may run): the window must be one
  // of the peer process's, and the connection must hold fewer bindings than its bound. Refusals are logged
  // once per burst.
  HRESULT BindingRefusal(uint32_t hwnd);

  // Which thread each field belongs to. "I/O thread" is the connection's own thread, which reads the peer's
  // frames and runs the calls served off the main thread; "main thread" is the module's.

  // Set before the I/O thread starts; both -1 once released, written under both m_outMutex and m_fdMutex.
  int m_fd;
  int m_wake;
  bool m_countsDescriptors = true;  // guarded by m_fdMutex: its descriptors are counted in DescriptorsTaken
  IClassFactory* const m_factory;
  ComModule& m_module;
  Thread m_thread;
  std::function<void()> m_onEnded;  // set before the I/O thread starts, then the I/O thread's
  FrameParser m_parser;             // I/O thread only
  std::mutex m_fdMutex;             // taken after m_outMutex

  // Any thread.
  std::atomic<bool> m_closed{false};
  std::atomic<bool> m_finished{false};
  std::atomic<int> m_stage{0};  // 0 new, 1 creating, 2 created, 3 given up before its Create came
  std::atomic<bool> m_callInFlight{false};
  // Calls from their acceptance until their replies are queued: the next call may be accepted as soon as the peer
  // has the reply, before the one that answered has counted itself out.
  std::atomic<int> m_callsRunning{0};
  std::atomic<bool> m_ending{false};       // the connection's last frame is queued: it ends once that is sent
  // Taken by the I/O thread to accept a call and by GiveUp, so that a connection is given up only between calls.
  std::mutex m_callGate;
  bool m_givenUp = false;  // guarded by m_callGate
  const uint64_t m_serial;
  const int32_t m_peerProcess;  // 0 when the kernel did not say
  Hooks m_hooks;                        // set before the I/O thread starts
  std::atomic<bool> m_leaveNoted{false};  // the leaving hook has run
  std::atomic<bool> m_callNoted{false};   // the callChanged hook has run and its note is not taken yet
  const std::shared_ptr<PeerProcessShare> m_share;
  const std::shared_ptr<BufferAccount> m_buffers;  // its frames' bytes (shared with the calls it queued)
  // The client's input posted by the I/O thread (counted ones only) and taken by the main thread as far as it
  // knows; a marker task is queued behind the input while one is pending.
  std::atomic<uint64_t> m_postsSent{0};   // written by the I/O thread
  std::atomic<uint64_t> m_postsTaken{0};  // written by the main thread
  // The button messages among them. A post is counted after it is queued, so a marker's counts, read before it is
  // queued, never take in input queued behind it.
  std::atomic<uint64_t> m_buttonsSent{0};
  std::atomic<uint64_t> m_buttonsTaken{0};  // written by the main thread
  std::atomic<bool> m_markerPending{false};
  uint32_t m_refusedInput = 0;  // main thread only: the current burst of the calls' input refused

  // Guarded by m_outMutex.
  std::mutex m_outMutex;
  std::deque<std::vector<uint8_t>> m_out;
  size_t m_outFrontSent = 0;  // bytes of the front frame already sent
  size_t m_outCost = 0;       // the heap the queued frames take (see kMaxOutboundBytes)
  size_t m_outCounted = 0;    // what of it past the floor counts against the bound of all connections
  bool m_outSealed = false;   // the connection's last frame is queued: nothing more is
  // Chosen to be given up for the bound of all queues (set under the lock of that count); its queue no longer
  // counts there.
  std::atomic<bool> m_outGivenUp{false};

  // Written on the main thread only. m_object and m_desc are set by the Create before m_stage becomes 2, and
  // read from then on by the I/O thread too (for the calls it runs); they are let go only after the I/O thread
  // has ended.
  void* m_object = nullptr;  // the interface pointer the class object gave
  const InterfaceDesc* m_desc = nullptr;
  // Main thread only. A call of this connection is running there. A box it shows serves the thread's other work
  // meanwhile, the closing of this connection too: that waits for the call to return. Calls the I/O thread runs
  // never touch these: the closing is queued only once the I/O thread has ended.
  bool m_inCall = false;
  bool m_closeWaits = false;
  uint32_t m_refusedBindings = 0;  // main thread only: the current burst of refused binding calls

  std::mutex m_boundMutex;  // the I/O thread reads m_bound for the client's posts
  // Windows bound through this connection, with the binding calls not yet matched by unbinding ones.
  std::map<uint32_t, uint32_t> m_bound;
};

}  // namespace platform
