// Picture tests through either back-end: render windows on llvmpipe, meshes and images made in the test, and the
// colour at chosen pixels of the presented frame.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/logger.h"
#include "render/api/graphics.h"
#include "render/api/render_window.h"
#include "render/d3d/graphics_d3d.h"
#include "tests/gl/gl_picture.h"
#include "tests/gl/test_window.h"

enum class BackEnd { OpenGL, Direct3D };

class Picture {
 public:
  static constexpr int kSize = 64;

  explicit Picture(BackEnd backEnd);
  ~Picture();

  JEX_IGraphics& Graphics() { return *m_graphics; }
  JEX_GraphicsD3D* D3D() { return m_d3d; }
  // A render window of the size; offscreen (no child window, snapshot flag) when asked.
  JEX_RenderWindow& AddWindow(uint16_t width, uint16_t height, bool offscreen = false);
  JEX_RenderWindow& First() { return *m_windows.front(); }
  // BeginRenderWindow, then the start state the render engine gives a window: reset caches and defaults, no
  // culling, identity matrices, the whole window as the camera's viewport.
  int32_t Begin(JEX_RenderWindow& window);
  int32_t Begin() { return Begin(First()); }
  // Presents and keeps the window's picture; the back-end's answer.
  int32_t Present(JEX_RenderWindow& window);
  int32_t Present() { return Present(First()); }
  Rgb At(int x, int y) const;
  void Draw(const std::shared_ptr<JEX_GeometryFGL>& geometry, float alpha = 1.0f);

 private:
  std::unique_ptr<JEX_Logger> m_logger;
  std::unique_ptr<JEX_IGraphics> m_graphics;
  JEX_GraphicsD3D* m_d3d = nullptr;
  std::vector<std::unique_ptr<TestWindow>> m_childWindows;
  std::vector<std::unique_ptr<JEX_RenderWindow>> m_windows;
  std::vector<uint32_t> m_frame;
  int32_t m_frameWidth = 0;
  int32_t m_frameHeight = 0;
};

// Whether two colours lie within the tolerance of each other.
::testing::AssertionResult Near(Rgb got, Rgb expected, int tolerance = 3);
// The main log file's text.
std::string LogFileText();
