// JEX_ChannelBase: one keyframe track bound to one property of one scene object, with its timing and binding.
#pragma once

#include <cstdint>
#include <memory>

#include "scene/fold_time.h"
#include "scene/object_base.h"
#include "scene/property_address.h"

// A channel keeps no playing state of its own: its director hands it a time and it writes the track's value at
// that time into the bound field. The timing fields come from the scene file; the key data the reader hands over
// afterwards is checked against them (see SetKeys), so evaluation never reads beyond the keys it holds.
class JEX_ChannelBase : public JEX_Base {
 public:
  // Writes the value at `time` into the target; answers whether the track still plays (false once its post
  // plays are over, and for a channel that is unbound or has no usable keys, which writes nothing).
  virtual bool Evaluate(float time) = 0;
  virtual void Reset() {}
  virtual void Start() {}
  virtual void Stop() {}
  virtual void Continue() {}
  virtual void Show(float) {}

  // Key data. Each answers false, and the channel then holds no key data at all, when the data does not fit the
  // timing set before it (key count, component count, interval, start and end). Channels without such data
  // (the event channels for some of them) answer false and keep nothing.
  virtual bool SetKey(uint32_t index, const void* source);
  virtual bool SetKeys(const void* source, uint32_t byteCount);
  virtual bool SetKeyTime(uint32_t index, const float* time);
  virtual bool SetKeyTimes(const void* source, uint32_t byteCount);
  // Keeps the field part of the target's answer; the channel writes only through a field of its own element type
  // with at least its component count, checked at every evaluation, and stays unbound otherwise.
  virtual void SetTarget(const JEX_PropertyAddress& address);
  virtual void SetClip(std::shared_ptr<JEX_Base>) {}

  virtual void SetComponentCount(uint32_t count) { m_componentCount = count; }
  virtual void SetKeyCount(uint32_t count) { m_keyCount = count; }
  virtual void SetChangeFlagAddress(uint8_t* flag) { m_changeFlag = flag; }
  virtual void SetKeyInterval(float seconds) { m_keyInterval = seconds; }
  virtual void SetStartTime(float seconds) { m_startTime = seconds; }
  virtual void SetEndTime(float seconds) { m_endTime = seconds; }
  virtual void SetPreSwing(uint8_t swing) { m_preSwing = swing; }
  virtual void SetPreLoopCount(uint32_t count) { m_preLoopCount = count; }
  virtual void SetPostSwing(uint8_t swing) { m_postSwing = swing; }
  virtual void SetPostLoopCount(uint32_t count) { m_postLoopCount = count; }
  virtual float GetKeyInterval() const { return m_keyInterval; }
  virtual float GetStartTime() const { return m_startTime; }
  virtual float GetEndTime() const { return m_endTime; }
  virtual uint8_t GetPreSwing() const { return m_preSwing; }
  virtual uint32_t GetPreLoopCount() const { return m_preLoopCount; }
  virtual uint8_t GetPostSwing() const { return m_postSwing; }
  virtual uint32_t GetPostLoopCount() const { return m_postLoopCount; }
  virtual uint32_t GetComponentCount() const { return m_componentCount; }
  virtual uint32_t GetKeyCount() const { return m_keyCount; }
  virtual std::shared_ptr<JEX_Base> GetTarget() const { return m_target; }
  virtual uint32_t GetTargetId() const { return m_targetId; }
  virtual int32_t GetPropertyCode() const { return m_propertyCode; }

  // Set by the channel reader from the record header.
  void SetTargetId(uint32_t id) { m_targetId = id; }
  void SetPropertyCode(int32_t code) { m_propertyCode = code; }

  // Stores the target (kept alive by the channel) and the property code; the field comes through SetTarget.
  void Bind(std::shared_ptr<JEX_Base> target, int32_t propertyCode);
  // Maps any time into [start, end] by the channel's loop counts and swing flags.
  float FoldTime(float time) const;
  // The time from which the post plays are over: start + N x length, doubled with post swing; +infinity when the
  // track repeats for ever.
  float FinishTime() const;
  // Whether `time` lies at or after the finish time of a track with a finite number of post plays.
  bool PlaysAreOver(float time) const;

 protected:
  JEX_ChannelBase() = default;

  const JEX_PropertyAddress& TargetAddress() const { return m_address; }
  uint8_t* ChangeFlag() const { return m_changeFlag; }
  // Whether the timing can place more than one key: a positive, finite length (and, for uniformly sampled tracks,
  // interval). A single key needs neither: its track is constant and is never folded.
  bool HasUsableLength() const;
  bool HasUsableInterval() const;

 private:
  std::shared_ptr<JEX_Base> m_target;
  JEX_PropertyAddress m_address;
  uint8_t* m_changeFlag = nullptr;
  int32_t m_propertyCode = 0;
  uint32_t m_componentCount = 0;
  uint32_t m_keyCount = 0;
  uint32_t m_targetId = 0;
  uint32_t m_preLoopCount = 0;
  uint32_t m_postLoopCount = 0;
  float m_keyInterval = 0.0f;
  float m_startTime = 0.0f;
  float m_endTime = 0.0f;
  uint8_t m_preSwing = 0;
  uint8_t m_postSwing = 0;
};
