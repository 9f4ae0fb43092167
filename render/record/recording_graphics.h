// JEX_RecordingGraphics: a back-end that draws nothing and writes down every call, for tests of the layers above.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "render/api/graphics.h"

// Each call becomes one line: the operation's name, then its arguments separated by blanks. Numbers are written
// with "%g" and integers exactly; pointers and shared objects as ObjectName() writes them, so a test can build
// the line it expects. Every operation answers 1 unless the test set another answer for it (IsDirect3D and
// TakeSnapshot answer 0, as the OpenGL back-end does).
class JEX_RecordingGraphics final : public JEX_IGraphics {
 public:
  JEX_RecordingGraphics();
  ~JEX_RecordingGraphics() override = default;

  // "null" for a null pointer, else "@" and the address in hexadecimal.
  static std::string ObjectName(const void* object);

  // The list is live: later calls add lines to it and ClearCalls empties it, so a test that
  // compares two moments copies it first.
  const std::vector<std::string>& Calls() const { return m_calls; }
  // The lines of one operation (the name up to the first blank), in call order.
  std::vector<std::string> CallsOf(const std::string& operation) const;
  // Whole names are compared, not prefixes: after "SetBlend 1" and "SetBlendFunc 2 3",
  // CountOf("SetBlend") is 1. An operation that was not called gives 0.
  size_t CountOf(const std::string& operation) const { return CallsOf(operation).size(); }
  // Drops only the lines. Answers from SetAnswer and the viewport from SetViewportAnswer stay in
  // force, so a test can prepare a scene, clear, and then check just the calls that follow.
  void ClearCalls() { m_calls.clear(); }
  // The last answer set for a name wins and survives ClearCalls. The name is not checked, so a
  // misspelt one is stored without effect and the real operation keeps its usual answer.
  void SetAnswer(const std::string& operation, int32_t answer) { m_answers[operation] = answer; }

  int32_t Initialize() override;
  int32_t Shutdown() override;
  int32_t ResetWindowState() override;
  int32_t ResetStateCache() override;
  // No field holds whether a scene is open, so the order of BeginScene, EndScene and Present is
  // not enforced here; a test reads it from the order of the lines.
  int32_t BeginScene() override;
  int32_t EndScene() override;
  int32_t Present(JEX_DeviceContext deviceContext) override;
  int32_t InitRenderWindow(JEX_RenderWindow* window) override;
  int32_t ReleaseRenderWindow(JEX_RenderWindow* window) override;
  int32_t BeginRenderWindow(JEX_RenderWindow* firstWindow, JEX_RenderWindow* window) override;
  int32_t CreateGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) override;
  int32_t CreateTexture(std::shared_ptr<JEX_Image> image) override;
  int32_t CreateDynamicTexture(std::shared_ptr<JEX_Image> image, int32_t mipmap, int32_t kind,
                               int32_t pixelFormat) override;
  // Pointers are written as addresses, so the line does not show the pixels. A test that cares
  // about their content has to look at the buffer itself.
  int32_t UpdateTexture(std::shared_ptr<JEX_Image> image, int32_t mipmap, const uint8_t* pixels, int32_t x,
                        int32_t y, int32_t width, int32_t height, size_t pixelBytes) override;
  int32_t ReleaseGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) override;
  int32_t DeleteTexture(std::shared_ptr<JEX_Image> image) override;
  int32_t DrawGeometry(std::shared_ptr<JEX_GeometryFGL> geometry, float alpha, std::shared_ptr<JEX_Container> container,
                       int32_t outlineBlend) override;
  int32_t BindNodeTexture(std::shared_ptr<JEX_Image> image) override;
  int32_t SetTextureStage(std::shared_ptr<JEX_TextureF> texture) override;
  int32_t DrawDebugText(int32_t width, int32_t height) override;
  int32_t DrawImage2D(const std::shared_ptr<JEX_Image>& image, float scaleX, float scaleY, int32_t blend) override;
  int32_t DrawDVEContainer(std::shared_ptr<JEX_DVEContainer> container, JEX_Viewport* viewport) override;
  int32_t DrawParticleQuads(std::shared_ptr<JEX_Particle> particle, int32_t useColour, float alpha) override;
  int32_t DrawParticles(std::shared_ptr<JEX_Particle> particle) override;
  int32_t SetColor(std::shared_ptr<JEX_ColorF> colour, float alpha) override;
  int32_t SetMaterial(std::shared_ptr<JEX_MaterialF> material, float alpha) override;
  int32_t SetGeometryState(std::shared_ptr<JEX_Expert> expert) override;
  int32_t BeginCamera(JEX_RenderWindow* window, JEX_Viewport* viewport, std::shared_ptr<JEX_ColorF> colour) override;
  // The class has no field for a matrix stack, so a pop without its push goes unnoticed here; a
  // test compares the Load and Pop lines to check the balance.
  int32_t LoadProjectionMatrix(const JEX_Matrix4* matrix, int32_t push) override;
  int32_t LoadModelViewMatrix(const JEX_Matrix4* matrix, int32_t push) override;
  int32_t LoadTextureMatrix(const JEX_Matrix4* matrix, int32_t push) override;
  int32_t LoadViewMatrix(const JEX_Matrix4* matrix, int32_t push) override;
  int32_t LoadWorldMatrix(const JEX_Matrix4* matrix) override;
  int32_t LoadCamera(std::shared_ptr<JEX_Camera> camera) override;
  int32_t PopProjectionMatrix() override;
  int32_t PopModelViewMatrix() override;
  int32_t PopTextureMatrix() override;
  int32_t PopViewMatrix() override;
  int32_t DisableAllLights() override;
  int32_t EnableLight(int32_t index, int32_t on) override;
  int32_t SetLighting(int32_t on) override;
  int32_t SetTexturing(int32_t on) override;
  int32_t SetUnlitWhite() override;
  int32_t EnableClipPlane(int32_t index, int32_t on) override;
  int32_t SetClipPlane(int32_t index, float a, float b, float c, float d) override;
  int32_t SetBlend(int32_t on) override;
  int32_t SetBlendFunc(int32_t sourceCode, int32_t destinationCode) override;
  int32_t SetCullFace(int32_t on) override;
  int32_t SetDepthMask(int32_t on) override;
  int32_t SetAlphaTest(int32_t on) override;
  int32_t SetScissorTest(int32_t on) override;
  int32_t SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int32_t SetLightModelTwoSide(float value) override;
  int32_t SetFrontFace(int32_t code) override;
  int32_t SetShadeModel(int32_t code) override;
  int32_t ResetDefaultState() override;
  // "%g" keeps six significant digits and drops trailing zeros: 1.0, 0.5, 0.0 and 1.0 give
  // "SetUnlitColor 1 0.5 0 1". Values that differ only beyond the sixth digit can make equal
  // lines.
  int32_t SetUnlitColor(float red, float green, float blue, float alpha) override;
  int32_t BeginMaskWrite() override;
  int32_t EndMaskWrite() override;
  // Exact integers matter for masks: through "%g" both 4294967295 and 4294967040 would become
  // 4.29497e+09, and a test could not tell them apart.
  int32_t SetStencilMask(uint32_t mask) override;
  int32_t SetStencilFunc(int32_t code, int32_t reference, uint32_t mask) override;
  int32_t GetViewport(int32_t* viewport) override;
  int32_t SetLight(int32_t index, const JEX_LightParams& light) override;
  int32_t BindTexture(JEX_TextureHandle texture) override;
  int32_t SetColorArray(int32_t on) override;
  int32_t SetTexCoordArray(int32_t on) override;
  int32_t SetVertexArray(int32_t on) override;
  int32_t SetNormalArray(int32_t on) override;
  int32_t DrawStatsOverlay(int32_t width, int32_t height, float timing1, float timing2, float timing3) override;
  int32_t DrawCameraOverlay(JEX_Viewport* viewport) override;
  int32_t CreateBitmapFont() override;
  int32_t SetVSync(int32_t on) override;
  // The text may itself contain blanks, so a test compares the whole line instead of splitting it.
  // CallsOf still finds it, as the name ends at the first blank.
  int32_t AddDebugText(const std::string& text, float x, float y, uint32_t colour) override;
  int32_t ClearDebugText() override;
  int32_t Clear(const float* colour) override;
  int32_t Finish() override;
  // CurrentMatrixConvention reads the configuration, not this answer, so without a configuration
  // cameras build Direct3D matrices although the recorder answers 0.
  int32_t IsDirect3D(int32_t ignored) override;
  int32_t TakeSnapshot(JEX_RenderWindow* window, JEX_Viewport* viewport, const std::u16string& path) override;

  // The viewport GetViewport reports.
  void SetViewportAnswer(int32_t x, int32_t y, int32_t width, int32_t height) { m_viewport = {x, y, width, height}; }

 private:
  // Writes the line and answers what the test set for the operation, else 1.
  int32_t Record(const char* operation, std::initializer_list<std::string> arguments);

  // Only text is kept, so the list prolongs no object's life. A freed object's address can be
  // reused, and equal names in two lines then need not mean the same object.
  std::vector<std::string> m_calls;
  std::map<std::string, int32_t> m_answers;
  // The braces zero all four values, which stand until SetViewportAnswer replaces them.
  std::array<int32_t, 4> m_viewport{};
};
