// Geometry channels: per-key arrays swapped into the bound geometry.
#include "scene/event_channel_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Floats per element of a float code; 0 for a code that names no float array.
uint32_t FloatComponents(int32_t code) {
  switch (code) {
    case kEventPositions:
    case kEventNormals:
      return 3;
    case kEventTexCoords:
      return 2;
    // Index data lands here too, because SetKeyData picks its 16-bit path before it asks for a
    // float width.
    default:
      return 0;
  }
}

// Cuts the source into consecutive arrays, one per key. With counts 4 and 2 and three floats per
// element, key 0 takes bytes 0 to 47 and key 1 bytes 48 to 71. The counts are indexed without a
// bound here, so the caller must first have checked that they cover keyCount.
template <typename T>
bool SplitArrays(const void* source, uint32_t byteCount, const std::vector<uint32_t>& counts, uint32_t keyCount,
                 uint32_t valuesPerElement, std::vector<std::shared_ptr<const T[]>>& arrays) {
  arrays.clear();
  // The sizes are summed in 64 bits: a 32-bit product could wrap and let a source that is too
  // short pass the check below.
  const uint64_t elementBytes = uint64_t{valuesPerElement} * sizeof(T);
  uint64_t needed = 0;
  for (uint32_t i = 0; i < keyCount; ++i) needed += counts[i] * elementBytes;
  // A null source counts as zero bytes, so it passes only when every key is empty. The test comes
  // before any allocation, so oversized lengths cost no memory.
  if (needed > (source != nullptr ? byteCount : 0)) return false;

  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  arrays.resize(keyCount);
  size_t offset = 0;
  for (uint32_t i = 0; i < keyCount; ++i) {
    const size_t values = static_cast<size_t>(counts[i]) * valuesPerElement;
    // An empty key keeps a null link; publishing it later gives the geometry no array and a count
    // of 0.
    if (values == 0) continue;
    std::shared_ptr<T[]> array = std::make_shared<T[]>(values);
    std::memcpy(array.get(), bytes + offset, values * sizeof(T));
    offset += values * sizeof(T);
    arrays[i] = std::move(array);
  }
  return true;
}

}  // namespace

// Clears only the array that the property code names, and only while it is still one of this
// channel's keys; an array that something else has set since then stays in place.
JEX_GeometryChannel::~JEX_GeometryChannel() {
  if (!m_geometry || !GeometryShowsOwnKey()) return;
  switch (GetPropertyCode()) {
    case kEventIndexData:
      m_geometry->SetIndexData(nullptr, 0);
      break;
    case kEventPositions:
      m_geometry->SetPositions(nullptr, 0);
      break;
    case kEventTexCoords:
      m_geometry->SetTexCoords(nullptr, 0, 2);
      break;
    case kEventNormals:
      m_geometry->SetNormals(nullptr, 0);
      break;
    default:
      break;
  }
}

void JEX_GeometryChannel::Accept(JEX_IVisitor& visitor) {
  VisitAs(this, visitor, &JEX_IVisitor::VisitGeometryChannel);
}

JEX_TokenType JEX_GeometryChannel::GetType() const { return JEX_TokenType::GEOMCHANNEL; }

// Gives up only the channel's own links. An array that the geometry is showing lives on through
// the geometry's link.
void JEX_GeometryChannel::DropKeyData() {
  m_indexKeys = {};
  m_floatKeys = {};
}

void JEX_GeometryChannel::AllocKeyData() {
  DropKeyData();
  const uint32_t n = LengthsFit() ? GetKeyCount() : 0;
  // The property code decides which of the two vectors is sized, so it has to be set before this
  // call.
  if (GetPropertyCode() == kEventIndexData) {
    m_indexKeys.resize(n);
  } else {
    m_floatKeys.resize(n);
  }
}

bool JEX_GeometryChannel::SetKeyData(const void* source, uint32_t byteCount) {
  DropKeyData();
  if (!LengthsFit()) return false;
  const int32_t code = GetPropertyCode();
  bool fits = true;
  if (code == kEventIndexData) {
    fits = SplitArrays(source, byteCount, GetKeyLengths(), GetKeyCount(), 1, m_indexKeys);
  } else if (const uint32_t components = FloatComponents(code); components != 0) {
    fits = SplitArrays(source, byteCount, GetKeyLengths(), GetKeyCount(), components, m_floatKeys);
  }
  if (!fits) DropKeyData();
  return fits;
}

// Needs a bound geometry, which both callers check. The key is tested against the arrays as well
// as the lengths, because lengths can be set while no data is loaded; the geometry then keeps what
// it shows.
void JEX_GeometryChannel::Publish(uint32_t key) {
  const uint32_t count = key < GetKeyLengths().size() ? GetKeyLengths()[key] : 0;
  switch (GetPropertyCode()) {
    case kEventIndexData:
      if (key < m_indexKeys.size()) m_geometry->SetIndexData(m_indexKeys[key], count);
      break;
    case kEventPositions:
      if (key < m_floatKeys.size()) m_geometry->SetPositions(m_floatKeys[key], count);
      break;
    case kEventTexCoords:
      if (key < m_floatKeys.size()) m_geometry->SetTexCoords(m_floatKeys[key], count, 2);
      break;
    case kEventNormals:
      if (key < m_floatKeys.size()) m_geometry->SetNormals(m_floatKeys[key], count);
      break;
    default:
      break;
  }
}

bool JEX_GeometryChannel::GeometryShowsOwnKey() const {
  const void* shown = nullptr;
  switch (GetPropertyCode()) {
    case kEventIndexData:
      shown = m_geometry->GetIndexData().Data();
      // Arrays are matched by address, not content. The null test matters because an empty key is
      // a null link and would otherwise match a geometry that has no array.
      return shown != nullptr && std::any_of(m_indexKeys.begin(), m_indexKeys.end(),
                                             [shown](const auto& key) { return key.get() == shown; });
    case kEventPositions:
      shown = m_geometry->GetPositions().Data();
      break;
    case kEventTexCoords:
      shown = m_geometry->GetTexCoords().Data();
      break;
    case kEventNormals:
      shown = m_geometry->GetNormals().Data();
      break;
    default:
      return false;
  }
  return shown != nullptr &&
         std::any_of(m_floatKeys.begin(), m_floatKeys.end(), [shown](const auto& key) { return key.get() == shown; });
}

void JEX_GeometryChannel::SetGeometry(std::shared_ptr<JEX_GeometryF> geometry) {
  m_geometry = std::move(geometry);
  if (!m_geometry) return;
  m_geometry->SetFlag(1);
  if (GetKeyCount() > 0 && LengthsFit()) Publish(0);
  // The setters clear this mark themselves; it is cleared here for a bind that published nothing.
  m_geometry->SetUploaded(false);
}

// Picks the key by dividing the folded time by the interval, and touches the geometry only when
// Activate answers true. With start 1, interval 0.5 and four keys, an unfolded time of 2.2 gives u
// = 1.2 and q = 2.4, so key 2 is shown.
bool JEX_GeometryChannel::Evaluate(float time) {
  const uint32_t n = GetKeyCount();
  if (n == 0 || !LengthsFit()) return false;

  // Once the plays are over the last key is still activated, so it stays on show while the answer
  // turns false.
  uint32_t key = n - 1;
  bool playing = true;
  if (PlaysAreOver(time)) {
    playing = false;
  } else if (n == 1) {
    key = 0;
  } else {
    // Without a positive, finite interval no key but the first has a place on the timeline.
    const float interval = GetKeyInterval();
    if (!(interval > 0.0f) || !std::isfinite(interval)) return false;
    const float u = FoldTime(time) - GetStartTime();
    const float q = u / interval;
    // The negated test sends a NaN to key 0. The upper end is compared as a float before the cast,
    // since converting a value too large for uint32_t is undefined.
    key = !(u > 0.0f) ? 0 : q >= static_cast<float>(n - 1) ? n - 1 : static_cast<uint32_t>(q);
  }

  if (Activate(static_cast<int32_t>(key)) && m_geometry) {
    Publish(key);
    m_geometry->SetUploaded(false);
  }
  return playing;
}

void JEX_GeometryChannel::Start() { ForgetActiveKey(); }

void JEX_GeometryChannel::Stop() { ForgetActiveKey(); }
