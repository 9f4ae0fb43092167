// Directors: building, the frame step, the tree operations and playing to a time or a tag.
#include "scene/director.h"

#include <atomic>
#include <cmath>
#include <deque>
#include <unordered_set>
#include <utility>

#include "scene/director_triggers.h"
#include "scene/director_walk.h"
#include "scene/work_deadline.h"

namespace {

bool IsChannelType(JEX_TokenType type) {
  const auto code = static_cast<uint16_t>(type);
  return (code >= static_cast<uint16_t>(JEX_TokenType::BOOLCHANNEL) &&
          code <= static_cast<uint16_t>(JEX_TokenType::GEOMCHANNEL)) ||
         type == JEX_TokenType::ACTIONCHANNEL;
}

bool IsDirectorType(JEX_TokenType type) {
  return type == JEX_TokenType::DIRECTOR_F || type == JEX_TokenType::DIRECTOR_F2 ||
         type == JEX_TokenType::DIRECTOR_OBJECT;
}

// Stores `object` as a director link when it is one; null clears the link.
bool SetDirectorLink(std::shared_ptr<JEX_Director>& link, std::shared_ptr<JEX_Base> object) {
  if (!object) {
    link.reset();
    return true;
  }
  if (!IsDirectorType(object->GetType())) return false;
  auto director = std::dynamic_pointer_cast<JEX_Director>(std::move(object));
  if (!director) return false;
  link = std::move(director);
  return true;
}

}  // namespace

uint64_t JEX_DirectorWalk::NextEpoch() {
  static std::atomic<uint64_t> epoch{0};
  return epoch.fetch_add(1, std::memory_order_relaxed) + 1;
}

void JEX_Director::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitDirector); }

void JEX_Director::AddTag(JEX_DirectorTag tag) {
  m_tags.push_back(std::move(tag));
  m_tagsChanged = true;
}

void JEX_Director::AddTagFields(std::string name, JEX_TagType type, float time, float param,
                                JEX_TagDirection direction) {
  m_tags.emplace_back(std::move(name), type, time, param, direction);
  m_tagsChanged = true;
}

bool JEX_Director::AddChannel(std::shared_ptr<JEX_Base> channel) {
  if (!channel || !IsChannelType(channel->GetType())) return false;
  auto typed = std::dynamic_pointer_cast<JEX_ChannelBase>(std::move(channel));
  if (!typed) return false;
  m_channels.push_back(std::move(typed));
  return true;
}

bool JEX_Director::SetFirstChild(std::shared_ptr<JEX_Base> director) {
  return SetDirectorLink(m_firstChild, std::move(director));
}

bool JEX_Director::SetNextSibling(std::shared_ptr<JEX_Base> director) {
  return SetDirectorLink(m_nextSibling, std::move(director));
}

// A tag handed out may be changed through the pointer: its time, type or direction.
JEX_DirectorTag* JEX_Director::GetTag(size_t index) {
  if (index >= m_tags.size()) return nullptr;
  m_tagsChanged = true;
  return &m_tags[index];
}

JEX_DirectorTag* JEX_Director::FindTag(std::string_view name) {
  for (JEX_DirectorTag& tag : m_tags) {
    if (tag.name == name) {
      m_tagsChanged = true;
      return &tag;
    }
  }
  return nullptr;
}

const JEX_DirectorTag* JEX_Director::GetTargetTag() const {
  return m_targetTag < m_tags.size() ? &m_tags[m_targetTag] : nullptr;
}

// ---- The frame step ----

void JEX_Director::Update(float dt, const std::shared_ptr<JEX_Scene>& owner) {
  if (dt < 0.0f) return;
  // Each director once per frame, in the order of the links: itself, its first child's tree, its next
  // sibling's tree.
  const uint64_t epoch = JEX_DirectorWalk::NextEpoch();
  JEX_WalkStack<JEX_Director*> stack;
  stack.Push(this);
  while (!stack.Empty()) {
    JEX_Director* director = stack.Pop();
    if (director->m_stepMark == epoch) continue;
    director->m_stepMark = epoch;
    director->Step(dt, owner);
    if (director->m_nextSibling) stack.Push(director->m_nextSibling.get());
    if (director->m_firstChild) stack.Push(director->m_firstChild.get());
  }
}

void JEX_Director::Step(float dt, const std::shared_ptr<JEX_Scene>& owner) {
  // A pause ends in the first step after its timer ran out; what is left of that step is not carried over.
  if (m_active && m_pauseTimer > 0.0f) {
    m_pauseTimer -= dt;
    return;
  }
  m_runningChannels = 0;
  if (!m_active || !m_enabled) return;

  float next = m_reverse ? m_time - dt : m_time + dt;
  // Leaving the timeline ends the run, but this last step is still taken.
  if (next < 0.0f || (m_reverse && next < ComputeStartTime())) m_active = false;
  if (next == m_time) return;

  bool stopAtReached = false;
  float limit = next;
  if (m_stopAt != kNoStopAt) {
    const bool crossed = m_reverse ? (m_time > m_stopAt && m_stopAt >= next) : (m_time < m_stopAt && m_stopAt <= next);
    if (crossed) {
      stopAtReached = true;
      limit = m_stopAt;
    }
  }
  if (m_tagsChanged) IndexTags();
  const size_t reached = ScanTags(limit);
  // A tag short of the stop-at time is handled first; the stop-at time then waits for a later step, rather than
  // being spent on a step that never got there.
  if (stopAtReached && (reached == kNoTag || m_tags[reached].time == m_stopAt)) {
    next = m_stopAt;
    m_stopAt = kNoStopAt;
    m_active = false;
  }
  if (reached != kNoTag) {
    // The director stands on the tag's exact time for this frame; at most one tag is reached per step.
    next = m_tags[reached].time;
    ActOnTag(reached, owner);
  }

  m_time = next;
  uint32_t running = 0;
  for (const auto& channel : m_channels) {
    if (channel->Evaluate(m_time)) ++running;
  }
  m_runningChannels = running;
  if (running == 0) m_active = false;
}

void JEX_Director::IndexTags() {
  constexpr float kNeverReached = -std::numeric_limits<float>::infinity();
  const size_t n = m_tags.size();
  m_forwardTagTimes.assign(n, kNeverReached);
  m_reverseTagTimes.assign(n, kNeverReached);
  for (size_t i = 0; i < n; ++i) {
    const JEX_DirectorTag& tag = m_tags[i];
    if (!tag.Acts()) continue;
    if (tag.MatchesDirection(false)) m_forwardTagTimes[i] = tag.time;
    if (tag.MatchesDirection(true)) m_reverseTagTimes[n - 1 - i] = -tag.time;
  }
  m_forwardTagRuns.Build(m_forwardTagTimes);
  m_reverseTagRuns.Build(m_reverseTagTimes);
  m_tagsChanged = false;
}

// The scan stops at the first counting tag beyond the current time in the playing direction; tags at the current
// time were handled when the director arrived there. A tag with a NaN time is beyond any time. The first such tag
// is found over the tag time summaries, so a step reads a few tags however many lie behind the current time.
size_t JEX_Director::ScanTags(float limit) const {
  const size_t n = m_tags.size();
  if (n == 0) return kNoTag;
  if (std::isnan(m_time)) {
    // Every counting tag is beyond a NaN time, so the first (or, backward, the last) one counting is reached.
    for (size_t k = 0; k < n; ++k) {
      const size_t i = m_reverse ? n - 1 - k : k;
      const JEX_DirectorTag& tag = m_tags[i];
      if (!tag.Acts() || !tag.MatchesDirection(m_reverse)) continue;
      return (m_reverse ? tag.time < limit : tag.time > limit) ? kNoTag : i;
    }
    return kNoTag;
  }
  if (!m_reverse) {
    const int64_t found = m_forwardTagRuns.FirstNotAtOrBefore(m_forwardTagTimes, m_time, 0, n);
    if (found < 0) return kNoTag;
    const size_t i = static_cast<size_t>(found);
    return m_tags[i].time > limit ? kNoTag : i;
  }
  // Backward, a tag counts when its time is not at or after the current one: its negated time is not at or before
  // the negated current time.
  const int64_t found = m_reverseTagRuns.FirstNotAtOrBefore(m_reverseTagTimes, -m_time, 0, n);
  if (found < 0) return kNoTag;
  const size_t i = n - 1 - static_cast<size_t>(found);
  return m_tags[i].time < limit ? kNoTag : i;
}

void JEX_Director::ActOnTag(size_t index, const std::shared_ptr<JEX_Scene>& owner) {
  const JEX_DirectorTag& tag = m_tags[index];
  switch (tag.type) {
    case JEX_TagType::Stop:
    case JEX_TagType::StopToo:
      m_active = false;
      break;
    case JEX_TagType::Pause:
      m_pauseTimer = tag.param;
      break;
    case JEX_TagType::Trigger:
      PendingTimelineTriggers().Push(JEX_TimelineTrigger{owner, m_name, tag.name, tag.data});
      break;
    default:
      break;
  }
  if (index == m_targetTag) {
    m_active = false;
    m_targetTag = kNoTag;
  }
}

// ---- Per-director operations ----

// A director may list millions of channel references (a file may name one channel over and over), so each one is
// a step of the caller's walk: a scene script's call past its deadline stops inside the director, and a sliced walk
// lets its lock go there.

void JEX_Director::StartOne() {
  if (!m_enabled) return;
  m_active = true;
  m_pauseTimer = 0.0f;
  m_time = m_reverse ? m_endTime : 0.0f;
  for (const auto& channel : m_channels) {
    if (scene_work::Over()) return;
    channel->Start();
    channel->Evaluate(m_time);
  }
}

void JEX_Director::ResetOne() {
  if (!m_enabled) return;
  m_active = m_autoStart;
  m_pauseTimer = 0.0f;
  m_targetTag = kNoTag;
  m_time = m_reverse ? m_endTime : 0.0f;
  for (const auto& channel : m_channels) {
    if (scene_work::Over()) return;
    channel->Reset();
    channel->Evaluate(m_time);
  }
}

void JEX_Director::StopOne() {
  if (!m_enabled) return;
  m_active = false;
  for (const auto& channel : m_channels) {
    if (scene_work::Over()) return;
    channel->Stop();
  }
}

void JEX_Director::ContinueOne(bool withSiblings) {
  if (!m_enabled) return;
  m_active = true;
  if (AtBeginning()) StartTree(withSiblings, true);
  for (const auto& channel : m_channels) {
    if (scene_work::Over()) return;
    channel->Continue();
  }
}

void JEX_Director::ShowOne(float time) {
  if (!m_enabled) return;
  m_active = false;
  m_pauseTimer = 0.0f;
  m_targetTag = kNoTag;
  m_time = time;
  for (const auto& channel : m_channels) {
    if (scene_work::Over()) return;
    channel->Show(time);
    channel->Evaluate(time);
  }
}

// ---- Tree operations ----

// Breadth-first from the receiver (and its next siblings): each director taken off the queue is acted on when
// forced or when it does not start by itself, and its children are queued behind. A director reached a second
// time (a link back into the tree) is skipped. `op` may run nested tree operations; they keep their own queues.
// A walk for a caller whose deadline has passed (a scene script's run) stops where it is.
template <typename Op>
void JEX_Director::ApplyToTree(bool withSiblings, bool force, Op op) {
  std::deque<JEX_Director*> queue;
  std::unordered_set<const JEX_Director*> seen;
  auto enqueueChain = [&](JEX_Director* first) {
    for (JEX_Director* director = first; director != nullptr && seen.insert(director).second;
         director = director->m_nextSibling.get()) {
      queue.push_back(director);
    }
  };
  if (withSiblings) {
    enqueueChain(this);
  } else {
    seen.insert(this);
    queue.push_back(this);
  }
  while (!queue.empty() && !scene_work::Over()) {
    JEX_Director* director = queue.front();
    queue.pop_front();
    if (!director->m_autoStart || force) op(*director);
    enqueueChain(director->m_firstChild.get());
  }
}

void JEX_Director::StartTree(bool withSiblings, bool force) {
  ApplyToTree(withSiblings, force, [](JEX_Director& director) { director.StartOne(); });
}

void JEX_Director::ResetTree(bool withSiblings, bool force) {
  ApplyToTree(withSiblings, force, [](JEX_Director& director) { director.ResetOne(); });
}

void JEX_Director::StopTree(bool withSiblings, bool force) {
  ApplyToTree(withSiblings, force, [](JEX_Director& director) { director.StopOne(); });
}

void JEX_Director::ContinueTree(bool withSiblings, bool force) {
  ApplyToTree(withSiblings, force, [withSiblings](JEX_Director& director) { director.ContinueOne(withSiblings); });
}

void JEX_Director::ShowTree(float time, bool withSiblings, bool force) {
  ApplyToTree(withSiblings, force, [time](JEX_Director& director) { director.ShowOne(time); });
}

void JEX_Director::SetReverseTree(bool reverse, bool withSiblings, bool force) {
  ApplyToTree(withSiblings, force, [reverse](JEX_Director& director) {
    if (director.m_enabled) director.m_reverse = reverse;
  });
}

// ---- Playing to a time or a tag ----

void JEX_Director::PlayToTime(float time) {
  if (time == m_time) {
    m_stopAt = kNoStopAt;
    return;
  }
  m_stopAt = time;
  SetReverseTree(m_time > time, false, true);
  ContinueOne(false);
}

void JEX_Director::PlayToTag(std::string_view name) {
  // The last marker of the name is the target; the tree's direction is that of the last one away from the current
  // time. The tree is turned once, however many markers share the name.
  size_t last = kNoTag;
  size_t lastAway = kNoTag;
  for (size_t i = 0; i < m_tags.size(); ++i) {
    const JEX_DirectorTag& tag = m_tags[i];
    if (tag.name != name || tag.type != JEX_TagType::Marker) continue;
    last = i;
    if (tag.time != m_time) lastAway = i;
  }
  if (lastAway != kNoTag) SetReverseTree(m_time > m_tags[lastAway].time, false, true);
  if (last == kNoTag) return;
  if (m_tags[last].time == m_time) {
    m_targetTag = kNoTag;
    return;
  }
  m_targetTag = last;
  ContinueOne(false);
}

void JEX_Director::SetTargetTag(std::string_view name) {
  for (size_t i = 0; i < m_tags.size(); ++i) {
    const JEX_DirectorTag& tag = m_tags[i];
    if (tag.name != name || tag.type == JEX_TagType::Pause) continue;
    m_targetTag = i;
    m_reverse = m_time > tag.time;
  }
}
