// The one thread that owns every GTK call: opened on the display named by DISPLAY, reached from other threads by
// posted actions, and ended cleanly when the display goes away.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::gtk {

// Starts the thread and opens the display (DISPLAY). False, with nothing started, when DISPLAY is unset, the
// display does not open, or an earlier display of the process went away. A second call answers whether the thread
// runs.
bool StartUiThread();
// Ends the thread; waiting callers get their fallback answers.
void StopUiThread();
bool UiThreadRunning();
bool OnUiThread();

// Runs the action on the UI thread, in order with the other posted actions. Dropped when the thread is not running.
void PostToUi(std::function<void()> action);
// Runs the action on the UI thread and waits for it; false when it could not run (no thread, or the thread ended).
bool RunOnUi(const std::function<void()>& action);

// An answer a UI element gives later (a button pressed, a menu item chosen).
class UiAnswer {
 public:
  virtual ~UiAnswer() = default;
  // The first call counts; later ones are ignored. Any thread.
  virtual void Give(int value) = 0;
};
// How a thread other than the UI thread waits for an answer: modal, serving its own messages meanwhile (a box or
// a menu the user answers), or plain (a short action of the UI thread itself).
enum class AnswerWait { Modal, Plain };
// Runs start on the UI thread with the answer to give, then waits until it is given; fallback when the UI thread
// ends first or cannot run start. On the UI thread itself the thread's loop runs while it waits; another thread
// waits modally unless told otherwise.
int AwaitAnswer(const std::function<void(std::shared_ptr<UiAnswer>)>& start, int fallback);
int AwaitAnswer(const std::function<void(std::shared_ptr<UiAnswer>)>& start, int fallback, AnswerWait wait);

// Called on the UI thread when the display went away, before the thread ends.
void SetDisplayLostHook(std::function<void()> hook);

}  // namespace platform::gtk
