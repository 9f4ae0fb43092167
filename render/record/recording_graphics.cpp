// JEX_RecordingGraphics: every back-end operation written down as one line of text.
#include "render/record/recording_graphics.h"

#include <cstdio>

#include "core/math_matrix.h"

namespace {

// Floats as "%g"; whole numbers (every integer argument, up to 64 bits) exactly.
std::string Num(double value) {
  // Six significant digits at most: 0.1f prints as 0.1 although its double value is slightly
  // larger, and 1234567.0 prints as 1.23457e+06. Floats that differ only beyond that give the same
  // text. A float argument reaches this overload by promotion.
  char text[40];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}
// Separate integer overloads keep every digit, where going through double and "%g" would turn
// 1234567 into 1.23457e+06.
std::string Num(int32_t value) { return std::to_string(value); }
std::string Num(uint32_t value) { return std::to_string(value); }
std::string Num(uint64_t value) { return std::to_string(value); }

// Goes through the public ObjectName, so a caller can build the same name for an object and
// compare it with a recorded line.
std::string Obj(const void* object) { return JEX_RecordingGraphics::ObjectName(object); }

// Floats in brackets, one space between them.
std::string Floats(const float* values, int count) {
  // The values 1, 0.5 and 0 become [1 0.5 0]. The spaces inside are the same as those between
  // arguments, so the brackets are what shows where an array argument ends. The pointer must lead
  // to at least count floats.
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i != 0) text += ' ';
    text += Num(static_cast<double>(values[i]));
  }
  return text + "]";
}

// A matrix as its 16 floats in storage order, or "null".
std::string Mat(const JEX_Matrix4* matrix) { return matrix == nullptr ? "null" : Floats(matrix->m, 16); }

std::string Quad(const std::array<float, 4>& v) { return Floats(v.data(), 4); }

}  // namespace

JEX_RecordingGraphics::JEX_RecordingGraphics() {
  // Record answers 1 for an operation without an entry here; these two answer 0 unless their entry
  // is changed.
  m_answers["IsDirect3D"] = 0;
  m_answers["TakeSnapshot"] = 0;
}

// The name is the address in hexadecimal, so it differs between runs: compare with ObjectName of
// the object, not with fixed text. An address can be reused once its object is freed, so equal
// names far apart in the log may mean different objects.
std::string JEX_RecordingGraphics::ObjectName(const void* object) {
  if (object == nullptr) return "null";
  char text[32];
  std::snprintf(text, sizeof(text), "@%zx", reinterpret_cast<size_t>(object));
  return text;
}

// Returns copies of the matching lines in call order. Whole leading arguments may be part of the
// search text: "SetBlend 1" finds just the calls that passed 1.
std::vector<std::string> JEX_RecordingGraphics::CallsOf(const std::string& operation) const {
  std::vector<std::string> lines;
  for (const std::string& line : m_calls) {
    // A prefix match alone would let SetLight also find SetLighting and SetLightModelTwoSide, so
    // the name must be followed by a space or the end of the line. The index is in range because
    // it is read only after the prefix matched and the sizes differed.
    if (line.compare(0, operation.size(), operation) == 0 &&
        (line.size() == operation.size() || line[operation.size()] == ' ')) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The operation text both opens the line and is the key into m_answers, so it has to be spelled as
// CallsOf and the answers expect it. For example, SetBlendFunc with 5 and 6 gives "SetBlendFunc 5
// 6".
int32_t JEX_RecordingGraphics::Record(const char* operation, std::initializer_list<std::string> arguments) {
  std::string line = operation;
  for (const std::string& argument : arguments) line += " " + argument;
  // Logged before the answer is looked up, so an operation that answers 0 still leaves its line.
  m_calls.push_back(std::move(line));
  // Uses find because operator[] would insert a 0 for an unknown operation, and its answer would
  // change from the default 1 to 0.
  auto found = m_answers.find(operation);
  return found == m_answers.end() ? 1 : found->second;
}

// Operations without arguments leave a line that is just the name, with no trailing space; CallsOf
// accepts these through its size comparison.
int32_t JEX_RecordingGraphics::Initialize() { return Record("Initialize", {}); }
int32_t JEX_RecordingGraphics::Shutdown() { return Record("Shutdown", {}); }
int32_t JEX_RecordingGraphics::ResetWindowState() { return Record("ResetWindowState", {}); }
int32_t JEX_RecordingGraphics::ResetStateCache() { return Record("ResetStateCache", {}); }
int32_t JEX_RecordingGraphics::BeginScene() { return Record("BeginScene", {}); }
int32_t JEX_RecordingGraphics::EndScene() { return Record("EndScene", {}); }
int32_t JEX_RecordingGraphics::Present(JEX_DeviceContext deviceContext) {
  return Record("Present", {Obj(deviceContext)});
}
int32_t JEX_RecordingGraphics::InitRenderWindow(JEX_RenderWindow* window) {
  return Record("InitRenderWindow", {Obj(window)});
}
int32_t JEX_RecordingGraphics::ReleaseRenderWindow(JEX_RenderWindow* window) {
  return Record("ReleaseRenderWindow", {Obj(window)});
}
// Both windows are always written, in this order, so equal names on the line show that one window
// was passed as both.
int32_t JEX_RecordingGraphics::BeginRenderWindow(JEX_RenderWindow* firstWindow, JEX_RenderWindow* window) {
  return Record("BeginRenderWindow", {Obj(firstWindow), Obj(window)});
}
// Only the address is taken from the geometry; no buffer is made and the object is not changed.
// The log holds text, not the shared_ptr, so recording does not prolong the life of any argument.
int32_t JEX_RecordingGraphics::CreateGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) {
  return Record("CreateGeometryBuffers", {Obj(geometry.get())});
}
int32_t JEX_RecordingGraphics::CreateTexture(std::shared_ptr<JEX_Image> image) {
  return Record("CreateTexture", {Obj(image.get())});
}
int32_t JEX_RecordingGraphics::CreateDynamicTexture(std::shared_ptr<JEX_Image> image, int32_t mipmap, int32_t kind,
                                                    int32_t pixelFormat) {
  return Record("CreateDynamicTexture", {Obj(image.get()), Num(mipmap), Num(kind), Num(pixelFormat)});
}
int32_t JEX_RecordingGraphics::UpdateTexture(std::shared_ptr<JEX_Image> image, int32_t mipmap, const uint8_t* pixels,
                                             int32_t x, int32_t y, int32_t width, int32_t height, size_t pixelBytes) {
  // The pixels are named by address and never read, so the line shows which buffer was passed but
  // not what it held. The size_t is cast to match one Num overload exactly, since on some
  // platforms size_t and uint64_t are distinct types and the call would be ambiguous.
  return Record("UpdateTexture", {Obj(image.get()), Num(mipmap), Obj(pixels), Num(x), Num(y), Num(width),
                                  Num(height), Num(static_cast<uint64_t>(pixelBytes))});
}
int32_t JEX_RecordingGraphics::ReleaseGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) {
  return Record("ReleaseGeometryBuffers", {Obj(geometry.get())});
}
int32_t JEX_RecordingGraphics::DeleteTexture(std::shared_ptr<JEX_Image> image) {
  return Record("DeleteTexture", {Obj(image.get())});
}
int32_t JEX_RecordingGraphics::DrawGeometry(std::shared_ptr<JEX_GeometryFGL> geometry, float alpha,
                                            std::shared_ptr<JEX_Container> container, int32_t outlineBlend) {
  // A null container is written as "null" rather than left out, so each argument keeps its place
  // on the line.
  return Record("DrawGeometry", {Obj(geometry.get()), Num(alpha), Obj(container.get()), Num(outlineBlend)});
}
int32_t JEX_RecordingGraphics::BindNodeTexture(std::shared_ptr<JEX_Image> image) {
  return Record("BindNodeTexture", {Obj(image.get())});
}
int32_t JEX_RecordingGraphics::SetTextureStage(std::shared_ptr<JEX_TextureF> texture) {
  return Record("SetTextureStage", {Obj(texture.get())});
}
int32_t JEX_RecordingGraphics::DrawDebugText(int32_t width, int32_t height) {
  return Record("DrawDebugText", {Num(width), Num(height)});
}
int32_t JEX_RecordingGraphics::DrawImage2D(const std::shared_ptr<JEX_Image>& image, float scaleX, float scaleY,
                                           int32_t blend) {
  return Record("DrawImage2D", {Obj(image.get()), Num(scaleX), Num(scaleY), Num(blend)});
}
int32_t JEX_RecordingGraphics::DrawDVEContainer(std::shared_ptr<JEX_DVEContainer> container, JEX_Viewport* viewport) {
  return Record("DrawDVEContainer", {Obj(container.get()), Obj(viewport)});
}
int32_t JEX_RecordingGraphics::DrawParticleQuads(std::shared_ptr<JEX_Particle> particle, int32_t useColour,
                                                 float alpha) {
  return Record("DrawParticleQuads", {Obj(particle.get()), Num(useColour), Num(alpha)});
}
int32_t JEX_RecordingGraphics::DrawParticles(std::shared_ptr<JEX_Particle> particle) {
  return Record("DrawParticles", {Obj(particle.get())});
}
// The colour appears by address, not by components: two equal lines can stand for different
// colours if the object changed in between. SetUnlitColor writes the values themselves.
int32_t JEX_RecordingGraphics::SetColor(std::shared_ptr<JEX_ColorF> colour, float alpha) {
  return Record("SetColor", {Obj(colour.get()), Num(alpha)});
}
int32_t JEX_RecordingGraphics::SetMaterial(std::shared_ptr<JEX_MaterialF> material, float alpha) {
  return Record("SetMaterial", {Obj(material.get()), Num(alpha)});
}
int32_t JEX_RecordingGraphics::SetGeometryState(std::shared_ptr<JEX_Expert> expert) {
  return Record("SetGeometryState", {Obj(expert.get())});
}
int32_t JEX_RecordingGraphics::BeginCamera(JEX_RenderWindow* window, JEX_Viewport* viewport,
                                           std::shared_ptr<JEX_ColorF> colour) {
  return Record("BeginCamera", {Obj(window), Obj(viewport), Obj(colour.get())});
}
// Matrices are written by value, so a later change to the caller's matrix does not affect the
// line. An identity matrix with push 1 gives "LoadProjectionMatrix [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0
// 1] 1".
int32_t JEX_RecordingGraphics::LoadProjectionMatrix(const JEX_Matrix4* matrix, int32_t push) {
  return Record("LoadProjectionMatrix", {Mat(matrix), Num(push)});
}
int32_t JEX_RecordingGraphics::LoadModelViewMatrix(const JEX_Matrix4* matrix, int32_t push) {
  return Record("LoadModelViewMatrix", {Mat(matrix), Num(push)});
}
int32_t JEX_RecordingGraphics::LoadTextureMatrix(const JEX_Matrix4* matrix, int32_t push) {
  return Record("LoadTextureMatrix", {Mat(matrix), Num(push)});
}
int32_t JEX_RecordingGraphics::LoadViewMatrix(const JEX_Matrix4* matrix, int32_t push) {
  return Record("LoadViewMatrix", {Mat(matrix), Num(push)});
}
int32_t JEX_RecordingGraphics::LoadWorldMatrix(const JEX_Matrix4* matrix) {
  return Record("LoadWorldMatrix", {Mat(matrix)});
}
int32_t JEX_RecordingGraphics::LoadCamera(std::shared_ptr<JEX_Camera> camera) {
  return Record("LoadCamera", {Obj(camera.get())});
}
// No matrix stack is kept here: a pop without an earlier push is logged and answered like any
// other. Whether pushes and pops balance has to be worked out from the lines.
int32_t JEX_RecordingGraphics::PopProjectionMatrix() { return Record("PopProjectionMatrix", {}); }
int32_t JEX_RecordingGraphics::PopModelViewMatrix() { return Record("PopModelViewMatrix", {}); }
int32_t JEX_RecordingGraphics::PopTextureMatrix() { return Record("PopTextureMatrix", {}); }
int32_t JEX_RecordingGraphics::PopViewMatrix() { return Record("PopViewMatrix", {}); }
// Stands as one line and is not expanded into EnableLight lines, so a search for EnableLight does
// not show lights switched off this way.
int32_t JEX_RecordingGraphics::DisableAllLights() { return Record("DisableAllLights", {}); }
int32_t JEX_RecordingGraphics::EnableLight(int32_t index, int32_t on) {
  return Record("EnableLight", {Num(index), Num(on)});
}
// The flag is written as the number passed, not reduced to 0 or 1, so a 2 appears as 2.
int32_t JEX_RecordingGraphics::SetLighting(int32_t on) { return Record("SetLighting", {Num(on)}); }
int32_t JEX_RecordingGraphics::SetTexturing(int32_t on) { return Record("SetTexturing", {Num(on)}); }
// Has its own name in the log; a search for SetUnlitColor does not find it.
int32_t JEX_RecordingGraphics::SetUnlitWhite() { return Record("SetUnlitWhite", {}); }
int32_t JEX_RecordingGraphics::EnableClipPlane(int32_t index, int32_t on) {
  return Record("EnableClipPlane", {Num(index), Num(on)});
}
int32_t JEX_RecordingGraphics::SetClipPlane(int32_t index, float a, float b, float c, float d) {
  return Record("SetClipPlane", {Num(index), Num(a), Num(b), Num(c), Num(d)});
}
// Repeated calls are not merged: setting the same value twice gives two lines, which makes
// redundant state changes visible.
int32_t JEX_RecordingGraphics::SetBlend(int32_t on) { return Record("SetBlend", {Num(on)}); }
int32_t JEX_RecordingGraphics::SetBlendFunc(int32_t sourceCode, int32_t destinationCode) {
  return Record("SetBlendFunc", {Num(sourceCode), Num(destinationCode)});
}
int32_t JEX_RecordingGraphics::SetCullFace(int32_t on) { return Record("SetCullFace", {Num(on)}); }
int32_t JEX_RecordingGraphics::SetDepthMask(int32_t on) { return Record("SetDepthMask", {Num(on)}); }
int32_t JEX_RecordingGraphics::SetAlphaTest(int32_t on) { return Record("SetAlphaTest", {Num(on)}); }
int32_t JEX_RecordingGraphics::SetScissorTest(int32_t on) { return Record("SetScissorTest", {Num(on)}); }
int32_t JEX_RecordingGraphics::SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
  return Record("SetScissor", {Num(x), Num(y), Num(width), Num(height)});
}
int32_t JEX_RecordingGraphics::SetLightModelTwoSide(float value) {
  return Record("SetLightModelTwoSide", {Num(value)});
}
int32_t JEX_RecordingGraphics::SetFrontFace(int32_t code) { return Record("SetFrontFace", {Num(code)}); }
int32_t JEX_RecordingGraphics::SetShadeModel(int32_t code) { return Record("SetShadeModel", {Num(code)}); }
int32_t JEX_RecordingGraphics::ResetDefaultState() { return Record("ResetDefaultState", {}); }
int32_t JEX_RecordingGraphics::SetUnlitColor(float red, float green, float blue, float alpha) {
  return Record("SetUnlitColor", {Num(red), Num(green), Num(blue), Num(alpha)});
}
int32_t JEX_RecordingGraphics::BeginMaskWrite() { return Record("BeginMaskWrite", {}); }
int32_t JEX_RecordingGraphics::EndMaskWrite() { return Record("EndMaskWrite", {}); }
// Masks are printed as unsigned decimal, so a mask with all 32 bits set reads 4294967295, not -1.
int32_t JEX_RecordingGraphics::SetStencilMask(uint32_t mask) { return Record("SetStencilMask", {Num(mask)}); }
int32_t JEX_RecordingGraphics::SetStencilFunc(int32_t code, int32_t reference, uint32_t mask) {
  return Record("SetStencilFunc", {Num(code), Num(reference), Num(mask)});
}
// The one operation here that hands data back. The caller's array needs room for every element of
// m_viewport. It is filled whatever answer is set for GetViewport, and a null pointer skips the
// copy but not the line.
int32_t JEX_RecordingGraphics::GetViewport(int32_t* viewport) {
  if (viewport != nullptr) {
    for (size_t i = 0; i < m_viewport.size(); ++i) viewport[i] = m_viewport[i];
  }
  // The values are output rather than arguments, so the line carries only the name.
  return Record("GetViewport", {});
}
int32_t JEX_RecordingGraphics::SetLight(int32_t index, const JEX_LightParams& light) {
  // Every field is written whatever the kind, so the argument places are the same for all lights.
  // Each of the five arrays is a bracketed group of four floats.
  return Record("SetLight", {Num(index), Num(light.kind), Quad(light.position), Quad(light.direction),
                             Quad(light.ambient), Quad(light.diffuse), Quad(light.specular), Num(light.cutOff),
                             Num(light.exponent)});
}
int32_t JEX_RecordingGraphics::BindTexture(JEX_TextureHandle texture) {
  // A handle is a number, so it appears in decimal without the @ of an object name. Widening it to
  // 64 bits selects one Num overload whatever the width of the handle type.
  return Record("BindTexture", {Num(static_cast<uint64_t>(texture))});
}
int32_t JEX_RecordingGraphics::SetColorArray(int32_t on) { return Record("SetColorArray", {Num(on)}); }
int32_t JEX_RecordingGraphics::SetTexCoordArray(int32_t on) { return Record("SetTexCoordArray", {Num(on)}); }
int32_t JEX_RecordingGraphics::SetVertexArray(int32_t on) { return Record("SetVertexArray", {Num(on)}); }
int32_t JEX_RecordingGraphics::SetNormalArray(int32_t on) { return Record("SetNormalArray", {Num(on)}); }
int32_t JEX_RecordingGraphics::DrawStatsOverlay(int32_t width, int32_t height, float timing1, float timing2,
                                                float timing3) {
  return Record("DrawStatsOverlay", {Num(width), Num(height), Num(timing1), Num(timing2), Num(timing3)});
}
int32_t JEX_RecordingGraphics::DrawCameraOverlay(JEX_Viewport* viewport) {
  return Record("DrawCameraOverlay", {Obj(viewport)});
}
int32_t JEX_RecordingGraphics::CreateBitmapFont() { return Record("CreateBitmapFont", {}); }
int32_t JEX_RecordingGraphics::SetVSync(int32_t on) { return Record("SetVSync", {Num(on)}); }
int32_t JEX_RecordingGraphics::AddDebugText(const std::string& text, float x, float y, uint32_t colour) {
  // The quotes show where the text begins and ends, as it may contain spaces. Nothing inside is
  // escaped, so a quote or line break in the text appears unchanged.
  return Record("AddDebugText", {"\"" + text + "\"", Num(x), Num(y), Num(colour)});
}
// Adds a line like the rest; earlier AddDebugText lines stay in the log.
int32_t JEX_RecordingGraphics::ClearDebugText() { return Record("ClearDebugText", {}); }
// Records the back-end operation and does not empty the log. A colour that is not null must have
// at least three floats; a fourth is not read.
int32_t JEX_RecordingGraphics::Clear(const float* colour) {
  if (colour == nullptr) return Record("Clear", {"null"});
  return Record("Clear", {Num(colour[0]), Num(colour[1]), Num(colour[2])});
}
int32_t JEX_RecordingGraphics::Finish() { return Record("Finish", {}); }
// Answers 0 by default through the entry made in the constructor. The argument has no effect on
// the answer but is still logged.
int32_t JEX_RecordingGraphics::IsDirect3D(int32_t ignored) { return Record("IsDirect3D", {Num(ignored)}); }
int32_t JEX_RecordingGraphics::TakeSnapshot(JEX_RenderWindow* window, JEX_Viewport* viewport,
                                            const std::u16string& path) {
  // Only the length of the path is logged, in UTF-16 units, so u"a.bmp" gives 5 and a character
  // outside the basic plane counts as 2. No file is written, and the default answer is 0.
  return Record("TakeSnapshot", {Obj(window), Obj(viewport), Num(static_cast<uint64_t>(path.size()))});
}
