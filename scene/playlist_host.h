// What a playlist asks of the engine's viewports and video inputs, and the queue that carries it past the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Implemented by the engine. Both calls take the engine's loading, window and media locks, which must never be
// taken while a playable collection's lock is held; a playlist runs under that lock (in the frame update and in
// every play control), so it never calls the host itself but queues its requests, and the engine hands them
// over once it has released the collection's lock.
class JEX_IPlaylistHost {
 public:
  virtual ~JEX_IPlaylistHost() = default;
  // Names the source of video slot `slot` of the viewport `viewportKey` of the render window; the empty text
  // shows nothing. It takes effect at the next CommitVideoInputs.
  virtual bool SetViewportVideoInput(uint32_t slot, uint32_t renderWindow, uint32_t viewportKey,
                                     const std::string& source) = 0;
  virtual bool CommitVideoInputs(uint32_t renderWindow) = 0;
};

struct JEX_PlaylistRequest {
  enum class Kind { SetVideoInput, CommitVideoInputs };

  Kind kind = Kind::SetVideoInput;
  uint32_t renderWindow = 0;
  // SetVideoInput only.
  uint32_t viewportKey = 0;
  uint32_t slot = 0;
  std::string source;

  bool operator==(const JEX_PlaylistRequest&) const = default;
};

// Requests in the order the playlists asked for them. Its lock is a leaf: nothing else is taken while it is
// held, so a playlist may push under any lock.
class JEX_PlaylistRequestQueue {
 public:
  void PushSetVideoInput(uint32_t renderWindow, uint32_t viewportKey, uint32_t slot, std::string source);
  void PushCommitVideoInputs(uint32_t renderWindow);
  // Hands every queued request to the host, oldest first, and forgets it; answers how many were delivered. The
  // queue's lock is released before the host runs, so requests pushed meanwhile wait for the next delivery.
  size_t DeliverTo(JEX_IPlaylistHost& host);
  size_t Size() const;

 private:
  std::vector<JEX_PlaylistRequest> Take();

  mutable std::mutex m_lock;
  std::vector<JEX_PlaylistRequest> m_pending;
};
