// The updater's headless windows: state under one lock, boxes answered by the responder or the default button.
#include "update/updater/updater_ui.h"

#include <cstdio>

namespace update {

void UpdaterUi::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_responder = std::move(responder);
}

int UpdaterUi::ShowBox(const BoxRequest& box) {
  Responder responder;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_boxes.push_back(box);
    responder = m_responder;
  }
  // The responder runs without the lock: it may look at the dialog or post.
  if (responder) return responder(box);
  const int answer = box.rebootDialog ? kIdInstallNow : kIdOk;
  std::fprintf(stderr, "[%s] %s -> %s\n", box.title.c_str(), box.text.c_str(),
               box.rebootDialog ? "Install Now" : "OK");
  return answer;
}

void UpdaterUi::SetText(int control, const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_texts[control] = text;
}

std::string UpdaterUi::Text(int control) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_texts.find(control);
  return found == m_texts.end() ? std::string() : found->second;
}

void UpdaterUi::Enable(int control, bool enabled) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_enabled[control] = enabled;
}

bool UpdaterUi::Enabled(int control) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_enabled.find(control);
  return found != m_enabled.end() && found->second;
}

void UpdaterUi::SetProgressRange(int low, int high) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_progressLow = low;
  m_progressHigh = high;
}

void UpdaterUi::SetProgress(int position) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_progress = position;
}

int UpdaterUi::Progress() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_progress;
}

int UpdaterUi::ProgressHigh() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_progressHigh;
}

void UpdaterUi::SetMainWindowVisible(bool visible) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_mainVisible = visible;
}

bool UpdaterUi::MainWindowVisible() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_mainVisible;
}

void UpdaterUi::Redraw() {
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_redraws;
}

void UpdaterUi::DestroyControls() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_enabled.clear();
}

std::vector<BoxRequest> UpdaterUi::Boxes() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_boxes;
}

void UpdaterUi::Post(std::function<void()> action) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_posted.push_back(std::move(action));
}

void UpdaterUi::Click(int control) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_enabled.count(control) && m_enabled[control]) m_clicks.push_back(control);
}

std::vector<int> UpdaterUi::Pump() {
  std::vector<std::function<void()>> posted;
  std::vector<int> clicks;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    posted.swap(m_posted);
    clicks.swap(m_clicks);
  }
  for (auto& action : posted) action();
  return clicks;
}

}  // namespace update
