// Picture tests of the OpenGL back-end: a fixture with one or more render windows on llvmpipe, meshes made in
// the test, and colour checks at chosen pixels of the presented frame (tolerance 2).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/logger.h"
#include "render/api/render_window.h"
#include "render/gl/graphics_ogl.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "tests/gl/test_window.h"

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A flat quad from (x0, y0) to (x1, y1) in normalised device coordinates, counter-clockwise, with texture
// coordinates 0..1, the normal (0, 0, 1) and every vertex in the colour (R, G, B, A bytes) when one is given.
std::shared_ptr<JEX_GeometryFGL> MakeQuad(float x0, float y0, float x1, float y1, uint32_t rgba = 0,
                                          bool withColours = false);
// An image of the code and size holding the bytes given.
std::shared_ptr<JEX_Image> MakeImage(int32_t code, uint16_t width, uint16_t height, std::vector<uint8_t> bytes);
// Bytes of a width x height image of one texel repeated.
std::vector<uint8_t> Repeat(std::vector<uint8_t> texel, size_t count);

class GLPicture : public ::testing::Test {
 protected:
  static constexpr int kSize = 64;

  void SetUp() override;
  void TearDown() override;

  // A render window of the given size on a child window of its own; not yet initialised.
  JEX_RenderWindow& AddWindow(uint16_t width, uint16_t height);
  // BeginRenderWindow with the first window added as the first, then the start state the render engine gives a
  // window it moves to: reset state cache, window state and default state, identity matrices, full viewport.
  int32_t Begin(JEX_RenderWindow& window);
  // Presents the window and keeps its picture for At.
  void Present(JEX_RenderWindow& window);
  void Present() { Present(*m_windows.front()); }
  // The presented colour at (x, y), counted from the top-left.
  Rgb At(int x, int y) const;
  void ExpectAt(int x, int y, Rgb expected, const char* what = "") const;
  // The geometry's buffers made, then drawn with the alpha.
  void Draw(const std::shared_ptr<JEX_GeometryFGL>& geometry, float alpha = 1.0f, int32_t outlineBlend = 0);
  // The main log file's text.
  static std::string LogText();

  JEX_GraphicsOGL m_gl;
  std::unique_ptr<JEX_Logger> m_logger;
  std::vector<std::unique_ptr<TestWindow>> m_childWindows;
  std::vector<std::unique_ptr<JEX_RenderWindow>> m_windows;
  std::vector<uint32_t> m_frame;
  int32_t m_frameWidth = 0;
  int32_t m_frameHeight = 0;
};
