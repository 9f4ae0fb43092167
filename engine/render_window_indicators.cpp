// The downloading and streaming indicators of a render window: built-in and custom instances and their names.
#include "render/api/render_window.h"

namespace {

// Keeps the built-in and custom instances of a window's two indicators, along with the names of
// their directors and number control. Setting a built-in instance makes it active and puts it in
// its indicator viewport; setting a custom one goes through SetCustom, which switches the states
// of the two. Both kinds write the same name fields, so the last call decides the names. The
// public methods hold indicatorLock throughout, and the helpers rely on that.
void SetStateOf(const std::shared_ptr<JEX_IPlayableObject>& instance, PlayableState state) {
  if (instance) instance->SetState(state);
}

// Returns a reference to one of its arguments, so use the result within the same expression, as
// the assignments below do, in case the fallback is a temporary.
const std::string& NameOr(const std::string& name, const std::string& fallback) {
  return name.empty() ? fallback : name;
}

// The built-in instance is shown in layer 0 of its indicator viewport.
void ShowBuiltIn(std::list<JEX_Viewport>& viewports, uint32_t viewportId,
                 const std::shared_ptr<JEX_IPlayableObject>& instance) {
  // When no viewport has the id, nothing is shown and the caller is not told.
  for (JEX_Viewport& viewport : viewports) {
    if (viewport.id == viewportId) viewport.SetLayerInstance(0, instance);
  }
}

// A custom instance replaces the built-in one while it is set.
void SetCustom(JEX_IndicatorInstances& indicator, std::shared_ptr<JEX_IPlayableObject> instance) {
  // The old custom instance goes idle before the new one turns active: in the other order, setting
  // the same instance again would leave it idle.
  SetStateOf(indicator.custom, PlayableState::Idle);
  indicator.custom = std::move(instance);
  if (indicator.custom) {
    SetStateOf(indicator.custom, PlayableState::Active);
    SetStateOf(indicator.builtIn, PlayableState::Idle);
  } else {
    // A null instance ends the replacement, and the built-in one, if there is one, turns active
    // again.
    SetStateOf(indicator.builtIn, PlayableState::Active);
  }
}

}  // namespace

void JEX_RenderWindow::SetDownloadingIndicator(const std::string& progress, const std::string& inOut,
                                               const std::string& number,
                                               std::shared_ptr<JEX_IPlayableObject> instance) {
  platform::RecursiveLock hold(indicatorLock);
  downloading.builtIn = std::move(instance);
  SetStateOf(downloading.builtIn, PlayableState::Active);
  // Reads the stored pointer, because the parameter was emptied by the move above.
  ShowBuiltIn(indicatorViewports, kDownloadingIndicatorViewport, downloading.builtIn);
  // Stored as given, even when empty; only the custom setters fall back to default names.
  downloading.progressDirector = progress;
  downloading.inOutDirector = inOut;
  downloading.numberControl = number;
}

void JEX_RenderWindow::SetCustomDownloadingIndicator(std::shared_ptr<JEX_IPlayableObject> instance,
                                                     const std::string& progress, const std::string& inOut,
                                                     const std::string& number) {
  platform::RecursiveLock hold(indicatorLock);
  SetCustom(downloading, std::move(instance));
  // Also runs when the custom instance is cleared: a null instance with empty names leaves the
  // defaults here, not the names the built-in one was set with.
  downloading.progressDirector = NameOr(progress, kDefaultProgressDirector);
  downloading.inOutDirector = NameOr(inOut, kDefaultInOutDirector);
  downloading.numberControl = NameOr(number, kDefaultNumberControl);
}

std::shared_ptr<JEX_IPlayableObject> JEX_RenderWindow::GetDownloadingIndicator() {
  platform::RecursiveLock hold(indicatorLock);
  return downloading.Current();
}

void JEX_RenderWindow::SetStreamingIndicator(const std::string& progress, const std::string& inOut,
                                             std::shared_ptr<JEX_IPlayableObject> instance) {
  platform::RecursiveLock hold(indicatorLock);
  // Same order as for downloading, but a streaming indicator is given no number control.
  streaming.builtIn = std::move(instance);
  SetStateOf(streaming.builtIn, PlayableState::Active);
  ShowBuiltIn(indicatorViewports, kStreamingIndicatorViewport, streaming.builtIn);
  streaming.progressDirector = progress;
  streaming.inOutDirector = inOut;
}

void JEX_RenderWindow::SetCustomStreamingIndicator(std::shared_ptr<JEX_IPlayableObject> instance,
                                                   const std::string& progress, const std::string& inOut) {
  platform::RecursiveLock hold(indicatorLock);
  SetCustom(streaming, std::move(instance));
  streaming.progressDirector = NameOr(progress, kDefaultProgressDirector);
  streaming.inOutDirector = NameOr(inOut, kDefaultInOutDirector);
}

// The caller gets a shared pointer of its own, so the instance outlives the lock even if it is
// replaced right after.
std::shared_ptr<JEX_IPlayableObject> JEX_RenderWindow::GetStreamingIndicator() {
  platform::RecursiveLock hold(indicatorLock);
  return streaming.Current();
}
