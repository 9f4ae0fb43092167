// JEX_TextFxArrange: laying the characters of a text along a circle or a wave.
#include <algorithm>
#include <cmath>

#include "core/math_matrix.h"
#include "scene/container.h"
#include "scene/transformation.h"
#include "text/char_node.h"
#include "text/text_container.h"
#include "text/text_effects.h"

namespace {

// Bends a text along a circle or a wave by giving each character container a translation and a
// rotation. The pass first collects positions and advances, from the character nodes or else from
// the saved arrays, and measures the text's extent. The chosen shape then turns them into
// placements, which the last loop writes to the faces and shadows. Returning before that loop
// leaves the characters where they were.
constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxWaveSteps = 100;

// turn is in radians, and its zero depends on the shape, so the last loop converts it separately
// for each.
struct Placement {
  JEX_Vector3 offset;
  double turn = 0.0;
  bool valid = false;
};

bool Finite(const Placement& p) {
  return std::isfinite(p.offset.x) && std::isfinite(p.offset.y) && std::isfinite(p.turn);
}

}  // namespace

void JEX_TextFxArrange::ArrangeCharacters(JEX_TextContainer& text) {
  const TextCharacterMap chars(text, text.EffectText());
  const size_t n = chars.Size();
  if (changed == 0 && static_cast<int64_t>(n) == m_cachedLength) return;
  m_cachedLength = static_cast<int64_t>(n);
  changed = 0;
  if (n == 0) return;

  // Saved arrays shorter than the text are widened, so no character reads past them.
  if (m_charPositions.size() < n) m_charPositions.resize(n, 0.0f);
  if (m_charAdvances.size() < n) m_charAdvances.resize(n, 0.0f);
  std::vector<float>& position = m_charPositions;
  std::vector<float>& advance = m_charAdvances;
  std::vector<std::shared_ptr<JEX_Container>> faces(n);
  float sum = 0.0f;
  for (size_t j = 0; j < n; ++j) {
    faces[j] = chars.At(j, false);
    const auto* node = faces[j] ? dynamic_cast<const JEX_CharNode*>(faces[j]->GetDrawable().get()) : nullptr;
    if (node != nullptr) {
      advance[j] = node->GetAdvance();
      position[j] = sum;
    }
    // Runs for every character: one without a node keeps its saved position but still pushes later
    // ones along. Advances 10, 12 and 8 give positions 0, 10 and 22.
    sum += advance[j];
  }
  float lowest = 1e8f;
  float highest = -1e8f;
  for (size_t j = 0; j < n; ++j) {
    lowest = std::min(lowest, position[j]);
    highest = std::max(highest, position[j]);
  }
  for (size_t j = n; j-- > 1;) {
    if (advance[j] != 0.0f) {
      // Stretches the extent to the right edge of the last character that has an advance: 22 + 8 =
      // 30.
      highest += advance[j];
      break;
    }
  }

  std::vector<Placement> places(n);
  if (shape == 0) {
    // Length that goes once round the circle: the text's own, or that of a circle whose diameter
    // is radius. With width 30, spacing 100 and start 0, a position of 10 lies at 120 degrees.
    const double u = measuredWidth != 0 ? highest - lowest : radius * kPi;
    if (u == 0.0) return;
    const double k = 2.0 * kPi / u * spacing / 100.0;
    const double theta0 = start * 2.0 * kPi / 100.0;
    const double e = radius * 0.5;
    for (size_t j = 0; j < n; ++j) {
      double theta = (position[j] - lowest) * k + theta0;
      if (direction == 1) theta = -theta;
      places[j].offset = {static_cast<float>(std::sin(theta) * e), static_cast<float>(std::cos(theta) * e), 0.0f};
      // Half an advance further on, the angle at the character's middle.
      places[j].turn = direction != 0 ? theta - advance[j] * k * 0.5 : theta + advance[j] * k * 0.5;
      places[j].valid = true;
    }
  } else if (shape == 1) {
    const double width = highest - lowest;
    const double kWave = width / (wavelength * 2.0 * kPi / 100.0);
    // Each of these divides below; without them the characters keep their places.
    if (width == 0.0 || frequency == 0.0f || !std::isfinite(kWave) || kWave == 0.0) return;
    const double f = phase * 2.0 * kPi;
    const auto height = [&](double angle, double argument) {
      return std::sin(argument / frequency) * (amplitude / 100.0 * (1.0 - decay * angle / width)) * kWave;
    };
    double phi = 0.0;
    double y = 0.0;
    for (size_t j = 0; j < n; ++j) {
      // Distance wanted from the previous character; the first is measured by start from phi 0 and
      // y 0 instead.
      const double o = j == 0 ? start * frequency / 100.0 * kPi * 2.0 : (position[j] - position[j - 1]) * spacing / 100.0;
      double t = o / kWave;
      double phiNext = phi + t;
      double yNext = height(phiNext, f + phiNext * 100.0);
      for (int step = 0; step < kMaxWaveSteps; ++step) {
        phiNext = phi + t;
        yNext = height(phiNext, f + phiNext * 100.0);
        // Straight-line gap reached with this t. If it is over 1 percent off, t is rescaled: 12.5
        // where 10 is wanted multiplies t by 0.8. After the last try the latest point is used.
        const double d = std::sqrt((kWave * t) * (kWave * t) + (yNext - y) * (yNext - y));
        if (d == 0.0 || std::fabs(d - o) <= std::fabs(o) / 100.0) break;
        t = t * o / d;
      }
      const double phiTurn = phiNext + 0.00017453292519943294;
      const double yTurn = height(phiTurn, f + phiNext * 100.0 + 0.017453292519943292);
      const double dx = phiTurn * kWave - phiNext * kWave;
      const double dy = yTurn - yNext;
      const double length = std::sqrt(dx * dx + dy * dy);
      double u = length > 0.0 ? std::acos(std::clamp(-dy / length, -1.0, 1.0)) : 0.0;
      if (dx < 0.0) u = -u;
      places[j].offset = {static_cast<float>(phiNext * kWave), static_cast<float>(yNext), 0.0f};
      places[j].turn = u;
      places[j].valid = true;
      phi = phiNext;
      y = yNext;
    }
  } else {
    return;
  }

  for (size_t j = 0; j < n; ++j) {
    const Placement& place = places[j];
    if (!place.valid || !Finite(place)) continue;
    JEX_Vector3 rotation;
    if (followCurve != 0) {
      JEX_Matrix4 m;
      // A flat stretch of wave has dy = 0 and a turn of 90 degrees, so that much is taken off; the
      // circle's angle runs the other way round, hence the minus.
      const double degrees = shape == 0 ? -place.turn * 180.0 / kPi : (place.turn - kPi / 2.0) * 180.0 / kPi;
      m.RotateZ(static_cast<float>(degrees));
      if (direction == 1) m.RotateY(180.0f);
      m.RotateX(tilt);
      m.ToEulerDegrees(rotation);
    } else if (tilt != 0.0f) {
      rotation = {tilt, 0.0f, 0.0f};
    }
    const auto place_one = [&](const std::shared_ptr<JEX_Container>& c, const JEX_Vector3& translation) {
      if (!c || !c->GetTransformation()) return;
      JEX_TransformationF& t = *c->GetTransformation();
      t.SetTranslation(translation);
      t.SetRotation(rotation);
      t.SetPivotMode(1);
      t.SetDirty(1);
    };
    if (text.HasShadow()) {
      JEX_Vector3 face;
      face.Add(faceDisplacement, place.offset);
      place_one(faces[j], face);
      // The shadow stays on the curve; only the face is displaced.
      place_one(chars.At(j, true), place.offset);
    } else {
      place_one(faces[j], place.offset);
    }
  }
}
