// The recording back-end: the lines it writes and the answers tests give it.
#include "render/record/recording_graphics.h"

#include <gtest/gtest.h>

#include "core/math_matrix.h"

// Exercises a back-end that draws nothing and keeps a text line per call, made of the method's
// name and its arguments. Calls go in through the graphics interface or the object itself; the
// lines come out through Calls, CallsOf and CountOf. Return values and the viewport are whatever
// the test set beforehand, or a default.
TEST(RecordingGraphics, WritesOneLinePerCallInOrder) {
  JEX_RecordingGraphics graphics;
  JEX_IGraphics& api = graphics;
  JEX_Matrix4 matrix;
  matrix.SetTranslation(1.5f, -2, 3);
  const float colour[3] = {0.25f, 0.5f, 1};
  int32_t viewport[4] = {};
  // GetViewport copies this answer into the caller's array; the array itself does not appear in
  // the recorded line.
  graphics.SetViewportAnswer(1, 2, 30, 40);

  EXPECT_EQ(api.SetBlendFunc(kRsSrcAlpha, kRsOneMinusSrcAlpha), 1);
  EXPECT_EQ(api.LoadModelViewMatrix(&matrix, 1), 1);
  EXPECT_EQ(api.Clear(colour), 1);
  EXPECT_EQ(api.AddDebugText("fps", 4, 5, 0xFF00FF00u), 1);
  EXPECT_EQ(api.GetViewport(viewport), 1);
  EXPECT_EQ(api.DrawImage2D(nullptr, 1, 0.75f, 0), 1);
  // Unlike the calls above, this one and TakeSnapshot answer 0 when no answer has been set.
  EXPECT_EQ(api.IsDirect3D(7), 0);
  EXPECT_EQ(api.TakeSnapshot(nullptr, nullptr, u"x.png"), 0);

  // Numbers are written in their shortest decimal form, so 0xFF00FF00 becomes 4278255360 and -2.0
  // becomes -2. The matrix shows its translation in elements 12 to 14, and the snapshot's file
  // name appears as its length, 5.
  EXPECT_EQ(graphics.Calls(), (std::vector<std::string>{
                                  "SetBlendFunc 11 12",
                                  "LoadModelViewMatrix [1 0 0 0 0 1 0 0 0 0 1 0 1.5 -2 3 1] 1",
                                  "Clear 0.25 0.5 1",
                                  "AddDebugText \"fps\" 4 5 4278255360",
                                  "GetViewport",
                                  "DrawImage2D null 1 0.75 0",
                                  "IsDirect3D 7",
                                  "TakeSnapshot null null 5",
                              }));
  EXPECT_EQ(viewport[2], 30);
  EXPECT_EQ(viewport[3], 40);
}

TEST(RecordingGraphics, AnswersWhatTheTestSetAndFindsCallsByName) {
  JEX_RecordingGraphics graphics;
  int window = 0;
  // An int stands in for a window. That works because the recorder needs just the address for the
  // name it writes, so the pointer must never be read through.
  auto* target = reinterpret_cast<JEX_RenderWindow*>(&window);
  graphics.SetAnswer("BeginRenderWindow", 0);
  EXPECT_EQ(graphics.BeginRenderWindow(target, target), 0);
  graphics.SetVSync(0);
  graphics.SetVertexArray(1);
  graphics.SetVSync(1);
  const std::string name = JEX_RecordingGraphics::ObjectName(&window);
  EXPECT_EQ(graphics.CallsOf("BeginRenderWindow"), std::vector<std::string>{"BeginRenderWindow " + name + " " + name});
  EXPECT_EQ(graphics.CallsOf("SetVSync"), (std::vector<std::string>{"SetVSync 0", "SetVSync 1"}));
  // Names are matched whole: "SetV" begins three of the recorded calls and still counts 0.
  EXPECT_EQ(graphics.CountOf("SetV"), 0u);
  graphics.ClearCalls();
  EXPECT_TRUE(graphics.Calls().empty());
}
