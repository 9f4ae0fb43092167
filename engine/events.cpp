// Engine events: the posts to client windows, the mailbox rows their texts wait in, and the event thread.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/log_text.h"
#include "core/log_codes.h"
#include "core/logger.h"
#include "engine/engine.h"
#include "interfaces/engine_messages.h"
#include "interfaces/event_payload.h"
#include "media/media_engine.h"
#include "scene/clip.h"
#include "scene/kept_variables.h"
#include "scene/scene.h"

namespace {

std::string Decimal(uint32_t value) { return std::to_string(value); }
std::string SignedDecimal(int32_t value) { return std::to_string(value); }

// A text as the log shows it: whole when short, else its head and its length.
constexpr size_t kLoggedHeadBytes = 64;
std::string LoggedHead(const std::string& text) {
  // Names and values come from pages and scripts: escaped, each stays inside its line.
  if (text.size() <= kLoggedHeadBytes) return EscapeLogText(text);
  return EscapeLogText(std::string_view(text).substr(0, kLoggedHeadBytes)) + "... (" + std::to_string(text.size()) +
         " bytes)";
}

}  // namespace

// ---- Mailbox rows ----

std::string JEX_Engine::GetMailboxFront(uint32_t row) const {
  return row < m_mailboxes.size() ? m_mailboxes[row].Front() : std::string();
}

void JEX_Engine::PopMailbox(uint32_t row) {
  if (row >= m_mailboxes.size()) return;
  m_mailboxes[row].Pop();
  m_deliveryChanged.store(true);
}

std::string JEX_Engine::TakeMailboxFront(uint32_t row, const std::vector<uint32_t>& clientWindows) {
  if (row >= m_mailboxes.size() || clientWindows.empty()) return std::string();
  uint32_t owner = 0;
  std::optional<std::string> text = m_mailboxes[row].Take(
      [&clientWindows](uint32_t clientWindow) {
        return std::find(clientWindows.begin(), clientWindows.end(), clientWindow) != clientWindows.end();
      },
      &owner);
  if (!text) return std::string();
  {
    // The read counts once, for the connection of the window the text was for.
    std::lock_guard<std::mutex> hold(m_postLock);
    const auto posted = m_postedPages.find(owner);
    if (posted != m_postedPages.end()) NoteTextRead(posted->second.page, posted->second.process, row);
  }
  m_deliveryChanged.store(true);
  return std::move(*text);
}

size_t JEX_Engine::MailboxSize(uint32_t row) const {
  return row < m_mailboxes.size() ? m_mailboxes[row].Size() : 0;
}

std::string JEX_Engine::GetPickedObjectName(uint32_t clientWindow) const {
  std::lock_guard<std::mutex> hold(m_postLock);
  const auto found = m_outstanding.find(clientWindow);
  if (found == m_outstanding.end() || !found->second.pickedName) return std::string();
  return *found->second.pickedName;
}

void JEX_Engine::UnlockCallbackEvent(uint32_t clientWindow) {
  {
    std::lock_guard<std::mutex> hold(m_postLock);
    // The picked name goes with the message it came with.
    ReleaseOutstanding(clientWindow);
    m_missedWindows.erase(clientWindow);
    m_dropLogged.erase(clientWindow);
  }
  m_deliveryChanged.store(true);
}

bool JEX_Engine::CallbackEventPending() const {
  std::lock_guard<std::mutex> hold(m_postLock);
  return !m_outstanding.empty();
}

bool JEX_Engine::CallbackEventPending(uint32_t clientWindow) const {
  std::lock_guard<std::mutex> hold(m_postLock);
  return m_outstanding.count(clientWindow) != 0;
}

void JEX_Engine::ClearCallbackEventPending(uint32_t clientWindow) {
  {
    std::lock_guard<std::mutex> hold(m_postLock);
    ReleaseOutstanding(clientWindow);
  }
  m_deliveryChanged.store(true);
}

// ---- The queue and its thread ----

void JEX_Engine::AddressMessage(ClientMessage& message) {
  platform::RecursiveLock hold(m_windowLock);
  const JEX_RenderWindow* window = FindRenderWindow(message.clientWindow);
  message.page = window != nullptr ? window->page.Get() : 0;
  message.process = window != nullptr && message.page != 0 ? window->pageProcess.Get() : 0;
  // A window no connection bound stands for itself.
  if (message.page == 0) message.page = (uint64_t{1} << 63) | message.clientWindow;
}

void JEX_Engine::QueuePost(uint32_t clientWindow, uint32_t number, uint32_t wParam, uint32_t lParam, uint32_t row,
                           std::string text, const std::string* pickedName) {
  if (m_graphicsReady.load()) StartPostThread();
  ClientMessage message{clientWindow, number, wParam, lParam, row, std::move(text), std::nullopt};
  if (pickedName != nullptr) message.pickedName = *pickedName;
  AddressMessage(message);
  m_messageQueue.Push(std::move(message));
  m_deliveryChanged.store(true);
}

void JEX_Engine::QueuePostToAll(const std::vector<uint32_t>& clientWindows, uint32_t number, uint32_t row,
                                std::string text) {
  if (clientWindows.empty()) return;
  if (m_graphicsReady.load()) StartPostThread();
  // One text for every window: a change shown by thousands of windows is not copied thousands of times.
  const auto shared = std::make_shared<const std::string>(std::move(text));
  std::vector<ClientMessage> messages;
  messages.reserve(clientWindows.size());
  for (const uint32_t clientWindow : clientWindows) {
    ClientMessage& message = messages.emplace_back();
    message.clientWindow = clientWindow;
    message.number = number;
    message.row = row;
    message.sharedText = shared;
    AddressMessage(message);
  }
  m_messageQueue.PushAll(std::move(messages));
  m_deliveryChanged.store(true);
}

void JEX_Engine::StartPostThread() {
  // Two first posts at once would both find no thread and start two over one another, which ends the process.
  // Shutdown clears the ready flag under the same lock, so no start slips in once it has begun to join.
  std::lock_guard<std::mutex> hold(m_postThreadStartLock);
  if (m_graphicsReady.load() && !m_postMouseThread.Running()) {
    m_postMouseThread.Start("PostMouse", [this] { PostMouseThreadBody(); });
  }
}

void JEX_Engine::ReleaseOutstanding(uint32_t clientWindow) { m_outstanding.erase(clientWindow); }

void JEX_Engine::TakeBackText(uint32_t clientWindow) {
  // Unread, the window's text would hold its row until its time is up.
  for (size_t row = 0; row < m_rowTexts.size(); ++row) {
    if (m_rowTexts[row].clientWindow != clientWindow) continue;
    m_mailboxes[row].DropFor(clientWindow);
    m_rowTexts[row] = RowText{};
  }
}

bool JEX_Engine::ExpireUnacknowledged(uint64_t now) {
  // A message with text waits for its acknowledgement however long: its window may still be busy with an earlier
  // one, and a message posted meanwhile would put the next text into its row before the client read it. Hosts
  // acknowledge every message with text; some never acknowledge a mouse message.
  std::vector<uint32_t> expired;
  for (const auto& [clientWindow, message] : m_outstanding) {
    if (message.row < m_mailboxes.size()) continue;
    const uint64_t limit =
        m_missedWindows.count(clientWindow) != 0 ? kMissedWindowTimeoutMs : kAcknowledgementTimeoutMs;
    if (now >= message.postedMs && now - message.postedMs >= limit) expired.push_back(clientWindow);
  }
  for (const uint32_t clientWindow : expired) {
    // Taken as acknowledged: the picked name goes with it.
    ReleaseOutstanding(clientWindow);
    m_missedWindows.insert(clientWindow);
  }
  return !expired.empty();
}

void JEX_Engine::NoteUnreadText(uint64_t page, int32_t process, uint32_t row) {
  MissedPage& missed = m_missedPages[page];
  missed.process = process;
  missed.debts[row] = static_cast<uint8_t>(std::min<uint32_t>(missed.debts[row] + kMissDebt, kMissDebtCap));
  missed.rows |= uint32_t{1} << row;
}

void JEX_Engine::NoteTextRead(uint64_t page, int32_t process, uint32_t row) {
  m_readPages[page] |= uint32_t{1} << row;
  const auto processMissed = m_missedProcesses.find(process);
  if (process != 0 && processMissed != m_missedProcesses.end()) {
    processMissed->second &= ~(uint32_t{1} << row);
    if (processMissed->second == 0) m_missedProcesses.erase(processMissed);
  }
  const auto missed = m_missedPages.find(page);
  if (missed == m_missedPages.end() || missed->second.debts[row] == 0) return;
  if (--missed->second.debts[row] == 0) missed->second.rows &= ~(uint32_t{1} << row);
  if (missed->second.rows == 0) m_missedPages.erase(missed);
}

bool JEX_Engine::MissedItself(uint64_t page, uint32_t rows) const {
  const auto missed = m_missedPages.find(page);
  return missed != m_missedPages.end() && (missed->second.rows & rows) != 0;
}

bool JEX_Engine::NeverReadRow(uint64_t page, uint32_t row) const {
  if (row >= m_mailboxes.size()) return false;
  const auto read = m_readPages.find(page);
  return read == m_readPages.end() || (read->second & (uint32_t{1} << row)) == 0;
}

bool JEX_Engine::PageMissed(uint64_t page, int32_t process, uint32_t row) const {
  const uint32_t bits = row < m_mailboxes.size() ? uint32_t{1} << row : ~uint32_t{0};
  if (MissedItself(page, bits)) return true;
  if (process == 0) return false;
  const auto read = m_readPages.find(page);
  if (read != m_readPages.end() && (read->second & bits) != 0) return false;
  const auto processMissed = m_missedProcesses.find(process);
  if (processMissed != m_missedProcesses.end() && (processMissed->second & bits) != 0) return true;
  return std::any_of(m_missedPages.begin(), m_missedPages.end(), [process, bits](const auto& other) {
    return other.second.process == process && (other.second.rows & bits) != 0;
  });
}

uint64_t JEX_Engine::UnreadTextLimitMs(const RowText& held, uint32_t row, const ClientMessage& waiting) const {
  // The shorter time serves a waiting page in good standing only: pages in debt that wait on one another each keep
  // the whole time, so that a page slow to read once is not held to the shorter time for good by its neighbours'
  // texts. The held text has it when its page is in debt on the row, or never read it while a page of its process
  // is, or was when it went: so a browser's many pages that never read, open together or one after another, hold
  // the row the whole time once, not once each.
  if (PageMissed(waiting.page, waiting.process, waiting.row)) return kUnreadTextMs;
  return PageMissed(held.page, held.process, row) ? kMissedPageUnreadTextMs : kUnreadTextMs;
}

uint64_t JEX_Engine::ProcessServed(uint64_t page, int32_t process) const {
  if (process == 0) {
    const auto at = m_pageServed.find(page);
    return at == m_pageServed.end() ? 0 : at->second;
  }
  const auto at = m_processServed.find(process);
  return at == m_processServed.end() ? 0 : at->second;
}

void JEX_Engine::NoteServed(uint64_t page, int32_t process) {
  m_pageServed[page] = ++m_postCount;
  if (process == 0) return;
  const bool added = m_processServed.insert_or_assign(process, m_postCount).second;
  if (!added || m_processServed.size() <= kServedProcessesBound) return;
  const auto oldest = std::min_element(m_processServed.begin(), m_processServed.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
  m_missedProcesses.erase(oldest->first);
  m_processServed.erase(oldest);
}

bool JEX_Engine::PostNextMessage(uint64_t now, uint32_t& dropped) {
  dropped = 0;
  // The rows free now; a text pulled meanwhile marks a change, so the next pass sees it.
  std::array<bool, 8> rowFree{};
  for (size_t row = 0; row < m_mailboxes.size(); ++row) {
    rowFree[row] = m_mailboxes[row].Empty();
    if (rowFree[row]) m_rowTexts[row] = RowText{};
  }
  const auto pageMissed = [&](const ClientMessage& m) { return PageMissed(m.page, m.process, m.row); };
  // The rows another connection's message waits for, ready or not: the texts of a connection that lets texts go
  // unread wait behind them.
  std::array<bool, 8> rowWanted{};
  if (!m_missedPages.empty() || !m_missedProcesses.empty()) {
    m_messageQueue.AnyReady([&](const ClientMessage& m) {
      if (m.row < m_mailboxes.size() && !pageMissed(m)) rowWanted[m.row] = true;
      return false;
    });
  }
  const auto mayGo = [&](const ClientMessage& message, bool missed) {
    if (m_outstanding.count(message.clientWindow) != 0) return false;
    if (message.row < m_mailboxes.size() && !rowFree[message.row]) return false;
    if (!missed) return m_missedWindows.count(message.clientWindow) == 0 && !pageMissed(message);
    return message.row >= m_mailboxes.size() || !pageMissed(message) || !rowWanted[message.row];
  };
  // Connections in turn: among the ready messages, those of connections that have read a text of their row go
  // before those of connections that never read one, then the process served least recently goes first and, of its
  // connections, the one served least recently, each connection's oldest first. So a stream of new pages that never
  // read cannot hold a row turn after turn ahead of a page that reads, and a process's stream of new pages, each
  // never served itself, takes its process's turns, not one turn each ahead of another process's new page; yet once
  // kReadPagesBeforeNewPage messages of a row went ahead of a new page's, the new pages' take their turn with the
  // others, so that a page that reads and keeps the row busy cannot keep new pages out of it. A page that never read
  // still keeps the whole unread time once its text is in the row, a new page being maybe slow to read its first,
  // unless a page of its process is in debt on the row.
  const auto popNext = [&](bool missed) {
    bool found = false;
    bool foundAfter = false;
    uint32_t window = 0;
    uint32_t row = kNoMailboxRow;
    uint64_t processServed = 0;
    uint64_t served = 0;
    std::array<bool, 8> newPageWaits{};
    m_messageQueue.AnyReady([&](const ClientMessage& m) {
      if (!mayGo(m, missed)) return false;
      const bool neverRead = NeverReadRow(m.page, m.row);
      if (neverRead) newPageWaits[m.row] = true;
      const bool after = neverRead && m_newPagesPassed[m.row] < kReadPagesBeforeNewPage;
      const auto at = m_pageServed.find(m.page);
      const uint64_t last = at == m_pageServed.end() ? 0 : at->second;
      const uint64_t processLast = ProcessServed(m.page, m.process);
      const bool sooner = processLast < processServed || (processLast == processServed && last < served);
      if (!found || (foundAfter && !after) || (after == foundAfter && sooner)) {
        found = true;
        foundAfter = after;
        window = m.clientWindow;
        row = m.row;
        processServed = processLast;
        served = last;
      }
      return false;
    });
    std::optional<ClientMessage> next;
    if (found) {
      next = m_messageQueue.PopFirstReady(
          [&](const ClientMessage& m) { return m.clientWindow == window && mayGo(m, missed); });
    }
    if (!next) next = m_messageQueue.PopFirstReady([&](const ClientMessage& m) { return mayGo(m, missed); });
    if (next && next->row < m_mailboxes.size()) {
      if (NeverReadRow(next->page, next->row)) {
        m_newPagesPassed[next->row] = 0;
      } else if (next->row == row && newPageWaits[row]) {
        ++m_newPagesPassed[row];
      }
    }
    return next;
  };
  // A window that leaves its messages unacknowledged, or whose connection leaves its texts unread, goes after
  // those that do not.
  std::optional<ClientMessage> message = popNext(false);
  if (!message && (!m_missedWindows.empty() || !m_missedPages.empty() || !m_missedProcesses.empty())) {
    message = popNext(true);
  }
  if (!message) {
    // None may go. A text unread past its time leaves its row when another window's message waits for the row.
    uint32_t overdueRow = kNoMailboxRow;
    m_messageQueue.AnyReady([&](const ClientMessage& m) {
      if (m_outstanding.count(m.clientWindow) != 0 || m.row >= m_mailboxes.size()) return false;
      const RowText& held = m_rowTexts[m.row];
      if (held.clientWindow == 0 || held.clientWindow == m.clientWindow || now < held.sinceMs ||
          now - held.sinceMs < UnreadTextLimitMs(held, m.row, m)) {
        return false;
      }
      overdueRow = m.row;
      return true;
    });
    if (overdueRow == kNoMailboxRow) return false;
    const uint32_t owner = m_rowTexts[overdueRow].clientWindow;
    NoteUnreadText(m_rowTexts[overdueRow].page, m_rowTexts[overdueRow].process, overdueRow);
    m_mailboxes[overdueRow].DropFor(owner);
    m_rowTexts[overdueRow] = RowText{};
    m_missedWindows.insert(owner);
    if (m_dropLogged.insert(owner).second) dropped = owner;
    return true;
  }
  // The text goes into its row just before its message, so the client finds it when the message arrives.
  const bool hasText = message->row < m_mailboxes.size();
  if (hasText) {
    // A shared text is copied here, one window at a time as each is served, never by the poster.
    m_mailboxes[message->row].Push(message->clientWindow,
                                   message->sharedText ? *message->sharedText : std::move(message->text));
    m_rowTexts[message->row] = RowText{message->clientWindow, now, 0, message->page, message->process};
  }
  m_postedPages[message->clientWindow] = PostedTo{message->page, message->process};
  NoteServed(message->page, message->process);
  m_outstanding[message->clientWindow] = OutstandingMessage{message->row, now, std::move(message->pickedName)};
  // A window that no longer exists takes its text back, and its next message may go.
  if (!m_windows->PostMessage(message->clientWindow, message->number, message->wParam, message->lParam)) {
    ReleaseOutstanding(message->clientWindow);
    TakeBackText(message->clientWindow);
  }
  return true;
}

void JEX_Engine::PostMouseThreadBody() {
  while (m_graphicsReady.load()) {
    const uint64_t now = m_clock->Milliseconds();
    uint32_t dropped = 0;
    {
      std::lock_guard<std::mutex> hold(m_postLock);
      bool changed = m_deliveryChanged.exchange(false);
      if (!m_outstanding.empty() && ExpireUnacknowledged(now)) changed = true;
      // A text coming to one of its times may have to leave its row for a waiting message: looked at once as it
      // passes each (which of them holds depends on the page that waits).
      for (uint32_t row = 0; row < m_rowTexts.size(); ++row) {
        RowText& held = m_rowTexts[row];
        if (held.clientWindow == 0 || now < held.sinceMs) continue;
        const uint64_t heldMs = now - held.sinceMs;
        const uint8_t passed = (heldMs >= kMissedPageUnreadTextMs ? 1 : 0) + (heldMs >= kUnreadTextMs ? 1 : 0);
        if (passed <= held.timesPassed) continue;
        held.timesPassed = passed;
        changed = true;
      }
      // One message a pass; after one went, or a text was dropped, another may.
      if (changed && PostNextMessage(now, dropped)) m_deliveryChanged.store(true);
    }
    // Once per burst: a window logs again only after it acknowledged a message. The message that waited goes in
    // the next pass, after the line.
    if (dropped != 0) {
      if (JEX_Logger* logger = JEX_Logger::Instance()) {
        logger->LogToFile("Engine", 1,
                          "Client window %u left the text of an event unread past its time while another window's "
                          "event waited for its row: the text is dropped",
                          dropped);
      }
    }
    m_clock->SleepMs(1);
  }
}

void JEX_Engine::ForgetClientMessages(uint32_t clientWindow) {
  if (clientWindow == 0) return;
  m_messageQueue.DropFor(clientWindow);
  {
    std::lock_guard<std::mutex> hold(m_postLock);
    ReleaseOutstanding(clientWindow);
    TakeBackText(clientWindow);
    m_missedWindows.erase(clientWindow);
    m_dropLogged.erase(clientWindow);
    // A connection's marks go with its last window, its unpaid rows to its process; its process's marks with the
    // process's last window posted to or with messages waiting.
    const auto posted = m_postedPages.find(clientWindow);
    if (posted != m_postedPages.end()) {
      const PostedTo gone = posted->second;
      m_postedPages.erase(posted);
      const bool kept = std::any_of(m_postedPages.begin(), m_postedPages.end(),
                                    [&gone](const auto& entry) { return entry.second.page == gone.page; });
      if (!kept) {
        const auto missed = m_missedPages.find(gone.page);
        if (missed != m_missedPages.end()) {
          const int32_t process = missed->second.process;
          if (process != 0 && m_processServed.count(process) != 0) m_missedProcesses[process] |= missed->second.rows;
          m_missedPages.erase(missed);
        }
        m_readPages.erase(gone.page);
        m_pageServed.erase(gone.page);
      }
      if (gone.process != 0 &&
          std::none_of(m_postedPages.begin(), m_postedPages.end(),
                       [&gone](const auto& entry) { return entry.second.process == gone.process; }) &&
          !m_messageQueue.AnyReady([&gone](const ClientMessage& m) { return m.process == gone.process; })) {
        m_processServed.erase(gone.process);
        m_missedProcesses.erase(gone.process);
      }
    }
  }
  m_mailboxes[MAILBOX_ERROR].DropFor(clientWindow);
  m_deliveryChanged.store(true);
}

// ---- Posts ----

std::vector<uint32_t> JEX_Engine::WindowsShowing(uint32_t stationId, uint32_t channelId) {
  std::vector<uint32_t> clients;
  platform::RecursiveLock hold(m_windowLock);
  // The channel's record lists the viewports that show it, in the order of the windows and of their viewports: the
  // windows showing it are found without a walk over every window.
  const ChannelRecord* channel = FindInstanceByStationAndChannel(stationId, channelId);
  if (channel == nullptr) return clients;
  std::unordered_set<uint32_t> taken;
  for (const JEX_Viewport* viewport : channel->viewports) {
    // A viewport set to another channel since leaves it at the next commit; until then it shows that one.
    if (viewport->stationId.Get() != stationId || viewport->channelId.Get() != channelId) continue;
    const uint32_t client = viewport->clientWindow.Get();
    if (taken.insert(client).second) clients.push_back(client);
  }
  return clients;
}

namespace {

const char* VariableRefusal(ShareLedger::Verdict verdict) {
  return verdict == ShareLedger::Verdict::kOwnShare
             ? "the channel's variables are full"
             : "the engine holds its bound of variables and the channel would hold more than its floor and its fair "
               "part";
}

}  // namespace

void JEX_Engine::SetVariable(uint32_t stationId, uint32_t channelId, const std::string& name,
                             const std::string& value, uint64_t page) {
  bool stored = false;
  ShareLedger::Taking taking;
  {
    platform::RecursiveLock hold(m_windowLock);
    ChannelRecord* channel = FindInstanceByStationAndChannel(stationId, channelId);
    if (channel == nullptr) return;
    taking = channel->SetVariable(page, name, value);
    if (taking.verdict == ShareLedger::Verdict::kTaken) {
      QueuePostToAll(WindowsShowing(stationId, channelId), WM_ENGINE_VARCHANGE, MAILBOX_VARCHANGE,
                     JoinPayload({Decimal(stationId), Decimal(channelId), name, value}, kPayloadSeparator));
      stored = true;
    }
  }
  // The log's file is written outside the window lock, which every client call waits for; a script may set
  // megabyte values in a loop, so the log keeps their heads and lengths.
  JEX_Logger* logger = JEX_Logger::Instance();
  if (logger == nullptr) return;
  if (taking.burstBegins) {
    logger->Log("Engine", 1, "VAR refused: %s (%u:%u)", VariableRefusal(taking.verdict), stationId, channelId);
  } else if (stored) {
    logger->Log("Engine", 1, "VAR -> %s:%s", LoggedHead(name).c_str(), LoggedHead(value).c_str());
  }
}

bool JEX_Engine::VariableRefused(uint32_t stationId, uint32_t channelId, const std::string& name, size_t valueBytes,
                                 uint64_t page) {
  ShareLedger::Taking taking;
  {
    platform::RecursiveLock hold(m_windowLock);
    ChannelRecord* channel = FindInstanceByStationAndChannel(stationId, channelId);
    if (channel == nullptr) return false;
    taking = channel->CheckVariable(page, name, valueBytes);
  }
  JEX_Logger* logger = JEX_Logger::Instance();
  if (taking.burstBegins && logger != nullptr) {
    logger->Log("Engine", 1, "VAR refused: %s (%u:%u)", VariableRefusal(taking.verdict), stationId, channelId);
  }
  return taking.verdict != ShareLedger::Verdict::kTaken;
}

size_t JEX_Engine::VariablesPageGone(uint64_t page) {
  platform::RecursiveLock hold(m_windowLock);
  for (const std::unique_ptr<StationRecord>& station : m_stations) {
    for (const std::unique_ptr<ChannelRecord>& channel : station->channels) {
      channel->PageGone(page, KeptVariablesStationPage(station->stationId));
    }
  }
  KeptVariablesPageGone(page);
  const size_t dropped = TrimGoneVariables();
  JEX_Logger* logger = JEX_Logger::Instance();
  if (dropped != 0 && logger != nullptr) {
    logger->Log("Engine", 1, "VAR dropped: %zu variables of pages gone, past their share", dropped);
  }
  return dropped;
}

void JEX_Engine::PostServerCommand(uint32_t stationId, uint32_t channelId, const std::string& command) {
  platform::RecursiveLock hold(m_windowLock);
  if (FindInstanceByStationAndChannel(stationId, channelId) == nullptr) return;
  QueuePostToAll(WindowsShowing(stationId, channelId), WM_ENGINE_SERVERCOMMAND, MAILBOX_SERVERCOMMAND,
                 JoinPayload({Decimal(stationId), Decimal(channelId), command}, kPayloadSeparator));
}

void JEX_Engine::PostPublish(uint32_t stationId, uint32_t channelId, uint32_t layer, const std::string& url,
                             const std::string& param) {
  platform::RecursiveLock hold(m_windowLock);
  if (FindInstanceByStationAndChannel(stationId, channelId) == nullptr) return;
  QueuePostToAll(WindowsShowing(stationId, channelId), WM_ENGINE_PUBLISH, MAILBOX_PUBLISH,
                 JoinPayload({Decimal(stationId), Decimal(channelId), Decimal(layer), url, param}, kPayloadSeparator));
}

void JEX_Engine::PostMouseMessage(uint32_t clientWindow, uint32_t message, const std::string* pickedName) {
  int16_t x = 0, y = 0;
  uint32_t keyState = 0;
  {
    platform::RecursiveLock hold(m_windowLock);
    if (const JEX_RenderWindow* window = FindRenderWindow(clientWindow)) {
      x = window->mouseX;
      y = window->mouseY;
      keyState = window->keyState;
    }
  }
  QueuePost(clientWindow, message, keyState, MakeMouseLParam(x, y), kNoMailboxRow, std::string(), pickedName);
}

void JEX_Engine::PostMouseMessage(uint32_t clientWindow, uint32_t message, uint32_t keyState, uint32_t lParam,
                                  const std::string* pickedName) {
  QueuePost(clientWindow, message, keyState, lParam, kNoMailboxRow, std::string(), pickedName);
}

void JEX_Engine::PostUserScript(uint32_t clientWindow, const std::string& function, const std::string& parameter,
                                const std::string* pickedName) {
  QueuePost(clientWindow, WM_ENGINE_USERSCRIPT, 0, 0, MAILBOX_USERSCRIPT,
            JoinPayload({function, parameter}, kPayloadSeparator), pickedName);
}

void JEX_Engine::PostDecoderMetadata(uint32_t mediaItemId, const char* data) {
  if (data == nullptr || mediaItemId == 0) return;
  std::string clipName;
  // The media engine answers for the decoder id without its lock, which the caller may be waiting behind.
  if (auto* media = dynamic_cast<JEX_MediaEngine*>(m_mediaEngine.get())) {
    const std::shared_ptr<JEX_Clip> clip = media->FindClipByDecoderId(mediaItemId);
    if (!clip) return;
    clipName = clip->GetPath();
  } else {
    return;
  }
  std::lock_guard<std::mutex> hold(m_metadataLock);
  if (m_pendingMetadata.size() >= kMailboxBound) m_pendingMetadata.erase(m_pendingMetadata.begin());
  m_pendingMetadata.emplace_back(std::move(clipName), data);
}

void JEX_Engine::DeliverDecoderMetadata() {
  std::vector<std::pair<std::string, std::string>> pending;
  {
    std::lock_guard<std::mutex> hold(m_metadataLock);
    pending.swap(m_pendingMetadata);
  }
  for (const auto& [clip, text] : pending) PostDecoderMetadataForClip(clip, text);
}

void JEX_Engine::PostDecoderMetadataForClip(const std::string& clipName, const std::string& data) {
  platform::RecursiveLock hold(m_windowLock);
  for (JEX_RenderWindow* window : m_renderWindows) {
    platform::RecursiveLock viewports(window->viewportLock);
    for (const JEX_Viewport& viewport : window->viewports) {
      int32_t slot = -1;
      for (uint32_t i = 0; i < kViewportVideoSlotCount && slot < 0; ++i) {
        if (viewport.videoSources[i] == clipName) slot = static_cast<int32_t>(i);
      }
      if (slot < 0) continue;
      const std::string text =
          JoinPayload({Decimal(viewport.id), SignedDecimal(slot), clipName, data}, kDecoderMetadataSeparator);
      QueuePost(window->clientWindow, WM_ENGINE_DECODERMETADATA, 0, 0, MAILBOX_DECODERMETADATA, text);
      break;
    }
  }
}

void JEX_Engine::PostToAllWindows(uint32_t message, uint32_t wParam) {
  platform::RecursiveLock hold(m_windowLock);
  for (JEX_RenderWindow* window : m_renderWindows) m_windows->PostMessage(window->clientWindow, message, wParam, 0);
}

void JEX_Engine::PostErrorEvent(uint32_t message, int32_t code, const std::string& text) {
  std::string stored;
  if (message == WM_ENGINE_ERROR) {
    stored = JoinPayload({SignedDecimal(code), LogCodeText(static_cast<uint32_t>(code)), text}, kPayloadSeparator);
  } else if (message == WM_ENGINE_STATUS) {
    stored = JoinPayload({SignedDecimal(code), text}, kPayloadSeparator);
  } else {
    stored = text;
  }
  platform::RecursiveLock hold(m_windowLock);
  for (JEX_RenderWindow* window : m_renderWindows) {
    m_mailboxes[MAILBOX_ERROR].Push(window->clientWindow, stored);
    m_windows->PostMessage(window->clientWindow, message, 0, 0);
  }
}

std::vector<uint32_t> JEX_Engine::StationWindowsDue(uint32_t station, uint32_t message, int32_t code) {
  // Kept small: entries past their second are dropped once the table holds this many.
  constexpr size_t kPruneAt = 4096;
  const auto now = std::chrono::steady_clock::now();
  std::vector<uint32_t> due;
  platform::RecursiveLock hold(m_windowLock);
  std::lock_guard<std::mutex> events(m_stationEventLock);
  const auto interval = m_stationEventInterval;
  const auto logins = m_stationLogins.find(station);
  for (JEX_RenderWindow* window : m_renderWindows) {
    bool audience = logins != m_stationLogins.end() && window->page.Get() != 0 &&
                    logins->second.count(window->page.Get()) != 0;
    if (!audience) {
      platform::RecursiveLock viewports(window->viewportLock);
      for (const JEX_Viewport& viewport : window->viewports) {
        if (viewport.stationId.Get() == station) {
          audience = true;
          break;
        }
      }
    }
    if (!audience) continue;
    auto [last, added] = m_stationPosted.try_emplace({window->clientWindow, station, message, code}, now);
    if (!added) {
      if (now - last->second < interval) continue;
      last->second = now;
    }
    due.push_back(window->clientWindow);
  }
  if (m_stationPosted.size() > kPruneAt) {
    std::erase_if(m_stationPosted, [&](const auto& entry) { return now - entry.second >= interval; });
  }
  return due;
}

void JEX_Engine::PostToStationWindows(uint32_t message, uint32_t station) {
  platform::RecursiveLock hold(m_windowLock);
  for (uint32_t clientWindow : StationWindowsDue(station, message, 0)) {
    m_windows->PostMessage(clientWindow, message, station, 0);
  }
}

void JEX_Engine::SetStationLogins(std::map<uint32_t, std::set<uint64_t>> pagesByStation) {
  std::lock_guard<std::mutex> events(m_stationEventLock);
  m_stationLogins = std::move(pagesByStation);
}

void JEX_Engine::SetStationEventInterval(std::chrono::steady_clock::duration interval) {
  std::lock_guard<std::mutex> events(m_stationEventLock);
  m_stationEventInterval = interval;
}

void JEX_Engine::PostStationErrorEvent(uint32_t station, uint32_t code, const std::string& detail) {
  const std::string stored =
      JoinPayload({SignedDecimal(static_cast<int32_t>(code)), LogCodeText(code), detail}, kPayloadSeparator);
  platform::RecursiveLock hold(m_windowLock);
  for (uint32_t clientWindow : StationWindowsDue(station, WM_ENGINE_ERROR, static_cast<int32_t>(code))) {
    m_mailboxes[MAILBOX_ERROR].Push(clientWindow, stored);
    m_windows->PostMessage(clientWindow, WM_ENGINE_ERROR, 0, 0);
  }
}

void JEX_Engine::PostErrorEvent(uint32_t code, const std::string& detail) {
  const ErrorAsker* asker = CurrentErrorAsker();
  if (asker == nullptr) {
    PostErrorEvent(WM_ENGINE_ERROR, static_cast<int32_t>(code), detail);
    return;
  }
  // A command's error (an import's bad URL, a failed fetch, a damaged scene file) names URLs and paths of the page
  // that asked: it is that page's alone.
  if (asker->clientWindow != 0) {
    const std::string stored =
        JoinPayload({SignedDecimal(static_cast<int32_t>(code)), LogCodeText(code), detail}, kPayloadSeparator);
    platform::RecursiveLock hold(m_windowLock);
    if (FindRenderWindow(asker->clientWindow) != nullptr) {
      m_mailboxes[MAILBOX_ERROR].Push(asker->clientWindow, stored);
      m_windows->PostMessage(asker->clientWindow, WM_ENGINE_ERROR, 0, 0);
    }
    return;
  }
  if (asker->station != 0) {
    PostStationErrorEvent(asker->station, code, detail);
    return;
  }
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log("Error", code, "%s", detail.c_str());
}

void JEX_Engine::PostStatusEvent(uint32_t code, const std::string& text) {
  PostErrorEvent(WM_ENGINE_STATUS, static_cast<int32_t>(code), text);
}

void JEX_Engine::PostStatusEventTo(const std::vector<uint32_t>& clientWindows, uint32_t code, const std::string& text) {
  if (clientWindows.empty()) return;
  const std::string stored = JoinPayload({SignedDecimal(static_cast<int32_t>(code)), text}, kPayloadSeparator);
  platform::RecursiveLock hold(m_windowLock);
  for (uint32_t clientWindow : clientWindows) {
    if (FindRenderWindow(clientWindow) == nullptr) continue;
    m_mailboxes[MAILBOX_ERROR].Push(clientWindow, stored);
    m_windows->PostMessage(clientWindow, WM_ENGINE_STATUS, 0, 0);
  }
}

void JEX_Engine::RestoreTrayIcon() {
  std::function<void()> restorer;
  {
    std::lock_guard<std::mutex> hold(m_trayLock);
    restorer = m_trayIconRestorer;
  }
  if (restorer) restorer();
}

void JEX_Engine::SetTrayIconRestorer(std::function<void()> restorer) {
  std::lock_guard<std::mutex> hold(m_trayLock);
  m_trayIconRestorer = std::move(restorer);
}

void JEX_Engine::PostTimelineTrigger(const std::shared_ptr<JEX_Scene>& scene, const std::string& director,
                                     const std::string& tag, const std::string& data) {
  if (!scene) return;
  // Delivered after the frame's walk, so the window lock comes first, as everywhere.
  platform::RecursiveLock windows(m_windowLock);
  platform::RecursiveLock playables(m_playables.GetLock());
  std::vector<std::shared_ptr<JEX_Scene>> scenes;
  for (JEX_RenderWindow* window : m_renderWindows) {
    platform::RecursiveLock viewports(window->viewportLock);
    for (const JEX_Viewport& viewport : window->viewports) {
      for (const std::shared_ptr<JEX_IPlayableObject>& layer : viewport.layers) {
        if (!layer) continue;
        scenes.clear();
        layer->CollectScenes(scenes);
        for (const std::shared_ptr<JEX_Scene>& shown : scenes) {
          if (shown != scene) continue;
          QueuePost(window->clientWindow, WM_ENGINE_TIMELINETRIGGER, 0, 0, MAILBOX_TIMELINETRIGGER,
                    JoinPayload({Decimal(layer->GetInstanceId()), director, tag, data}, kPayloadSeparator));
        }
      }
    }
  }
}
