// FTVectoriser: flattening the outline's contours and tessellating them with GLU.
#include "text/ft_vectoriser.h"

#include <GL/glu.h>

namespace {

// Turns a FreeType outline into closed loops of points and has the GLU tessellator cut those loops
// into primitives. The constructor walks the contours in order and keeps either all of them or
// none. MakeMesh then passes the loops to GLU, whose callbacks receive the object as user data and
// forward to Begin, Vertex, Combine and Error, which fill m_mesh. Coordinates stay in the
// outline's own units throughout.
constexpr int kCurveSteps = 5;

enum class Tag { On, Conic, Cubic };

// Looks at the two low bits only, and bit 0 wins: 1, 3 and 5 are On, 2 is Cubic, 0 is Conic.
Tag TagOf(char tag) {
  if ((tag & 1) != 0) return Tag::On;
  return (tag & 2) != 0 ? Tag::Cubic : Tag::Conic;
}

// Gives the on-curve point that two neighbouring conic control points imply: (10, 0) and (10, 10)
// meet at (10, 5).
FTPoint Mid(const FTPoint& a, const FTPoint& b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, 0.0}; }

// Compares with the last point only, and exactly. This drops the t = 0 sample of a curve whose
// start point was just added.
void AddPoint(std::vector<FTPoint>& contour, const FTPoint& p) {
  if (contour.empty() || !(contour.back() == p)) contour.push_back(p);
}

// Points at t = 0, 0.2, ... 0.8; the end point comes with the next segment.
void AddConic(std::vector<FTPoint>& contour, const FTPoint& a, const FTPoint& c, const FTPoint& b) {
  for (int i = 0; i < kCurveSteps; ++i) {
    const double t = i / static_cast<double>(kCurveSteps);
    const double u = 1.0 - t;
    AddPoint(contour, {u * u * a.x + 2 * u * t * c.x + t * t * b.x, u * u * a.y + 2 * u * t * c.y + t * t * b.y, 0.0});
  }
}

void AddCubic(std::vector<FTPoint>& contour, const FTPoint& a, const FTPoint& c1, const FTPoint& c2,
              const FTPoint& b) {
  for (int i = 0; i < kCurveSteps; ++i) {
    const double t = i / static_cast<double>(kCurveSteps);
    const double u = 1.0 - t;
    // Bernstein weights, which sum to 1: t = 0.2 gives 0.512, 0.384, 0.096 and 0.008.
    const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    AddPoint(contour, {w0 * a.x + w1 * c1.x + w2 * c2.x + w3 * b.x, w0 * a.y + w1 * c1.y + w2 * c2.y + w3 * b.y,
                       0.0});
  }
}

FTVectoriser* Self(void* data) { return static_cast<FTVectoriser*>(data); }

void GLAPIENTRY OnBegin(GLenum type, void* data) { Self(data)->Begin(static_cast<int32_t>(type)); }
void GLAPIENTRY OnVertex(void* vertex, void* data) { Self(data)->Vertex(static_cast<const FTPoint*>(vertex)); }
// The neighbouring vertices and their weights are ignored because a point carries nothing but its
// position to interpolate.
void GLAPIENTRY OnCombine(const GLdouble coords[3], void*[4], const GLfloat[4], void** out, void* data) {
  *out = Self(data)->Combine(coords);
}
void GLAPIENTRY OnError(GLenum, void* data) { Self(data)->Error(); }
// Nothing to close: the next Begin starts a new primitive.
void GLAPIENTRY OnEnd(void*) {}

}  // namespace

FTVectoriser::FTVectoriser(const FT_Outline& outline) {
  m_evenOdd = (outline.flags & FT_OUTLINE_EVEN_ODD_FILL) != 0;
  int32_t first = 0;
  for (int32_t c = 0; c < outline.n_contours && m_valid; ++c) {
    const int32_t last = outline.contours[c];
    // contours[c] is the index of the contour's last point, so ends 3 and 7 mean points 0 to 3 and
    // 4 to 7. Checking it here keeps AddContour inside the point and tag arrays.
    if (last < first || last >= outline.n_points) {
      m_valid = false;
      break;
    }
    m_valid = AddContour(outline, first, last);
    first = last + 1;
  }
  // Contours accepted before the bad one are dropped too, so no partial glyph is tessellated.
  if (!m_valid) m_contours.clear();
}

// Makes one pass in which an on-curve point adds itself, a conic control point adds its whole arc,
// and the first of a cubic pair adds the arc for both while the second adds nothing.
bool FTVectoriser::AddContour(const FT_Outline& outline, int32_t first, int32_t last) {
  const int32_t n = last - first + 1;
  // Every neighbour is taken modulo the contour, so no walk leaves it.
  const auto at = [&](int32_t i) { return first + ((i % n) + n) % n; };
  const auto point = [&](int32_t i) {
    const FT_Vector& v = outline.points[at(i)];
    return FTPoint{static_cast<double>(v.x), static_cast<double>(v.y), 0.0};
  };
  const auto tag = [&](int32_t i) { return TagOf(outline.tags[at(i)]); };

  bool hasOn = false;
  for (int32_t i = 0; i < n; ++i) hasOn = hasOn || tag(i) == Tag::On;
  if (!hasOn) return false;

  std::vector<FTPoint> contour;
  for (int32_t i = 0; i < n; ++i) {
    const Tag cur = tag(i);
    if (cur == Tag::On) {
      AddPoint(contour, point(i));
      continue;
    }
    const Tag prev = tag(i - 1);
    const Tag next = tag(i + 1);
    if (cur == Tag::Conic) {
      if (prev == Tag::Cubic || next == Tag::Cubic) return false;
      // At i = 0 the previous point is the contour's last one. The arc then starts the loop with
      // that point, and its second appearance at the end is popped below.
      const FTPoint a = prev == Tag::Conic ? Mid(point(i - 1), point(i)) : point(i - 1);
      const FTPoint b = next == Tag::Conic ? Mid(point(i), point(i + 1)) : point(i + 1);
      AddConic(contour, a, point(i), b);
      continue;
    }
    // A cubic control point is either the first of a pair between two on-curve points or the second.
    if (prev == Tag::On && next == Tag::Cubic && tag(i + 2) == Tag::On && n >= 4) {
      // The condition n >= 4 matters because indices wrap: with three points, i - 1 and i + 2
      // would be the same point.
      AddCubic(contour, point(i - 1), point(i), point(i + 1), point(i + 2));
    } else if (!(prev == Tag::Cubic && next == Tag::On && tag(i - 2) == Tag::On && n >= 4)) {
      return false;
    }
  }
  // The contour closes on its first point; a repeat of it at the end adds nothing.
  if (contour.size() > 1 && contour.back() == contour.front()) contour.pop_back();
  m_contours.push_back(std::move(contour));
  return true;
}

size_t FTVectoriser::PointCount() const {
  size_t count = 0;
  for (const auto& contour : m_contours) count += contour.size();
  return count;
}

void FTVectoriser::Begin(int32_t type) { m_mesh.push_back({type, {}}); }

void FTVectoriser::Vertex(const FTPoint* point) {
  if (!m_mesh.empty() && point != nullptr) m_mesh.back().points.push_back(*point);
}

// GLU keeps the returned address and later passes it to Vertex. Growing a deque at its end leaves
// existing elements in place, so earlier addresses stay usable.
FTPoint* FTVectoriser::Combine(const double coords[3]) {
  m_extraPoints.push_back({coords[0], coords[1], coords[2]});
  return &m_extraPoints.back();
}

bool FTVectoriser::MakeMesh() {
  // Cleared before the first return, so a failed call never leaves the mesh of an earlier one.
  m_mesh.clear();
  m_extraPoints.clear();
  m_error = false;
  if (!m_valid) return false;
  GLUtesselator* tess = gluNewTess();
  if (tess == nullptr) return false;
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(OnBegin));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(OnVertex));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(OnCombine));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(OnEnd));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(OnError));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, m_evenOdd ? GLU_TESS_WINDING_ODD : GLU_TESS_WINDING_NONZERO);
  gluTessProperty(tess, GLU_TESS_TOLERANCE, 0);
  // Every contour point has z 0, so the plane is known and GLU need not work out a normal.
  gluTessNormal(tess, 0.0, 0.0, 1.0);
  gluTessBeginPolygon(tess, this);
  for (auto& contour : m_contours) {
    gluTessBeginContour(tess);
    // GLU reads three doubles from &p.x, so x, y and z must stay adjacent and in this order. It
    // also holds &p until the polygon ends, so m_contours must not change before then.
    for (FTPoint& p : contour) gluTessVertex(tess, &p.x, &p);
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  // Primitives may already have arrived before the error was reported.
  if (m_error) m_mesh.clear();
  return !m_error;
}
