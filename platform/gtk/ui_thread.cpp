// The GTK thread: a main loop on the default context, a queue of posted actions drained by idle sources, and
// answers that waiting threads get even when the loop ends first.
#include "platform/gtk/ui_thread.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <pthread.h>

#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_queue.h"
#include "platform/platform_log.h"

namespace platform::gtk {

namespace {

class Answer final : public UiAnswer {
 public:
  // The thread that waits in a modal loop for the answer; it is woken when the answer is given.
  explicit Answer(uint32_t waiter) : m_waiter(waiter) {}
  void Give(int value) override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_given) return;
      m_given = true;
      m_value = value;
      m_changed.notify_all();
    }
    if (m_waiter != 0) WakeModalLoop(m_waiter);
  }
  bool Given() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_given;
  }
  int Wait() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [this] { return m_given; });
    return m_value;
  }
  int Value() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_value;
  }

 private:
  const uint32_t m_waiter;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_given = false;
  int m_value = 0;
};

struct UiThread {
  std::mutex lock;
  std::condition_variable started;
  std::thread thread;
  std::atomic<bool> running{false};
  std::thread::id id;
  GMainLoop* loop = nullptr;
  std::deque<std::function<void()>> queue;
  // Answers still awaited, with the value each gets when the thread ends first.
  std::vector<std::pair<std::weak_ptr<Answer>, int>> waiting;
  std::function<void()> displayLost;
  bool startDone = false;
  bool startOk = false;
  // GTK keeps its first display for the life of the process: once that went away nothing is shown again.
  std::atomic<bool> lost{false};
};

UiThread& TheThread() {
  static UiThread thread;
  return thread;
}

// Runs work of this thread under an X error trap: a window of another client can go away at any moment (a tray
// that ends takes the icon's embedder with it, a window manager its frames), and a request GTK or this layer then
// makes about it fails with BadWindow. Untrapped, GDK's handler ends the whole process for it; trapped, the failed
// request is logged and the desktop goes on.
template <typename Work>
void Trapped(const char* what, Work&& work) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    work();
    return;
  }
  gdk_x11_display_error_trap_push(display);
  work();
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) PlatformLog(std::string("desktop: X error ") + std::to_string(error) + " while " + what + " (a window gone)");
}

// Every event GTK handles, under the trap.
void HandleEvent(GdkEvent* event, gpointer) {
  Trapped("handling a desktop event", [event] { gtk_main_do_event(event); });
}

gboolean Drain(gpointer) {
  UiThread& ui = TheThread();
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> hold(ui.lock);
      if (ui.queue.empty()) break;
      action = std::move(ui.queue.front());
      ui.queue.pop_front();
    }
    Trapped("showing a change", action);
  }
  return G_SOURCE_REMOVE;
}

void AnswerEveryWaiter() {
  UiThread& ui = TheThread();
  std::vector<std::pair<std::weak_ptr<Answer>, int>> waiting;
  {
    std::lock_guard<std::mutex> hold(ui.lock);
    waiting.swap(ui.waiting);
    ui.queue.clear();
  }
  for (auto& [answer, fallback] : waiting) {
    if (auto live = answer.lock()) live->Give(fallback);
  }
}

// The display is gone: nothing more may be drawn. Waiting callers are answered, and the UI thread ends right here;
// the process goes on.
int OnIoError(Display*) {
  return 0;
}

void OnIoErrorExit(Display*, void*) {
  UiThread& ui = TheThread();
  if (ui.running.exchange(false)) {
    ui.lost = true;
    PlatformLog("desktop: the display went away; nothing is shown from now on");
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> hold(ui.lock);
      hook = ui.displayLost;
    }
    if (hook) hook();
    AnswerEveryWaiter();
  }
  ui.lost = true;
  if (std::this_thread::get_id() != ui.id) return;
  // GDK cannot go on from a broken connection: returning would let it handle what was never read. The thread's
  // frames are unwound from here and StopUiThread joins it. (The connection stays locked by those frames, which
  // is why GDK is kept from using GLX: its exit hook would wait on that lock.)
  pthread_exit(nullptr);
}

void Run() {
  UiThread& ui = TheThread();
  pthread_setname_np(pthread_self(), "desktop-ui");
  // Once per process: GDK keeps a copy of the setting and would drop the copy before without freeing it.
  static std::once_flag backends;
  std::call_once(backends, [] { gdk_set_allowed_backends("x11"); });
  // Boxes and dialogs draw without OpenGL. With GL, GLX hooks the display's closing, and after the display went
  // away (its connection left locked) that hook would hold the process's exit for ever.
  setenv("GDK_GL", "disable", 0);
  const bool opened = gtk_init_check(nullptr, nullptr);
  // GTK takes the user's locale for the whole process, so its boxes speak the user's language. Numbers stay in the
  // C form: scene scripts, command lines and settings write "0.5" whatever the desktop's language is.
  setlocale(LC_NUMERIC, "C");
  GdkDisplay* display = opened ? gdk_display_get_default() : nullptr;
  // The thread owns the main context from before it is announced as running: an action posted from another thread
  // then always waits for this loop, whereas with the context free GLib would run it on the poster's thread at
  // once (a request to end the loop among them, which the loop, started after it, would never see).
  const bool owned = display != nullptr && g_main_context_acquire(nullptr);
  if (display != nullptr && !owned) PlatformLog("desktop: another thread of the process owns the main context");
  {
    std::lock_guard<std::mutex> hold(ui.lock);
    ui.startDone = true;
    ui.startOk = display != nullptr;
    if (ui.startOk) {
      // The loop of the thread's earlier run (ended, or left when the display went away) goes first.
      if (ui.loop != nullptr) g_main_loop_unref(ui.loop);
      ui.loop = g_main_loop_new(nullptr, FALSE);
      ui.running = true;
    }
  }
  ui.started.notify_all();
  if (display == nullptr) return;
  gdk_event_handler_set(HandleEvent, nullptr, nullptr);
  XSetIOErrorHandler(OnIoError);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), OnIoErrorExit, nullptr);
  g_main_loop_run(ui.loop);
  ui.running = false;
  if (owned) g_main_context_release(nullptr);
  AnswerEveryWaiter();
}

}  // namespace

bool StartUiThread() {
  UiThread& ui = TheThread();
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0' || ui.lost) return false;
  std::unique_lock<std::mutex> hold(ui.lock);
  if (ui.thread.joinable()) return ui.running;
  ui.startDone = false;
  ui.thread = std::thread(Run);
  ui.id = ui.thread.get_id();
  ui.started.wait(hold, [&] { return ui.startDone; });
  if (!ui.startOk) {
    hold.unlock();
    ui.thread.join();
    PlatformLog(std::string("desktop: the display ") + name + " did not open; running without one");
    return false;
  }
  return true;
}

void StopUiThread() {
  UiThread& ui = TheThread();
  if (!ui.thread.joinable()) return;
  // After the display went away the loop has been told to end already; the thread is joined all the same.
  if (ui.running) {
    PostToUi([] {
      UiThread& self = TheThread();
      self.running = false;
      g_main_loop_quit(self.loop);
    });
  }
  if (ui.thread.get_id() == std::this_thread::get_id()) {
    ui.thread.detach();
    return;
  }
  ui.thread.join();
  AnswerEveryWaiter();
}

bool UiThreadRunning() { return TheThread().running; }

bool OnUiThread() { return TheThread().running && std::this_thread::get_id() == TheThread().id; }

void PostToUi(std::function<void()> action) {
  UiThread& ui = TheThread();
  {
    std::lock_guard<std::mutex> hold(ui.lock);
    if (!ui.running) return;
    ui.queue.push_back(std::move(action));
  }
  g_main_context_invoke(nullptr, Drain, nullptr);
}

bool RunOnUi(const std::function<void()>& action) {
  if (OnUiThread()) {
    action();
    return true;
  }
  const int ran = AwaitAnswer(
      [&action](std::shared_ptr<UiAnswer> answer) {
        action();
        answer->Give(1);
      },
      0, AnswerWait::Plain);
  return ran == 1;
}

int AwaitAnswer(const std::function<void(std::shared_ptr<UiAnswer>)>& start, int fallback) {
  return AwaitAnswer(start, fallback, AnswerWait::Modal);
}

int AwaitAnswer(const std::function<void(std::shared_ptr<UiAnswer>)>& start, int fallback, AnswerWait wait) {
  UiThread& ui = TheThread();
  const bool modal = wait == AnswerWait::Modal && !OnUiThread();
  auto answer = std::make_shared<Answer>(modal ? platform::GetCurrentThreadId() : 0);
  {
    std::lock_guard<std::mutex> hold(ui.lock);
    if (!ui.running) return fallback;
    ui.waiting.emplace_back(answer, fallback);
  }
  if (OnUiThread()) {
    start(answer);
    while (!answer->Given() && ui.running) g_main_context_iteration(nullptr, TRUE);
    if (!answer->Given()) answer->Give(fallback);
  } else {
    // The start action is copied: the caller's function lives until the answer, but the queue may outlive it.
    std::function<void(std::shared_ptr<UiAnswer>)> copy = start;
    PostToUi([copy, answer] { copy(answer); });
    if (!ui.running) answer->Give(fallback);
    // A box or menu is modal for the caller's thread, not a freeze of it: the thread's messages go on being
    // served meanwhile (the calls and posts a component server's main thread serves among them).
    if (modal) RunModalLoop([&answer] { return answer->Given(); });
  }
  const int value = answer->Wait();
  std::lock_guard<std::mutex> hold(ui.lock);
  std::erase_if(ui.waiting, [](const auto& entry) { return entry.first.expired() || entry.first.lock()->Given(); });
  return value;
}

void SetDisplayLostHook(std::function<void()> hook) {
  UiThread& ui = TheThread();
  std::lock_guard<std::mutex> hold(ui.lock);
  ui.displayLost = std::move(hook);
}

}  // namespace platform::gtk
