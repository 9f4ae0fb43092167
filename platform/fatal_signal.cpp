// The fatal-signal handler: an async-signal-safe writer of crash dumps and the alternate stacks it runs on.
#include "platform/fatal_signal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {

namespace {

// Writes a text crash dump from inside a signal handler, then hands the signal on.
// InstallFatalSignalHandler gathers beforehand what the handler could not obtain safely (folder,
// filtered host and version, UTC offset, previous actions) and leaves it in globals. OnFatalSignal
// lets the first fault through to WriteCrashDump, puts the previous action back and lets the
// signal strike again. SafeText builds the dump's text in fixed buffers, without the heap.
// ThreadSignalStack gives a thread an alternate stack, but only if the handler is already
// installed.
struct SignalRow {
  int signal;
  const char* name;
};
// g_previous is indexed by the position in this table, so the installer and the handler must both
// go by its order.
constexpr SignalRow kSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"},
};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Room for the handler itself and what it calls (backtrace walks the stack), whatever the system's minimum.
constexpr size_t kAlternateStackSize = 128 * 1024;
constexpr int kMaxFrames = 64;
constexpr size_t kMaxText = 256;

// Filled once by the installer, read by the handler.
std::atomic<bool> g_installed{false};
// Set by the first fault and never cleared, which keeps the process to one dump.
std::atomic<bool> g_inHandler{false};
struct sigaction g_previous[kSignalCount];
char g_folder[4096];
char g_host[kMaxText];
char g_version[kMaxText];
// Taken at installation; dump names keep this offset even if local time shifts later.
long g_utcOffsetSeconds = 0;
// The installing thread's alternate stack, kept for the life of the process.
void* g_installerStack = nullptr;

bool KeptInName(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Copies the characters a file name may keep; cut to the buffer.
void CopyFiltered(const char* text, char* out, size_t size) {
  size_t used = 0;
  for (; text != nullptr && *text != '\0' && used + 1 < size; ++text) {
    if (KeptInName(*text)) out[used++] = *text;
  }
  out[used] = '\0';
}

// Text built without allocation or locale, for the handler.
class SafeText {
 public:
  // The buffer must hold at least one byte, as the terminator is written at once. Building a
  // second SafeText over the same buffer wipes the first one's text.
  SafeText(char* buffer, size_t size) : m_buffer(buffer), m_size(size) { m_buffer[0] = '\0'; }
  // Text that does not fit is cut silently, with one byte always kept for the terminator. A null
  // pointer adds nothing.
  SafeText& Add(const char* text) {
    while (text != nullptr && *text != '\0' && m_used + 1 < m_size) m_buffer[m_used++] = *text++;
    m_buffer[m_used] = '\0';
    return *this;
  }
  SafeText& Number(long long value) {
    char digits[24];
    size_t count = 0;
    const bool negative = value < 0;
    // Negated as unsigned, since the smallest long long has no positive counterpart in its own
    // type.
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
      // Digits come out last first: 207 is stored as 7, 0, 2 and read backwards below. The
      // do-while gives 0 its one digit.
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) Add("-");
    char one[2] = {0, 0};
    while (count > 0) {
      one[0] = digits[--count];
      Add(one);
    }
    return *this;
  }
  SafeText& Hex(unsigned long long value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char text[19] = "0x";
    // The highest four bits come first: the shift runs from 60 down to 0. The width is fixed, so
    // 0x1f is written as 0x000000000000001f.
    for (int i = 0; i < 16; ++i) text[2 + i] = kDigits[(value >> (60 - 4 * i)) & 0xF];
    text[18] = '\0';
    return Add(text);
  }
  const char* Get() const { return m_buffer; }
  size_t Size() const { return m_used; }

 private:
  char* m_buffer;
  size_t m_size;
  size_t m_used = 0;
};

// Appends to what the text already holds, which lets the handler put the folder in front. Numbers
// are not padded: host box, version 1.2, 5 March 2024 at 9:07:03 give box-3-5-2024_9-7-3_v1.2.dmp.
void BuildName(SafeText& name, const char* host, const CrashTime& t, const char* version) {
  name.Add(host).Add("-").Number(t.month).Add("-").Number(t.day).Add("-").Number(t.year).Add("_");
  name.Number(t.hour).Add("-").Number(t.minute).Add("-").Number(t.second).Add("_v").Add(version).Add(".dmp");
}

// The civil date of seconds since 1970 (proleptic Gregorian), by arithmetic only.
CrashTime CivilTime(long long seconds) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division rounds toward zero, so a time before 1970 leaves a negative rest. For -1 second, days
  // goes from 0 to -1 and rest becomes 86399, which is 23:59:59 of the day before.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  CrashTime t;
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March, the leap day falls at
  // the end of a year and the month lengths follow one formula.
  days += 719468;
  // An era is 400 years, always 146097 days. The correction for negative days makes the division
  // round down instead of toward zero.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  // Takes the leap days out before dividing by 365. For 1970-01-01, days is 719468, era 4,
  // dayOfEra 135080, and (135080 - 92 + 3 - 0) / 365 gives year 369 of the era.
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, and five of them in a row from March take 153 days. Continuing
  // the example, dayOfYear is 306, monthIndex 10, the day 1 and the month 10 - 9 = 1.
  const long long monthIndex = (5 * dayOfYear + 2) / 153;
  t.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  t.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  // January and February close the March-based year, so they belong to the next civil one: 369 +
  // 1600 + 1 = 1970.
  t.year = static_cast<int>(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
  return t;
}

// Goes on after a partial write or an interruption. Any other failure ends it silently, as the
// handler has nobody to report to.
void WriteAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, text, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text += wrote;
    size -= static_cast<size_t>(wrote);
  }
}

void WriteText(int fd, const SafeText& text) { WriteAll(fd, text.Get(), text.Size()); }

const char* SignalName(int signal) {
  for (const SignalRow& row : kSignals) {
    if (row.signal == signal) return row.name;
  }
  return "signal";
}

void WriteRegisters(int fd, void* context) {
  char buffer[128];
#if defined(__x86_64__)
  struct RegisterRow {
    const char* name;
    int index;
  };
  static constexpr RegisterRow kRegisters[] = {
      {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
      {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
      {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
      {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL},
  };
  const auto* user = static_cast<const ucontext_t*>(context);
  WriteAll(fd, "registers:\n", 11);
  for (const RegisterRow& row : kRegisters) {
    SafeText line(buffer, sizeof(buffer));
    line.Add("  ").Add(row.name).Add(" ").Hex(static_cast<unsigned long long>(user->uc_mcontext.gregs[row.index]));
    WriteText(fd, line.Add("\n"));
  }
#else
  (void)context;
  SafeText line(buffer, sizeof(buffer));
  WriteText(fd, line.Add("registers: not recorded on this processor\n"));
#endif
}

// The dump itself: a text file of what the crash left, mode 0600. False when the file cannot be made.
bool WriteCrashDump(int signal, const siginfo_t* info, void* context) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const CrashTime local = CivilTime(static_cast<long long>(now.tv_sec) + g_utcOffsetSeconds);
  // Sized for the longest folder, host and version together, plus room for the separators, the
  // numbers and the suffix.
  char pathBuffer[sizeof(g_folder) + 2 * kMaxText + 64];
  SafeText path(pathBuffer, sizeof(pathBuffer));
  if (g_folder[0] != '\0') path.Add(g_folder).Add("/");
  BuildName(path, g_host, local, g_version);
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link. An existing
  // dump of the same name is overwritten.
  const int fd = open(path.Get(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;

  // Shared by the head and the backtrace lines: each text must be written out before the next one
  // is built over it.
  char buffer[256];
  SafeText head(buffer, sizeof(buffer));
  head.Add("Pomly crash dump v").Add(g_version).Add("\nsignal ").Number(signal).Add(" (").Add(SignalName(signal));
  head.Add(")\ncode ").Number(info != nullptr ? info->si_code : 0).Add("\naddress ");
  head.Hex(reinterpret_cast<unsigned long long>(info != nullptr ? info->si_addr : nullptr));
  head.Add("\nprocess ").Number(getpid()).Add("\nthread ").Number(static_cast<long long>(syscall(SYS_gettid)));
  WriteText(fd, head.Add("\n"));
  WriteRegisters(fd, context);

  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  WriteAll(fd, "backtrace:\n", 11);
  for (int i = 0; i < count; ++i) {
    SafeText line(buffer, sizeof(buffer));
    WriteText(fd, line.Add("  ").Hex(reinterpret_cast<unsigned long long>(frames[i])).Add("\n"));
  }

  // The memory map turns the addresses above into modules and offsets.
  WriteAll(fd, "maps:\n", 6);
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    // The map is copied in pieces through the stack, so its length needs neither to be known nor
    // to be allocated.
    char chunk[4096];
    for (;;) {
      const ssize_t got = read(maps, chunk, sizeof(chunk));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      WriteAll(fd, chunk, static_cast<size_t>(got));
    }
    close(maps);
  }
  fsync(fd);
  close(fd);
  return true;
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
  // The calls below may change errno, and the interrupted code could run on if the previous action
  // returns.
  const int savedErrno = errno;
  size_t index = 0;
  while (index < kSignalCount && kSignals[index].signal != signal) ++index;
  // One dump per process: a second fault (in the writer, or in another thread meanwhile) goes straight on.
  if (!g_inHandler.exchange(true)) WriteCrashDump(signal, info, context);
  // The signal takes its course under what was there before: the default action, or a sanitizer's report.
  struct sigaction previous = index < kSignalCount ? g_previous[index] : (struct sigaction){};
  // An ignored signal is given the default action instead, so that the process ends rather than
  // carrying on after the dump.
  if (index >= kSignalCount || previous.sa_handler == SIG_IGN) {
    std::memset(&previous, 0, sizeof(previous));
    previous.sa_handler = SIG_DFL;
  }
  // Must come before raise, or the signal would come back to this handler. The signal stays
  // blocked while the handler runs, so a raised one is delivered on return.
  sigaction(signal, &previous, nullptr);
  errno = savedErrno;
  // A fault happens again when the instruction is retried on return; a sent signal is sent once more.
  if (info == nullptr || info->si_code <= 0 || signal == SIGABRT) raise(signal);
}

void SetAlternateStack(void* stack) {
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = kAlternateStackSize;
  sigaltstack(&alternate, nullptr);
}

}  // namespace

// Uses the handler's own BuildName, so both follow one pattern. Host and version are each cut to
// 255 characters.
std::string CrashDumpFileName(const std::string& host, const CrashTime& time, const std::string& version) {
  char hostName[kMaxText];
  char versionText[kMaxText];
  CopyFiltered(host.c_str(), hostName, sizeof(hostName));
  CopyFiltered(version.c_str(), versionText, sizeof(versionText));
  char buffer[3 * kMaxText];
  SafeText name(buffer, sizeof(buffer));
  BuildName(name, hostName, time, versionText);
  return name.Get();
}

bool InstallFatalSignalHandler(const std::string& folder, const std::string& version) {
  static std::mutex installLock;
  std::lock_guard<std::mutex> hold(installLock);
  // A second call succeeds but changes nothing: the folder and version of the first stay in force.
  if (g_installed.load()) return true;
  // The terminator is copied too, so the longest folder accepted has 4095 characters.
  if (folder.size() >= sizeof(g_folder)) return false;
  std::memcpy(g_folder, folder.c_str(), folder.size() + 1);
  // Zeroed and passed one byte short, so a cut host name is still terminated.
  char host[65] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
  CopyFiltered(host, g_host, sizeof(g_host));
  CopyFiltered(version.c_str(), g_version, sizeof(g_version));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) g_utcOffsetSeconds = local.tm_gmtoff;
  // The first backtrace loads what it needs; in the handler it must only walk.
  void* warm[2];
  backtrace(warm, 2);

  struct sigaction action{};
  action.sa_sigaction = OnFatalSignal;
  // SA_ONSTACK lets the handler run after a stack overflow, when the thread's ordinary stack has
  // no room left. The globals above must be filled by now, since a signal can arrive as soon as
  // the first action is set.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i].signal, &action, &g_previous[i]) != 0) return false;
  }
  g_installed.store(true);
  // The installing thread's own stack lives as long as the thread; it is never freed.
  stack_t current{};
  // SS_DISABLE means the thread has no alternate stack yet; one set up by somebody else is left
  // alone.
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    g_installerStack = std::malloc(kAlternateStackSize);
    if (g_installerStack != nullptr) SetAlternateStack(g_installerStack);
  }
  return true;
}

bool FatalSignalHandlerInstalled() { return g_installed.load(); }

ThreadSignalStack::ThreadSignalStack() {
  if (!g_installed.load()) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  m_stack = std::malloc(kAlternateStackSize);
  if (m_stack != nullptr) SetAlternateStack(m_stack);
}

// Must run on the thread that made the object, because the alternate stack is a per-thread
// setting. It is switched off before the memory is freed, or a later signal would run on freed
// memory. A null m_stack means the constructor set nothing up.
ThreadSignalStack::~ThreadSignalStack() {
  if (m_stack == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  std::free(m_stack);
}

}  // namespace platform
