// ShareLedger: what each client connection holds of one kind of waiting work (or each channel or scene of what
// scripts make the engine keep, counted together for its page), each within its share and all of them within the
// engine's bound, with a floor that every connection keeps whatever the others hold.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

// The bounds of one kind of work, in items and in bytes.
struct ShareBounds {
  size_t count = 0;  // one connection
  size_t bytes = 0;
  size_t engineCount = 0;  // all connections together
  size_t engineBytes = 0;
  // What a connection may hold past the engine's bound at least: a page that holds little is served whatever the
  // others hold.
  size_t floorCount = 0;
  size_t floorBytes = 0;
  // The holders of one page (see ShareLedger::Assign) that may hold items at once; 0: any number.
  size_t pageHolders = 0;
};

// The unit of fairness is the connection (a page of a browser), not the process: a browser runs all its pages in
// one process. Once the engine holds its bound, a connection is still served up to the floor, and up to its fair
// part of the bound (the bound divided among the connections holding any); the biggest holders, past their part, are
// the ones refused. What happens once all together hold twice the bound is the ledger's choice (PastTwice):
// - kFloorOnly (queued work, which its takers drain): every holder past its floor is refused, so the engine holds at
//   most twice its bound, plus a floor for each connection.
// - kFairPart (what stays until its holder goes): a holder below its fair part is still served, so a few holders
//   that filled twice the bound cannot hold every other one to its floor for as long as they live. The price is a
//   total that grows with the holders: one served past the bound holds no more than its fair part as it last grew,
//   and as the r-th of them (in the order they last grew) did, at least r held any, so its part was at most the
//   bound / r. With k holders' shares making the bound, n holders hold at most the bound times
//   1 + 1/(k + 1) + ... + 1/n (about 1 + ln(n / k); with shares of an eighth of the bound 3.5 times for 100
//   holders, 5.8 for 1,000), plus a floor for each.
// Holders may be assigned to a page (Assign): the channels and scenes of what a page made the engine keep. Each
// still holds within its own share, but the floor, the fair part and the burst of refusals are the page's: its
// holders count as one holder for all of them, so a page that makes thousands of holders neither gets a floor for
// each nor divides every other page's part among them. At most `pageHolders` of a page's holders hold items at once
// (a holder of a page that has that many is refused its first item as past its share). Above, "holder" then reads
// "page": n pages hold at most the bound times 1 + 1/(k + 1) + ... + 1/n plus a floor each, k being 1 once a page's
// holders' shares together make the bound. A holder not assigned is a page of its own.
// Pages may be of a process (SetPageProcess): a browser runs all its pages in one process. Past the bound the process
// is judged first, as one holder: it is served while it holds less than the floor, or within its fair part of the
// bound (divided among the processes holding any); and then, within its process's part, the page is served within
// the floor or its fair part of its process's part (divided among the process's pages holding any). So opening more
// pages buys a process nothing past the bound, and "holder" above reads "process": n processes hold at most the bound
// times 1 + 1/(k + 1) + ... + 1/n plus a floor each. A page of no known process is a process of its own.
class ShareLedger {
 public:
  enum class Verdict {
    kTaken,
    kOwnShare,    // the connection holds its whole share (or its page has its bound of holders holding items)
    kEngineFull,  // the engine holds its bound, and the connection (its page) at least the floor
  };
  struct Taking {
    Verdict verdict = Verdict::kTaken;
    bool burstBegins = false;  // the connection's (its page's, its process's) first refusal since it last got an item
    uint32_t burstEnded = 0;   // refusals of the burst this taking ended (0: none was under way)
  };

  enum class PastTwice {
    kFloorOnly,  // past twice the bound every holder past its floor is refused
    kFairPart,   // past the bound a holder below its fair part is served, however much all together hold
  };

  explicit ShareLedger(const ShareBounds& bounds, PastTwice pastTwice = PastTwice::kFloorOnly)
      : m_bounds(bounds), m_pastTwice(pastTwice) {}
  ShareLedger(const ShareLedger&) = delete;
  ShareLedger& operator=(const ShareLedger&) = delete;

  // One item of `bytes` for the connection, or a refusal.
  Taking Take(uint64_t connection, size_t bytes);
  void GiveBack(uint64_t connection, size_t bytes);
  // One held item of `oldBytes` now holds `newBytes` (a value replaced): refused as Take would be when it grows,
  // never when it shrinks.
  Taking Resize(uint64_t connection, size_t oldBytes, size_t newBytes);
  // Whether a Take (`replaced` empty) or a Resize from `*replaced` bytes would be refused, taking nothing; a refusal
  // counts in the connection's burst.
  Taking Check(uint64_t connection, const size_t* replaced, size_t bytes);
  // One item of `bytes` for the connection, not judged: an item that moves to it from another holder, the total
  // unchanged.
  void Grant(uint64_t connection, size_t bytes);
  // A refusal of the connection's that the ledger did not judge (the engine found no room for an item the ledger
  // would serve), counted in its burst.
  Taking Refusal(uint64_t connection, Verdict verdict);
  // The connection went: a burst of refusals it had under way is forgotten (its items are given back each on
  // its own as they go).
  void Forget(uint64_t connection);
  // Forgets everything (the work is gone with its owner).
  void Clear();

  // The holder's items count for `page` from now on, with what it holds already; pages are keys of their own, apart
  // from holders'. The holder must Leave as it goes (after giving its items back): its key may come again.
  void Assign(uint64_t holder, uint64_t page);
  void Leave(uint64_t holder);
  // The page's holders count for `process` from now on, with what they hold already. Process keys are keys of their
  // own, apart from pages'.
  void SetPageProcess(uint64_t page, uint64_t process);
  // The page went: what its holders still hold (a scene outlives its page) counts for its process until they hold
  // nothing, and the page's process is forgotten then.
  void PageProcessGone(uint64_t page);
  // What the pages of the process hold together, and how many of its pages hold any.
  size_t HeldByProcess(uint64_t process) const;
  size_t BytesHeldByProcess(uint64_t process) const;

  size_t HeldBy(uint64_t connection) const;
  size_t BytesHeldBy(uint64_t connection) const;
  size_t Total() const;
  size_t TotalBytes() const;
  // What the holders of the page hold together, and how many of them hold any.
  // The holder other than `except` that holds the most bytes (the most items when `byCount`), with its items and
  // bytes; false when no other holds any. Holders of a page count each on its own.
  struct Holding {
    uint64_t holder = 0;
    size_t count = 0;
    size_t bytes = 0;
  };
  bool Biggest(uint64_t except, bool byCount, Holding* biggest) const;
  size_t HeldByPage(uint64_t page) const;
  size_t BytesHeldByPage(uint64_t page) const;
  size_t HoldersOfPage(uint64_t page) const;
  const ShareBounds& Bounds() const { return m_bounds; }
  PastTwice Rule() const { return m_pastTwice; }

 private:
  // A page, or a holder not assigned to one.
  using GroupKey = std::pair<bool, uint64_t>;  // (assigned, page or holder)
  // A process, or a page (or holder) of no known process.
  struct ProcessKey {
    int kind = 0;  // 0: a holder, 1: a page, 2: a process
    uint64_t key = 0;
    auto operator<=>(const ProcessKey&) const = default;
  };
  struct Process {
    size_t count = 0;
    size_t bytes = 0;
    size_t holding = 0;    // its pages of at least one item
    size_t pages = 0;      // pages known to be its
    uint32_t refused = 0;  // refusals of the burst under way
  };
  struct Group {
    size_t count = 0;
    size_t bytes = 0;
    size_t holding = 0;    // its holders of at least one item
    size_t members = 0;    // its holders with an entry
    uint32_t refused = 0;  // refusals of the burst under way
  };
  struct Holder {
    size_t count = 0;
    size_t bytes = 0;
    bool assigned = false;
    GroupKey group;
  };

  // The holder's entry, made (a page of its own) when it has none.
  Holder& Enter(uint64_t key);
  Group& GroupOf(const Holder& holder) { return m_groups[holder.group]; }
  // Drops the holder's entry when it holds nothing and has no page, and its group's when nothing is left of it.
  void Tidy(uint64_t key);
  void TidyGroup(const GroupKey& key);
  ProcessKey ProcessOf(const GroupKey& group) const;
  // The group, of the process, changes from holding (countBefore, bytesBefore) to (countAfter, bytesAfter).
  void ShiftProcess(const ProcessKey& key, size_t countBefore, size_t countAfter, size_t bytesBefore,
                    size_t bytesAfter);
  // The verdict on the holder's holding `addCount` more items and `addBytes` more bytes.
  Verdict Judge(const Holder& holder, const Group& group, size_t addCount, size_t addBytes) const;
  // A refusal, counted in the group's burst and in its process's: a refusal begins a burst when its process (its
  // group, for a page of no known process) has none under way.
  Taking Refuse(const Holder& holder, Group& group, Verdict verdict);
  // The holder's process got an item: its burst of refusals ends.
  void EndProcessBurst(const Holder& holder);
  void TidyProcess(std::map<ProcessKey, Process>::iterator process);
  // One page of the process is no longer known to be its.
  void ForgetPageOf(const ProcessKey& process);
  void Hold(Holder& holder, Group& group, size_t addCount, size_t oldBytes, size_t newBytes);

  const ShareBounds m_bounds;
  const PastTwice m_pastTwice;
  mutable std::mutex m_mutex;
  // Holders holding items or assigned to a page.
  std::map<uint64_t, Holder> m_holders;
  // Pages and holders of their own with holders, or with a burst of refusals under way.
  std::map<GroupKey, Group> m_groups;
  struct PageProcess {
    uint64_t process = 0;
    bool gone = false;  // forgotten with the page's group
  };
  std::map<uint64_t, PageProcess> m_pageProcess;  // pages of a known process
  std::map<ProcessKey, Process> m_processes;   // processes of at least one item
  size_t m_processesHolding = 0;
  size_t m_count = 0;
  size_t m_bytes = 0;
};

// One of the engine's process-wide ledgers, for which a test may put a ledger of other bounds in place for a while
// (see ScopedLedger).
class LedgerSlot {
 public:
  LedgerSlot(const ShareBounds& bounds, ShareLedger::PastTwice pastTwice) : m_default(bounds, pastTwice) {}
  LedgerSlot(const LedgerSlot&) = delete;
  LedgerSlot& operator=(const LedgerSlot&) = delete;

  ShareLedger& Get() {
    ShareLedger* standIn = m_standIn.load();
    return standIn != nullptr ? *standIn : m_default;
  }

 private:
  friend class ScopedLedger;
  ShareLedger m_default;
  std::atomic<ShareLedger*> m_standIn{nullptr};
};

// For tests: a ledger of other bounds (and the slot's rule past twice the bound) stands in for the slot's while this
// lives. Nothing may hold items of the slot's ledger when it is made or goes.
class ScopedLedger {
 public:
  ScopedLedger(LedgerSlot& slot, const ShareBounds& bounds)
      : m_slot(slot),
        m_ledger(bounds, slot.m_default.Rule()),
        m_previous(slot.m_standIn.exchange(&m_ledger)) {}
  ~ScopedLedger() { m_slot.m_standIn.store(m_previous); }
  ScopedLedger(const ScopedLedger&) = delete;
  ScopedLedger& operator=(const ScopedLedger&) = delete;

 private:
  LedgerSlot& m_slot;
  ShareLedger m_ledger;
  ShareLedger* m_previous;
};
