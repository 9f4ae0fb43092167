// JEX_GraphicsOGL, geometry: buffer objects per mesh (checked against the vertex count), drawing with
// alpha-scaled vertex colours, outline loops of flat meshes, and the particle calls.
#include <vector>

#include "platform/clock.h"
#include "platform/gl/gl_device.h"
#include "render/gl/gl_log.h"
#include "render/api/render_window.h"
#include "render/gl/graphics_ogl.h"
#include "scene/geometry.h"

namespace {

// The normal of a mesh without normals.
constexpr GLfloat kDefaultNormal[3] = {0.0f, 0.0f, 1.0f};
// The alpha the stored vertex colours stand for: drawing at it needs no scaled copy.
constexpr float kReferenceAlpha = 1.0f;
// Tries after the first to get a name that is a buffer.
constexpr int kBufferRetries = 10;

enum BufferSlot { kPositions, kNormals, kTexCoords, kColours, kBufferSlots };

// What the back-end keeps with a mesh, in its first device-buffer slot: the buffer names and the private copies
// of the colours that alpha scaling writes (the stored colours are never overwritten).
class GLMeshBuffers final : public JEX_IDeviceBuffer {
 public:
  ~GLMeshBuffers() override { Free(); }

  // Buffers belong to the share group: they are freed in any of its contexts, also after their window's is gone.
  void Free() {
    if (glDeleteBuffers == nullptr) return;
    platform::gl::RunInShareGroup([this] {
      for (GLuint& name : names) {
        if (name != 0) glDeleteBuffers(1, &name);
        name = 0;
      }
    });
  }

  GLuint names[kBufferSlots] = {};
  std::vector<uint32_t> colourCopy;
  std::vector<uint32_t> outlineColourCopy;
  // Whether the colour buffer holds a scaled copy rather than the stored colours.
  bool colourBufferScaled = false;
  bool refusalLogged = false;
};

GLMeshBuffers* BuffersOf(const JEX_GeometryFGL& geometry) {
  return dynamic_cast<GLMeshBuffers*>(geometry.GetDeviceBuffer(0));
}

GLMeshBuffers& EnsureBuffers(JEX_GeometryFGL& geometry) {
  if (GLMeshBuffers* buffers = BuffersOf(geometry)) return *buffers;
  auto made = std::make_unique<GLMeshBuffers>();
  GLMeshBuffers& buffers = *made;
  geometry.SetDeviceBuffer(0, std::move(made));
  return buffers;
}

// Whether every array that is present covers the vertices and every index names one of them.
bool MeshIsConsistent(const JEX_GeometryFGL& geometry) {
  const uint32_t vertices = geometry.GetPositions().Count();
  if (geometry.GetPositions().Components() != 3) return false;
  for (uint32_t count : {geometry.GetNormals().Count(), geometry.GetTexCoords().Count(), geometry.GetColors().Count()}) {
    if (count != 0 && count < vertices) return false;
  }
  const JEX_MeshArray<uint16_t>& indices = geometry.GetIndexData();
  for (uint32_t i = 0; i < indices.Count(); ++i) {
    if (indices.Data()[i] >= vertices) return false;
  }
  return true;
}

// Whether the outline loops fit their arrays; loops that do not are not drawn.
bool OutlineIsConsistent(const JEX_GeometryFGL& geometry) {
  const uint32_t vertices = geometry.GetRawPositions().Count();
  uint64_t total = 0;
  const JEX_MeshArray<uint32_t>& loops = geometry.GetWordArray();
  for (uint32_t i = 0; i < loops.Count(); ++i) total += loops.Data()[i];
  if (total > vertices) return false;
  for (uint32_t count :
       {geometry.GetRawNormals().Count(), geometry.GetRawTexCoords().Count(), geometry.GetRawColors().Count()}) {
    if (count != 0 && count < vertices) return false;
  }
  return true;
}

// A buffer name that GL confirms is a buffer, bound to GL_ARRAY_BUFFER; 0 when none could be had.
GLuint MakeBuffer() {
  for (int attempt = 0; attempt <= kBufferRetries; ++attempt) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    if (attempt > 0) platform::SleepMs(1);
    if (name != 0 && glIsBuffer(name)) return name;
    if (name != 0) glDeleteBuffers(1, &name);
  }
  return 0;
}

// Each colour's alpha byte (the highest) multiplied by alpha, truncated; red, green and blue kept.
void ScaleAlpha(const uint32_t* colours, uint32_t count, float alpha, std::vector<uint32_t>& out) {
  out.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = static_cast<uint32_t>(static_cast<float>(colours[i] >> 24) * alpha) & 0xFFu;
    out[i] = (colours[i] & 0x00FFFFFFu) | (a << 24);
  }
}

bool ScalesColours(float alpha) { return alpha != 0.0f && alpha != kReferenceAlpha; }

}  // namespace

int32_t JEX_GraphicsOGL::CreateGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) {
  if (!geometry || glGenBuffers == nullptr) return 0;
  if (geometry->IsUploaded()) return 0;
  GLMeshBuffers& buffers = EnsureBuffers(*geometry);
  if (!MeshIsConsistent(*geometry)) {
    if (!buffers.refusalLogged) {
      LogRender(607, "mesh of %u vertices with short arrays or indices past them", geometry->GetPositions().Count());
      buffers.refusalLogged = true;
    }
    return 0;
  }
  struct Source {
    const void* data;
    size_t bytes;
  };
  const Source sources[kBufferSlots] = {
      {geometry->GetPositions().Data(), geometry->GetPositions().ValueCount() * sizeof(float)},
      {geometry->GetNormals().Data(), geometry->GetNormals().ValueCount() * sizeof(float)},
      {geometry->GetTexCoords().Data(), geometry->GetTexCoords().ValueCount() * sizeof(float)},
      {geometry->GetColors().Data(), geometry->GetColors().ValueCount() * sizeof(uint32_t)},
  };
  for (int slot = 0; slot < kBufferSlots; ++slot) {
    GLuint& name = buffers.names[slot];
    if (name != 0) glDeleteBuffers(1, &name);
    name = 0;
    if (sources[slot].data == nullptr || sources[slot].bytes == 0) continue;
    name = MakeBuffer();
    if (name == 0) {
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      return 0;
    }
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sources[slot].bytes), sources[slot].data, GL_STATIC_DRAW);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  buffers.colourBufferScaled = false;
  geometry->SetUploaded(true);
  return 1;
}

int32_t JEX_GraphicsOGL::ReleaseGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) {
  if (!geometry) return 0;
  if (GLMeshBuffers* buffers = BuffersOf(*geometry)) buffers->Free();
  geometry->SetUploaded(false);
  return 1;
}

int32_t JEX_GraphicsOGL::DrawGeometry(std::shared_ptr<JEX_GeometryFGL> geometry, float alpha,
                                      std::shared_ptr<JEX_Container>, int32_t outlineBlend) {
  if (!geometry || !geometry->IsUploaded()) return 1;
  GLMeshBuffers* buffers = BuffersOf(*geometry);
  if (buffers == nullptr) return 1;

  // Points each array at its buffer, or switches its client array off when the mesh has none. The array buffer
  // binding is left to the last array and undone once, after all of them.
  auto point = [&](int slot, int32_t bit, auto&& pointer) {
    if (buffers->names[slot] == 0) {
      m_cache->Enable(bit, false);
      return false;
    }
    m_cache->Enable(bit, true);
    glBindBuffer(GL_ARRAY_BUFFER, buffers->names[slot]);
    pointer();
    return true;
  };
  point(kPositions, kGlBitVertexArray, [] { glVertexPointer(3, GL_FLOAT, 0, nullptr); });
  if (!point(kNormals, kGlBitNormalArray, [] { glNormalPointer(GL_FLOAT, 0, nullptr); })) glNormal3fv(kDefaultNormal);
  const GLsizei texStride = static_cast<GLsizei>(geometry->GetTexCoords().Components() * sizeof(float));
  point(kTexCoords, kGlBitTexCoordArray, [&] { glTexCoordPointer(2, GL_FLOAT, texStride, nullptr); });
  const bool coloured = buffers->names[kColours] != 0;
  if (coloured) {
    m_cache->Enable(kGlBitColorMaterial, true);
    const JEX_MeshArray<uint32_t>& colours = geometry->GetColors();
    const bool scale = ScalesColours(alpha);
    // The buffer is reloaded from the stored colours every time the alpha needs scaling, and once more when it
    // stops needing it, so a scaled frame never lingers.
    if (scale || buffers->colourBufferScaled) {
      const uint32_t* source = colours.Data();
      if (scale) {
        ScaleAlpha(colours.Data(), colours.Count(), alpha, buffers->colourCopy);
        source = buffers->colourCopy.data();
      }
      glBindBuffer(GL_ARRAY_BUFFER, buffers->names[kColours]);
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(colours.Count() * sizeof(uint32_t)), source,
                   GL_STATIC_DRAW);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      buffers->colourBufferScaled = scale;
    }
  }
  point(kColours, kGlBitColorArray, [] { glColorPointer(4, GL_UNSIGNED_BYTE, 0, nullptr); });
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  const JEX_MeshArray<uint16_t>& indices = geometry->GetIndexData();
  const int32_t mode = geometry->GetPrimitiveMode();
  if (indices.Count() > 0 && mode >= static_cast<int32_t>(GL_POINTS) && mode <= static_cast<int32_t>(GL_POLYGON)) {
    const auto drawRun = [&](uint32_t first, uint32_t count) {
      glDrawElements(static_cast<GLenum>(mode), static_cast<GLsizei>(count), GL_UNSIGNED_SHORT, indices.Data() + first);
    };
    JEX_RenderWindow* window = m_currentWindow;
    if (mode == static_cast<int32_t>(GL_TRIANGLES) && window != nullptr && window->HasDrawDeadline()) {
      const JEX_MeshArray<float>& positions = geometry->GetPositions();
      m_boundedDraw.DrawTriangles(positions.Data(), positions.Count(), indices.Data(), indices.Count(), drawRun,
                                  [window] { return window->PastDrawDeadline(); });
    } else {
      drawRun(0, indices.Count());
    }
  }
  if (coloured) {
    m_cache->Enable(kGlBitColorMaterial, false);
    m_cache->Enable(kGlBitColorArray, false);
  }
  if (geometry->Is2D() && geometry->GetWordArray().Count() > 0 && DrawsOutlines()) {
    DrawOutlines(*geometry, alpha, outlineBlend);
  }
  return 1;
}

// With multisampling the outlines are left out: their anti-aliased lines are what multisampling gives anyway.
void JEX_GraphicsOGL::DrawOutlines(JEX_GeometryFGL& geometry, float alpha, int32_t outlineBlend) {
  if (!OutlineIsConsistent(geometry)) return;
  GLMeshBuffers& buffers = EnsureBuffers(geometry);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  const JEX_MeshArray<float>& positions = geometry.GetRawPositions();
  m_cache->Enable(kGlBitVertexArray, true);
  glVertexPointer(static_cast<GLint>(positions.Components()), GL_FLOAT, 0, positions.Data());
  if (geometry.GetRawNormals().Count() > 0) {
    m_cache->Enable(kGlBitNormalArray, true);
    glNormalPointer(GL_FLOAT, 0, geometry.GetRawNormals().Data());
  } else {
    m_cache->Enable(kGlBitNormalArray, false);
    glNormal3fv(kDefaultNormal);
  }
  if (geometry.GetRawTexCoords().Count() > 0) {
    m_cache->Enable(kGlBitTexCoordArray, true);
    glTexCoordPointer(2, GL_FLOAT, 0, geometry.GetRawTexCoords().Data());
  } else {
    m_cache->Enable(kGlBitTexCoordArray, false);
  }
  const JEX_MeshArray<uint32_t>& colours = geometry.GetRawColors();
  if (colours.Count() > 0) {
    const uint32_t* source = colours.Data();
    if (ScalesColours(alpha)) {
      ScaleAlpha(colours.Data(), colours.Count(), alpha, buffers.outlineColourCopy);
      source = buffers.outlineColourCopy.data();
    }
    m_cache->Enable(kGlBitColorMaterial, true);
    m_cache->Enable(kGlBitColorArray, true);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, source);
  } else {
    m_cache->Enable(kGlBitColorArray, false);
  }
  glEnable(GL_LINE_SMOOTH);
  if (outlineBlend == 1) glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (glBlendEquation != nullptr) glBlendEquation(GL_FUNC_ADD);
  GLint first = 0;
  const JEX_MeshArray<uint32_t>& loops = geometry.GetWordArray();
  for (uint32_t i = 0; i < loops.Count(); ++i) {
    glDrawArrays(GL_LINE_LOOP, first, static_cast<GLsizei>(loops.Data()[i]));
    first += static_cast<GLint>(loops.Data()[i]);
  }
  glDisable(GL_LINE_SMOOTH);
  if (outlineBlend == 1) glDisable(GL_BLEND);
  if (colours.Count() > 0) {
    m_cache->Enable(kGlBitColorMaterial, false);
    m_cache->Enable(kGlBitColorArray, false);
  }
}
