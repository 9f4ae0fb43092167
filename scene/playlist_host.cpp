// JEX_PlaylistRequestQueue: the playlists' viewport and video-input requests, delivered to the engine in order.
#include "scene/playlist_host.h"

#include <utility>

// Requests collect in one mutex-guarded list: the two push methods append to it, Take empties it,
// and DeliverTo replays what it took as host calls, oldest first.
void JEX_PlaylistRequestQueue::PushSetVideoInput(uint32_t renderWindow, uint32_t viewportKey, uint32_t slot,
                                                 std::string source) {
  JEX_PlaylistRequest request;
  request.kind = JEX_PlaylistRequest::Kind::SetVideoInput;
  request.renderWindow = renderWindow;
  request.viewportKey = viewportKey;
  request.slot = slot;
  request.source = std::move(source);
  std::lock_guard<std::mutex> hold(m_lock);
  m_pending.push_back(std::move(request));
}

void JEX_PlaylistRequestQueue::PushCommitVideoInputs(uint32_t renderWindow) {
  JEX_PlaylistRequest request;
  request.kind = JEX_PlaylistRequest::Kind::CommitVideoInputs;
  // The other fields keep their defaults, since DeliverTo reads only the window for a commit.
  request.renderWindow = renderWindow;
  std::lock_guard<std::mutex> hold(m_lock);
  m_pending.push_back(std::move(request));
}

size_t JEX_PlaylistRequestQueue::DeliverTo(JEX_IPlaylistHost& host) {
  // Take has released the lock before the first host call, so a host that pushes from inside a
  // call does not deadlock; its request waits for the next delivery and is not counted here.
  const std::vector<JEX_PlaylistRequest> requests = Take();
  for (const JEX_PlaylistRequest& request : requests) {
    if (request.kind == JEX_PlaylistRequest::Kind::SetVideoInput) {
      host.SetViewportVideoInput(request.slot, request.renderWindow, request.viewportKey, request.source);
    } else {
      host.CommitVideoInputs(request.renderWindow);
    }
  }
  return requests.size();
}

std::vector<JEX_PlaylistRequest> JEX_PlaylistRequestQueue::Take() {
  std::vector<JEX_PlaylistRequest> requests;
  std::lock_guard<std::mutex> hold(m_lock);
  // Swapping under the lock hands each request to exactly one taker.
  requests.swap(m_pending);
  return requests;
}

size_t JEX_PlaylistRequestQueue::Size() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pending.size();
}
