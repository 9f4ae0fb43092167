// Directors: release, search by name or path, names, timeline lengths, state copy and the by-name controls.
#include "scene/director.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <utility>

#include "scene/director_names.h"
#include "scene/director_walk.h"
#include "scene/work_deadline.h"

namespace {

// Text without the separator, the empty text included, gives one piece, so callers may take the
// first piece without a check. Separators side by side give an empty piece: "A//B" splits at "/"
// into "A", "" and "B". The pieces are views into the text and last only as long as it does.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

// The time at which the last play ends. A channel from 1 to 3 with a post loop count of 2 ends at
// 1 + 2 x 2 = 5, or at 9 with post swing, as each play then runs there and back. A count of 0
// means for ever here, and callers sort that out first.
float PlaysEnd(const JEX_ChannelBase& channel) {
  const float start = channel.GetStartTime();
  const float length = channel.GetEndTime() - start;
  const float passes = channel.GetPostSwing() != 0 ? 2.0f : 1.0f;
  return start + static_cast<float>(channel.GetPostLoopCount()) * length * passes;
}

// Mirrors PlaysEnd, counting back from the channel's end. A channel from 8 to 10 with a pre loop
// count of 3 gives 10 - 3 x 2 = 4, or -2 with pre swing.
float PrePlaysStart(const JEX_ChannelBase& channel) {
  const float end = channel.GetEndTime();
  const float length = end - channel.GetStartTime();
  const float passes = channel.GetPreSwing() != 0 ? 2.0f : 1.0f;
  return end - static_cast<float>(channel.GetPreLoopCount()) * length * passes;
}

}  // namespace

// Releasing the root would otherwise free the tree by recursion, one frame per link of a sibling chain. The links
// of every director this one solely owns are taken out first, so each is freed with its links already empty.
JEX_Director::~JEX_Director() {
  std::vector<std::shared_ptr<JEX_Director>> pending;
  if (m_firstChild) pending.push_back(std::move(m_firstChild));
  if (m_nextSibling) pending.push_back(std::move(m_nextSibling));
  while (!pending.empty()) {
    std::shared_ptr<JEX_Director> director = std::move(pending.back());
    pending.pop_back();
    // A count of one means the local pointer is the last owner, so the director is freed at the
    // end of this pass. One that is also held elsewhere keeps its links, since its other owner may
    // still walk them.
    if (director.use_count() == 1) {
      if (director->m_firstChild) pending.push_back(std::move(director->m_firstChild));
      if (director->m_nextSibling) pending.push_back(std::move(director->m_nextSibling));
    }
  }
}

// ---- Search ----

std::shared_ptr<JEX_Director> JEX_Director::FindDirector(std::string_view name) {
  // Null when no shared pointer owns the receiver.
  auto self = std::static_pointer_cast<JEX_Director>(weak_from_this().lock());
  if (name == kMainDirectorsName || name == kAllDirectorsName) return self;

  std::shared_ptr<JEX_Director> current = std::move(self);
  std::shared_ptr<JEX_Director> found;
  bool firstPart = true;
  for (std::string_view part : Split(name, '$')) {
    if (!firstPart) {
      // An earlier part always left a director in found, as a failed one has already returned.
      // Starting at its first child keeps the director itself and its siblings out of the next
      // search.
      current = found->m_firstChild;
      if (!current) return nullptr;
    }
    firstPart = false;
    const std::vector<std::string_view> steps = Split(part, '/');
    // Only the first step of a part searches in depth. For "A$B/C", B may be anywhere below A, but
    // C must be a direct child of that B. The first B found decides: if it has no child C, the
    // result is null even when another B has one.
    found = FindDirectorInTree(current, steps.front());
    for (size_t i = 1; found && i < steps.size(); ++i) found = FindChildByName(*found, steps[i]);
    if (!found) return nullptr;
  }
  return found;
}

// Takes a whole sibling chain before the children of its members, so a match nearer the start wins
// over a deeper one of the same name. A walk cut short by the caller's deadline also gives null,
// so null alone does not prove that the name is absent.
std::shared_ptr<JEX_Director> JEX_Director::FindDirectorInTree(const std::shared_ptr<JEX_Director>& start,
                                                               std::string_view name) {
  std::deque<std::shared_ptr<JEX_Director>> queue;
  std::unordered_set<const JEX_Director*> seen;
  auto enqueueChain = [&](std::shared_ptr<JEX_Director> director) {
    while (director && seen.insert(director.get()).second) {
      // The next link is copied before the move, which leaves the director pointer empty.
      std::shared_ptr<JEX_Director> next = director->m_nextSibling;
      queue.push_back(std::move(director));
      director = std::move(next);
    }
  };
  enqueueChain(start);
  while (!queue.empty() && !scene_work::Over()) {
    std::shared_ptr<JEX_Director> director = std::move(queue.front());
    queue.pop_front();
    if (director->m_name == name) return director;
    enqueueChain(director->m_firstChild);
  }
  return nullptr;
}

std::shared_ptr<JEX_Director> JEX_Director::FindChildByName(const JEX_Director& director, std::string_view name) {
  std::unordered_set<const JEX_Director*> seen;
  // Steps along the address of each link, so no reference count changes until the match is copied
  // out.
  for (const std::shared_ptr<JEX_Director>* child = &director.m_firstChild;
       *child && seen.insert(child->get()).second; child = &(*child)->m_nextSibling) {
    if ((*child)->m_name == name) return *child;
  }
  return nullptr;
}

// ---- Names ----

// "Main  Main/A  Main/B Intro" for a root Main with the children A and B and a next sibling Intro: each top-level
// name, then a space and its children's list when it has children; each child as a space and its path, followed
// by its own children's list; a space between siblings at every level.
std::string JEX_Director::ListNames() const {
  struct Entry {
    const JEX_Director* director;
    std::string parentPath;  // empty for the receiver and its siblings
    bool topLevel;
    bool afterSibling;
  };
  std::string names;
  std::unordered_set<const JEX_Director*> seen;
  std::vector<Entry> stack;
  stack.push_back({this, {}, true, false});
  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    const JEX_Director* director = entry.director;
    if (!seen.insert(director).second) continue;
    if (entry.afterSibling) names += ' ';
    std::string path;
    if (entry.topLevel) {
      names += director->m_name;
      path = director->m_name;
    } else {
      path = entry.parentPath + "/" + director->m_name;
      names += ' ';
      names += path;
    }
    // The sibling goes on the stack before the child, so the child's whole subtree is written
    // first. If A in the example above had a child C, the list would read "Main  Main/A Main/A/C
    // Main/B Intro".
    if (director->m_nextSibling) {
      stack.push_back({director->m_nextSibling.get(), entry.parentPath, entry.topLevel, true});
    }
    if (director->m_firstChild) {
      if (entry.topLevel) names += ' ';
      stack.push_back({director->m_firstChild.get(), std::move(path), false, false});
    }
  }
  return names;
}

// ---- Lengths ----

size_t JEX_Director::CountTree(size_t limit) const {
  const uint64_t epoch = JEX_DirectorWalk::NextEpoch();
  JEX_WalkStack<const JEX_Director*> stack;
  stack.Push(this);
  size_t count = 0;
  // With a limit of 2 and five directors, the loop ends at a count of 3, which is enough to tell
  // that the tree is too large.
  while (!stack.Empty() && count <= limit) {
    const JEX_Director* director = stack.Pop();
    if (director->m_measureMark == epoch) continue;
    // The mark is written even though the method is const, so counting needs the same
    // serialisation by the caller as the operations that change the tree.
    director->m_measureMark = epoch;
    ++count;
    if (director->m_nextSibling) stack.Push(director->m_nextSibling.get());
    if (director->m_firstChild) stack.Push(director->m_firstChild.get());
  }
  return count;
}

void JEX_Director::UpdateLengthTree() {
  JEX_DirectorWalk::Measure(this, JEX_DirectorWalk::NextEpoch(), [](JEX_Director& director) {
    for (const auto& channel : director.m_channels) {
      // Stops once the for-ever value is set. Otherwise a later channel with a finite end beyond
      // it would replace it through the maximum below.
      if (director.m_endTime == kForeverEndTime) break;
      if (channel->GetPostLoopCount() == 0) {
        director.m_endTime = kForeverEndTime;
      } else {
        // The old end time takes part in the maximum, so repeated calls never shorten a director
        // with finite channels. Three plays of a channel from 0 to 2 raise a fresh director to 6.
        director.m_endTime = std::max({director.m_endTime, PlaysEnd(*channel), channel->GetEndTime()});
      }
    }
  });
}

// The walk starts at the first child, which leaves the receiver's own next siblings out of the
// result.
float JEX_Director::ComputeEndTime() const {
  bool any = false;
  bool forever = false;
  float latest = 0.0f;
  auto take = [&](const JEX_Director& director) {
    for (const auto& channel : director.m_channels) {
      if (channel->GetPostLoopCount() == 0) {
        forever = true;
        continue;
      }
      const float end = std::max(PlaysEnd(*channel), channel->GetEndTime());
      // The first end is taken as it is, not compared with the initial 0, so a negative end is not
      // lost.
      latest = any ? std::max(latest, end) : end;
      any = true;
    }
  };
  const uint64_t epoch = JEX_DirectorWalk::NextEpoch();
  // The receiver is marked by hand because it is taken outside the walk; a link from below back to
  // it then does not count its channels twice.
  m_measureMark = epoch;
  take(*this);
  JEX_DirectorWalk::Measure(static_cast<const JEX_Director*>(m_firstChild.get()), epoch, take);
  if (forever) return -1.0f;
  return any ? latest : 0.0f;
}

// Step compares the next time with this while playing in reverse and ends the run below it. Pre
// plays that begin at 4 and 7 give 4; an earliest start of -2 gives 0.
float JEX_Director::ComputeStartTime() const {
  bool any = false;
  bool forever = false;
  float earliest = 0.0f;
  auto take = [&](const JEX_Director& director) {
    for (const auto& channel : director.m_channels) {
      if (channel->GetPreLoopCount() == 0) {
        forever = true;
        continue;
      }
      const float start = PrePlaysStart(*channel);
      earliest = any ? std::min(earliest, start) : start;
      any = true;
    }
  };
  const uint64_t epoch = JEX_DirectorWalk::NextEpoch();
  m_measureMark = epoch;
  take(*this);
  JEX_DirectorWalk::Measure(static_cast<const JEX_Director*>(m_firstChild.get()), epoch, take);
  if (forever || !any || earliest <= 0.0f) return 0.0f;
  return earliest;
}

// ---- Shape and state copy ----

bool JEX_Director::HasSameShape(const JEX_Director& other) const {
  std::unordered_set<const JEX_Director*> seen;
  std::vector<std::pair<const JEX_Director*, const JEX_Director*>> stack{{this, &other}};
  while (!stack.empty()) {
    const auto [mine, theirs] = stack.back();
    stack.pop_back();
    if (!seen.insert(mine).second) continue;
    if (mine->m_tags.size() != theirs->m_tags.size() || mine->m_name != theirs->m_name) return false;
    // Compares only whether each link is set. Past this check a link on one side has its partner
    // on the other, so the pushes below can follow both.
    if (!mine->m_nextSibling != !theirs->m_nextSibling || !mine->m_firstChild != !theirs->m_firstChild) return false;
    if (mine->m_nextSibling) stack.emplace_back(mine->m_nextSibling.get(), theirs->m_nextSibling.get());
    if (mine->m_firstChild) stack.emplace_back(mine->m_firstChild.get(), theirs->m_firstChild.get());
  }
  return true;
}

// Each director takes its state after its next siblings' trees and its first child's tree have taken theirs:
// the reverse of the preorder, so channels that share a target end up as the original order leaves them.
void JEX_Director::CopyStateFrom(const JEX_Director& other) {
  std::vector<std::pair<JEX_Director*, const JEX_Director*>> order;
  std::unordered_set<const JEX_Director*> seen;
  std::vector<std::pair<JEX_Director*, const JEX_Director*>> stack{{this, &other}};
  while (!stack.empty()) {
    const auto pair = stack.back();
    stack.pop_back();
    if (!seen.insert(pair.first).second) continue;
    order.push_back(pair);
    JEX_Director* mine = pair.first;
    const JEX_Director* theirs = pair.second;
    if (mine->m_nextSibling && theirs->m_nextSibling) {
      stack.emplace_back(mine->m_nextSibling.get(), theirs->m_nextSibling.get());
    }
    if (mine->m_firstChild && theirs->m_firstChild) {
      stack.emplace_back(mine->m_firstChild.get(), theirs->m_firstChild.get());
    }
  }
  // For a root Main with a child A and a next sibling Intro, the collected order is Main, A,
  // Intro, and the state is copied to Intro, A, Main.
  for (auto it = order.rbegin(); it != order.rend(); ++it) it->first->CopyOwnStateFrom(*it->second);
}

void JEX_Director::CopyOwnStateFrom(const JEX_Director& other) {
  m_time = other.m_time;
  m_active = other.m_active;
  m_autoStart = other.m_autoStart;
  m_enabled = other.m_enabled;
  m_reverse = other.m_reverse;
  // Must follow the copy of the time and of the reverse flag: SetTargetTag compares the current
  // time with the tag's and overwrites the flag. With time 2 and the target at 5 the director ends
  // up playing forward, whatever flag was copied.
  if (const JEX_DirectorTag* target = other.GetTargetTag()) SetTargetTag(target->name);
  m_endTime = other.m_endTime;
  m_runningChannels = other.m_runningChannels;
  m_stopAt = other.m_stopAt;
  for (const auto& channel : m_channels) {
    // All the director's own fields are set by now, so a passed deadline only leaves some channels
    // not evaluated at the new time.
    if (scene_work::Over()) return;
    channel->Evaluate(m_time);
  }
}

// ---- By-name control ----

// Preorder over the receiver, its first child's tree and its next sibling's tree. Each entry carries whether it
// was handed "*" by a matching parent; siblings inherit what their predecessor was handed.
template <typename Op>
void JEX_Director::ApplyByName(std::string_view name, Op op) {
  std::unordered_set<const JEX_Director*> seen;
  std::vector<std::pair<JEX_Director*, bool>> stack{{this, false}};
  while (!stack.empty() && !scene_work::Over()) {
    const auto [director, handedAll] = stack.back();
    stack.pop_back();
    if (!seen.insert(director).second) continue;
    const bool matches =
        director->m_enabled && (handedAll || name == kAllDirectorsName || name == director->m_name ||
                                (name == kMainDirectorsName && !director->m_autoStart));
    if (matches) op(*director);
    if (director->m_nextSibling) stack.emplace_back(director->m_nextSibling.get(), handedAll);
    // A disabled director is not acted on itself, yet it still passes on a "*" it was handed, so
    // enabled directors below it are reached.
    if (director->m_firstChild) stack.emplace_back(director->m_firstChild.get(), handedAll || matches);
  }
}

void JEX_Director::Reset(std::string_view name) {
  ApplyByName(name, [](JEX_Director& director) { director.ResetOne(); });
}

void JEX_Director::Start(std::string_view name) {
  ApplyByName(name, [](JEX_Director& director) { director.StartOne(); });
}

void JEX_Director::Stop(std::string_view name) {
  ApplyByName(name, [](JEX_Director& director) { director.StopOne(); });
}

void JEX_Director::Continue(std::string_view name) {
  ApplyByName(name, [](JEX_Director& director) { director.ContinueByName(); });
}

void JEX_Director::Show(float time, std::string_view name) {
  ApplyByName(name, [time](JEX_Director& director) { director.ShowOne(time); });
}

// ApplyByName calls this on enabled directors only, so the flag is not tested again.
void JEX_Director::ContinueByName() {
  m_active = true;
  // Starts by name instead of through StartTree as ContinueOne does, so next siblings and their
  // trees are searched for the same name too. It comes before the loop because starting puts the
  // time back and starts the channels, which are then continued.
  if (AtBeginning()) Start(m_name);
  for (const auto& channel : m_channels) {
    if (scene_work::Over()) return;
    channel->Continue();
  }
}
