// JEX_Director: a named timeline of a scene with its channels, tags and place in the scene's director tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/channel_base.h"
#include "scene/director_tag.h"
#include "scene/key_time_runs.h"
#include "scene/object_base.h"

class JEX_Scene;

// The directors of a scene form a tree through first-child and next-sibling links, owned from the root. Every
// walk over it (the frame step, the tree operations, the searches, the length and shape computations) runs
// without recursion along the links and visits each director once, so a long sibling chain cannot exhaust the
// stack and a link that leads back into the tree cannot make a walk endless.
//
// A director has no lock: the caller serialises every operation on one scene's directors (the engine holds the
// playable collection's lock around the frame step and around every control operation).
class JEX_Director : public JEX_Base {
 public:
  // The time of the initial end time: the smallest normal float.
  static constexpr float kInitialEndTime = std::numeric_limits<float>::min();
  // The end time of a director with a channel that repeats for ever.
  static constexpr float kForeverEndTime = 3600.0f;
  static constexpr float kNoStopAt = -1.0f;

  ~JEX_Director() override;

  void Accept(JEX_IVisitor& visitor) override;

  virtual bool IsActive() const { return m_active; }
  // One frame of the receiver's tree: the receiver, then its first child's tree, then its next sibling's tree
  // each take one step of dt seconds (see Step). A negative dt changes nothing anywhere. Trigger tags crossed
  // are queued in PendingTimelineTriggers() with `owner`.
  virtual void Update(float dt, const std::shared_ptr<JEX_Scene>& owner);
  // By-name control over the receiver, its first child's tree and its next sibling's tree. A director matches when
  // it is enabled and the name is "*", its own name, or empty while it does not start by itself; a match acts and
  // hands "*" to its children, any other director hands the name on unchanged.
  virtual void Reset(std::string_view name);
  virtual void Start(std::string_view name);
  virtual void Stop(std::string_view name);
  virtual void Continue(std::string_view name);
  virtual void Show(float time, std::string_view name);
  // Tags are kept in the order added; the scene file stores them in ascending time, which the step's tag scan
  // relies on.
  virtual void AddTag(JEX_DirectorTag tag);
  virtual void AddTagFields(std::string name, JEX_TagType type, float time, float param, JEX_TagDirection direction);
  // The cache key; 0 for the concrete directors.
  virtual uint32_t GetReservedValue() const { return GetCacheKey(); }

  // Building. Objects of another type are refused with false and the state kept. A null child or sibling clears
  // the link.
  bool AddChannel(std::shared_ptr<JEX_Base> channel);
  bool SetFirstChild(std::shared_ptr<JEX_Base> director);
  bool SetNextSibling(std::shared_ptr<JEX_Base> director);
  void SetDirectorName(std::string name) { m_name = std::move(name); }
  void SetAutoStart(bool autoStart) { m_autoStart = autoStart; }
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  void SetReverse(bool reverse) { m_reverse = reverse; }
  // Raises the end time of every director of the receiver's tree (receiver, first child's tree, next sibling's
  // tree) to cover its own channels: start + N x length (doubled with post swing) and the channel's end; a
  // channel that repeats for ever makes it kForeverEndTime.
  void UpdateLengthTree();

  // Reading.
  const std::string& GetName() const { return m_name; }
  const std::shared_ptr<JEX_Director>& GetFirstChild() const { return m_firstChild; }
  const std::shared_ptr<JEX_Director>& GetNextSibling() const { return m_nextSibling; }
  const std::vector<std::shared_ptr<JEX_ChannelBase>>& GetChannels() const { return m_channels; }
  size_t GetTagCount() const { return m_tags.size(); }
  // Null at or beyond the tag count. The pointers of this and FindTag stay valid until the next AddTag.
  JEX_DirectorTag* GetTag(size_t index);
  // The first tag with that name, or null.
  JEX_DirectorTag* FindTag(std::string_view name);
  // The tag that play-to-tag aims at, or null.
  const JEX_DirectorTag* GetTargetTag() const;
  float GetTime() const { return m_time; }
  bool IsAutoStart() const { return m_autoStart; }
  bool IsEnabled() const { return m_enabled; }
  bool IsReversed() const { return m_reverse; }
  float GetEndTime() const { return m_endTime; }
  uint32_t GetRunningChannelCount() const { return m_runningChannels; }
  float GetPauseTimer() const { return m_pauseTimer; }
  float GetStopAtTime() const { return m_stopAt; }

  // Search. "*" and the empty name give the receiver (the root). Otherwise the name splits at "$" into parts and
  // each part at "/" into steps: a part's first step is searched breadth-first anywhere in the tree from the
  // current director (with its next siblings), each further step among the direct children of the director just
  // found, and the next part starts at that director's first child. So "A" finds A anywhere, "A/B" finds B among
  // A's children and "A$B" finds B anywhere below A. Null when a step finds nothing.
  std::shared_ptr<JEX_Director> FindDirector(std::string_view name);
  static std::shared_ptr<JEX_Director> FindDirectorInTree(const std::shared_ptr<JEX_Director>& start,
                                                          std::string_view name);
  static std::shared_ptr<JEX_Director> FindChildByName(const JEX_Director& director, std::string_view name);

  // Tree operations: the receiver (and, with siblings, its next siblings) and every director below them,
  // breadth-first; each is acted on when it does not start by itself or when forced.
  void StartTree(bool withSiblings, bool force);
  void ResetTree(bool withSiblings, bool force);
  void StopTree(bool withSiblings, bool force);
  void ContinueTree(bool withSiblings, bool force);
  void ShowTree(float time, bool withSiblings, bool force);
  // Enabled directors only.
  void SetReverseTree(bool reverse, bool withSiblings, bool force);

  // Per-director operations; each does nothing on a disabled director.
  void StartOne();
  void ResetOne();
  void StopOne();
  // Starts the receiver's tree first (forced, with the given siblings flag) when it stands at the beginning of
  // its run in the playing direction.
  void ContinueOne(bool withSiblings);
  void ShowOne(float time);

  // Plays towards `time` and stops on it; a time equal to the current one only clears the stop-at time.
  void PlayToTime(float time);
  // Plays towards the last marker of that name and stops on it; a name without a marker changes nothing.
  void PlayToTag(std::string_view name);
  // Every tag of that name that is not a pause becomes the target in turn (the last wins), turning the director
  // towards it; the director is not continued.
  void SetTargetTag(std::string_view name);

  // Over the receiver's own channels and its first child's whole tree: -1 when a channel repeats for ever, else
  // the latest end of all plays (0 without channels).
  float ComputeEndTime() const;
  // Over the same channels: 0 when a channel repeats for ever before its start, else the earliest start of the
  // pre plays, and 0 when that is not positive or there are no channels.
  float ComputeStartTime() const;
  // The receiver and its next siblings, each followed by the paths of the directors below it ("Main/A").
  std::string ListNames() const;
  // How many directors the receiver's tree (receiver, first child's tree, next sibling's tree) holds, each counted
  // once; the count stops at `limit` + 1, so a tree of any size is told from one within the limit in that many steps.
  size_t CountTree(size_t limit) const;

  // Same names, tag counts and links, director by director.
  bool HasSameShape(const JEX_Director& other) const;
  // Takes over the timeline state of a tree of the same shape (checked by HasSameShape first): each director
  // copies time, flags, target tag (by name), end time, running-channel count and stop-at time and evaluates its
  // channels at the copied time. The pause timer is not copied.
  void CopyStateFrom(const JEX_Director& other);

 protected:
  JEX_Director() = default;

 private:
  friend struct JEX_DirectorWalk;

  static constexpr size_t kNoTag = std::numeric_limits<size_t>::max();

  // One director's own part of a frame: pause, time step, stop-at time, at most one tag, channel evaluation.
  void Step(float dt, const std::shared_ptr<JEX_Scene>& owner);
  // The counting tag the step from the current time to `limit` reaches, or kNoTag.
  size_t ScanTags(float limit) const;
  // Summarises the counting tags' times for ScanTags after tags were added or handed out for change.
  void IndexTags();
  void ActOnTag(size_t index, const std::shared_ptr<JEX_Scene>& owner);
  bool AtBeginning() const { return m_reverse ? m_time >= m_endTime : m_time <= 0.0f; }
  void ContinueByName();
  void CopyOwnStateFrom(const JEX_Director& other);
  template <typename Op>
  void ApplyToTree(bool withSiblings, bool force, Op op);
  template <typename Op>
  void ApplyByName(std::string_view name, Op op);

  std::string m_name;
  std::vector<JEX_DirectorTag> m_tags;
  // The times ScanTags searches, one per tag: forward, the time of a tag that counts playing forward; in reverse,
  // the negated times of the tags that count playing backward, last tag first. A tag that does not count has
  // minus infinity, which is at or before every time. Rebuilt before a step whenever m_tagsChanged.
  std::vector<float> m_forwardTagTimes;
  std::vector<float> m_reverseTagTimes;
  JEX_KeyTimeRuns m_forwardTagRuns;
  JEX_KeyTimeRuns m_reverseTagRuns;
  bool m_tagsChanged = false;
  std::vector<std::shared_ptr<JEX_ChannelBase>> m_channels;
  std::shared_ptr<JEX_Director> m_firstChild;
  std::shared_ptr<JEX_Director> m_nextSibling;
  // An index rather than a pointer, so that adding tags never leaves it dangling.
  size_t m_targetTag = kNoTag;
  float m_time = 0.0f;
  bool m_active = false;
  bool m_autoStart = false;
  bool m_enabled = true;
  bool m_reverse = false;
  float m_endTime = kInitialEndTime;
  uint32_t m_runningChannels = 0;
  float m_pauseTimer = 0.0f;
  float m_stopAt = kNoStopAt;
  // Walk marks: the epoch of the last frame step and of the last length walk that reached this director.
  uint64_t m_stepMark = 0;
  mutable uint64_t m_measureMark = 0;
};

// The director every scene-file record builds.
class JEX_DirectorF final : public JEX_Director {
 public:
  JEX_DirectorF() = default;

  JEX_TokenType GetType() const override { return JEX_TokenType::DIRECTOR_OBJECT; }
  uint32_t GetReservedValue() const override { return 0; }
};
