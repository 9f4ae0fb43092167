// The downloading indicator driven by the pending-import counts and the download progress of imports.
#include <gtest/gtest.h>

#include "scene/scene_instance.h"
#include "tests/engine/engine_test_env.h"

namespace engine_test {
namespace {

// Feeds the engine's loading display with hand-made download progress and compares, call by call,
// what reaches the indicators. The fixture binds two windows to one station and gives each a
// recording playable; both append to one shared log, so the order of calls across windows is
// checked too. The tests that drive progress register pending imports first, because an indicator
// is given its window's count when it comes in, and then call UpdateLoadingDisplay with client,
// station, state, done and total.
constexpr uint32_t kStation = 9;
constexpr uint32_t kA = 40;
constexpr uint32_t kB = 41;

// A scene instance that writes down what the loading display asks of it, as "<call> <name> [<value>]".
class RecordingIndicator final : public JEX_ISceneInstance {
 public:
  // The log is borrowed, so the vector must stay alive and in place for as long as calls can reach
  // this instance.
  RecordingIndicator(uint32_t id, std::vector<std::string>* log, std::string label)
      : JEX_ISceneInstance(id, 1), m_log(log), m_label(std::move(label)) {}

  int32_t ReverseDirector(std::string_view name, int32_t flag) override {
    return Note("Reverse", name, std::to_string(flag));
  }
  int32_t ContinueDirector(std::string_view name) override { return Note("Continue", name); }
  int32_t ShowDirectorAtFraction(std::string_view name, float fraction) override {
    // Logged as a whole percent. Adding 0.5 before the truncating cast rounds to the nearest, so a
    // float a hair under 0.25 is still written as 25.
    return Note("Fraction", name, std::to_string(static_cast<int>(fraction * 100.0f + 0.5f)));
  }
  void SetControlChannelData(const std::u16string& key, const std::u16string& value) override {
    // Each UTF-16 unit is narrowed to one char, which keeps the text intact only for ASCII such as
    // "Number" and "2".
    Note("Number", std::string(key.begin(), key.end()), std::string(value.begin(), value.end()));
  }
  int32_t QueryKind(int32_t kind, std::shared_ptr<JEX_IPlayableObject>* out) override {
    // Any other kind is answered with 0 and leaves *out as it was.
    if (kind != kPlayableKindSceneInstance) return 0;
    *out = shared_from_this();
    return 1;
  }

  // From here on the overrides return fixed answers and write nothing to the log, so an expected
  // list says nothing about whether the engine called them. GetScene gives null: there is no real
  // scene behind this instance.
  int32_t ResetAll() override { return 1; }
  int32_t IsSingleScene() override { return 1; }
  int32_t GetTrackCount() override { return 1; }
  std::shared_ptr<JEX_Scene> GetScene() override { return nullptr; }
  int32_t Update(float) override { return 1; }
  int32_t MarkForUnload() override { return 1; }
  int32_t Start() override { return 1; }
  int32_t Stop() override { return 1; }
  int32_t Continue() override { return 1; }
  int32_t Reset() override { return 1; }
  int32_t Show(float) override { return 1; }
  int32_t SetReverse(int32_t) override { return 1; }
  int32_t ShowTag(std::string_view) override { return 1; }
  int32_t PlayToTag(std::string_view) override { return 1; }
  int32_t PlayToTime(float) override { return 1; }
  int32_t ShowAtFraction(float) override { return 1; }
  int32_t SetTagData(std::string_view, std::string_view) override { return 1; }
  int32_t SetActiveCameraIndex(int32_t) override { return 1; }
  float GetCurrentTime() override { return 0.0f; }
  float GetStartTime() override { return 0.0f; }
  float GetEndTime() override { return 0.0f; }
  std::u16string GetControlChannelData(const std::u16string&) override { return u""; }
  void RefreshTextures() override {}
  void CollectScenes(std::vector<std::shared_ptr<JEX_Scene>>&) override {}
  int32_t StartDirector(std::string_view) override { return 1; }
  int32_t StopDirector(std::string_view) override { return 1; }
  int32_t ResetDirector(std::string_view) override { return 1; }
  int32_t ShowDirector(std::string_view, float) override { return 1; }
  int32_t ShowDirectorTag(std::string_view, std::string_view) override { return 1; }
  int32_t PlayDirectorToTag(std::string_view, std::string_view) override { return 1; }
  int32_t PlayDirectorToTime(std::string_view, float) override { return 1; }
  int32_t SetDirectorTagData(std::string_view, std::string_view, std::string_view) override { return 1; }
  float GetDirectorCurrentTime(std::string_view) override { return 0.0f; }
  float GetDirectorStartTime(std::string_view) override { return 0.0f; }
  float GetDirectorEndTime(std::string_view) override { return 0.0f; }
  bool IsDirectorActive(std::string_view) override { return false; }
  bool IsDirectorAutoStart(std::string_view) override { return false; }
  std::string GetAllDirectorName() override { return ""; }
  void SetScene(std::shared_ptr<JEX_Scene>) override {}
  uint32_t GetSceneId() override { return 0; }
  void ReplaceScene(std::shared_ptr<JEX_Scene>) override {}
  bool SetVariable(std::string_view, std::string_view) override { return false; }
  std::string GetVariable(std::string_view) override { return ""; }

 private:
  // Builds one log line and reports success with 1. An empty value leaves out the trailing part,
  // so Continue gives "A Continue InOut" while Reverse with flag 0 gives "A Reverse InOut 0".
  int32_t Note(const char* call, std::string_view name, const std::string& value = "") {
    std::string line = m_label + " " + call + " " + std::string(name);
    if (!value.empty()) line += " " + value;
    m_log->push_back(line);
    return 1;
  }
  std::vector<std::string>* m_log;
  std::string m_label;
};

// Two windows, kA and kB, both show kStation, so a call by station must reach both, while a call
// by client reaches one.
class LoadingDisplayTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (uint32_t client : {kA, kB}) {
      Window(client, 640, 360, 1);
      Bind(client, 0, kStation, 1);
    }
    Commit();
    // The ids 77 and 78 are the ones named in SetDownloadingIndicator below, so the instances are
    // added before they are assigned to the windows.
    m_engine->AddPlayable(std::make_shared<RecordingIndicator>(77, &m_log, "A"));
    m_engine->AddPlayable(std::make_shared<RecordingIndicator>(78, &m_log, "B"));
    // The built-in mark ignores the names passed.
    m_engine->SetDownloadingIndicator(kA, 77, "p", "io", "n", true);
    // Empty names work as well as the odd ones given for A: the logs of both windows show InOut,
    // Progress and Number.
    m_engine->SetDownloadingIndicator(kB, 78, "", "", "", true);
  }
  // Returns the calls since the last Take and leaves the log empty. The vector object itself stays
  // where it is, so the pointers held by the indicators remain valid.
  std::vector<std::string> Take() { return std::exchange(m_log, {}); }

  std::vector<std::string> m_log;
};

// Checks the counts of both windows after each step; the steps build on each other, so their order
// matters.
TEST_F(LoadingDisplayTest, CountsNeverFallBelowZeroAndFollowTheStationsWindows) {
  struct Step {
    const char* name;
    bool up;
    uint32_t station, client;
    uint32_t a, b;
  };
  // A client id alone (station 0) counts for that window, and a station alone (client 0) counts
  // for each window bound to it. From 2 and 0, registering by station gives 3 and 1; unregistering
  // gives 2 and 0; one more unregister for B leaves it at 0 rather than wrapping the unsigned
  // count.
  const std::vector<Step> steps = {
      {"window A", true, kStation, kA, 1, 0},
      {"window A again", true, 0, kA, 2, 0},
      {"by station: both windows", true, kStation, 0, 3, 1},
      {"by station, down", false, kStation, 0, 2, 0},
      {"B already at 0 stays", false, kStation, kB, 2, 0},
      {"unknown station changes nothing", true, 77, 0, 2, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.up ? m_engine->RegisterPendingImport(s.station, s.client) : m_engine->UnregisterPendingImport(s.station, s.client);
    EXPECT_EQ(m_engine->GetPendingImportCount(kA), s.a);
    EXPECT_EQ(m_engine->GetPendingImportCount(kB), s.b);
  }
  // A window that does not exist reads as 0 pending imports.
  EXPECT_EQ(m_engine->GetPendingImportCount(999), 0u);
}

// Follows one window's indicator through a download that ends with imports still pending, and then
// through the last one.
TEST_F(LoadingDisplayTest, IndicatorComesInShowsProgressAndGoesOutAtTheLastImport) {
  m_engine->RegisterPendingImport(kStation, kA);
  m_engine->RegisterPendingImport(kStation, kA);
  // Drops whatever registering may have logged, so the first step is compared with its own calls
  // only.
  Take();
  struct Step {
    const char* name;
    uint32_t client, station;
    int32_t state;
    int64_t done, total;
    bool unregisterBefore;
    std::vector<std::string> calls;
  };
  // State 1 reports a running download and state 0 its end. The percent is done / total held
  // within 0 to 100: 5 of 10 gives 50, 50 of 10 gives 100, and a total of 0 or less gives 0.
  // Coming in is Reverse 0 then Continue; going out is Reverse 1 then Continue. The number is sent
  // when the indicator comes in and when the count has changed, not with each progress report.
  const std::vector<Step> steps = {
      {"nothing addressed", 0, 0, 1, 0, 10, false, {}},
      {"first download starts: 2 pending",
       kA,
       0,
       1,
       0,
       10,
       false,
       {"A Number Number 2", "A Reverse InOut 0", "A Continue InOut", "A Fraction Progress 0"}},
      {"half way", kA, 0, 1, 5, 10, false, {"A Fraction Progress 50"}},
      {"total 0", kA, 0, 1, 5, 0, false, {"A Fraction Progress 0"}},
      {"negative total", kA, 0, 1, 5, -3, false, {"A Fraction Progress 0"}},
      {"done beyond total", kA, 0, 1, 50, 10, false, {"A Fraction Progress 100"}},
      {"ends with 2 pending: stays in", kA, 0, 0, 10, 10, false, {}},
      {"count changed: number set again", kA, 0, 1, 1, 4, true, {"A Number Number 1", "A Fraction Progress 25"}},
      {"ends with 1 pending: goes out", kA, 0, 0, 4, 4, false, {"A Reverse InOut 1", "A Continue InOut"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Lowers the count from 2 to 1 just before the update, so that update has to send the new
    // number along with 1 of 4 = 25 percent, without running InOut again.
    if (s.unregisterBefore) m_engine->UnregisterPendingImport(kStation, kA);
    m_engine->UpdateLoadingDisplay(s.client, s.station, s.state, s.done, s.total);
    EXPECT_EQ(Take(), s.calls);
  }
  // The end of a download does not lower the count by itself; only UnregisterPendingImport does,
  // so 1 is still pending here.
  EXPECT_EQ(m_engine->PendingImportCountText(), u"1");
}

TEST_F(LoadingDisplayTest, AnotherWindowsDownloadTakesTheShownIndicatorOut) {
  m_engine->RegisterPendingImport(kStation, kA);
  m_engine->UpdateLoadingDisplay(kA, 0, 1, 0, 10);
  EXPECT_EQ(m_engine->GetLoadingDisplayWindow()->clientWindow, kA);
  Take();
  m_engine->RegisterPendingImport(kStation, kB);
  m_engine->UpdateLoadingDisplay(kB, 0, 1, 0, 10);
  // The new window's indicator is brought in completely before the old one is sent out, and the
  // comparison fixes that order. A goes out although its own import is still pending.
  EXPECT_EQ(Take(), std::vector<std::string>({"B Number Number 1", "B Reverse InOut 0", "B Continue InOut",
                                              "B Fraction Progress 0", "A Reverse InOut 1", "A Continue InOut"}));
  EXPECT_EQ(m_engine->GetLoadingDisplayWindow()->clientWindow, kB);

  // By station: every window of the station is driven.
  m_engine->UpdateLoadingDisplay(0, kStation, 1, 3, 4);
  // 3 of 4 gives 75 percent. Only the progress is sent: no number and no InOut calls, even for A,
  // whose indicator was sent out just before.
  EXPECT_EQ(Take(), std::vector<std::string>({"A Fraction Progress 75", "B Fraction Progress 75"}));

  // The loading-display window destroyed: a new download starts without touching it.
  m_engine->RemoveRenderWindow(kB);
  // The destroyed window is looked for after a frame has run; by then no loading-display window is
  // left.
  m_engine->Tick();
  EXPECT_EQ(m_engine->GetLoadingDisplayWindow(), nullptr);
  m_engine->UpdateLoadingDisplay(kA, 0, 1, 0, 10);
  // With no previous window to send out, A gets the full coming-in sequence again, including its
  // unchanged number, and B's recorder stays silent.
  EXPECT_EQ(Take(), std::vector<std::string>({"A Number Number 1", "A Reverse InOut 0", "A Continue InOut",
                                              "A Fraction Progress 0"}));
}

// Custom names given by station replace the built-in indicator in each of its windows, and
// assignments to missing targets leave that setting alone.
TEST_F(LoadingDisplayTest, CustomIndicatorsForAStationAndMissingTargets) {
  m_engine->AddPlayable(std::make_shared<RecordingIndicator>(79, &m_log, "C"));
  m_engine->SetDownloadingIndicatorForStation(kStation, 79, "Bar", "Slide", "Count");
  m_engine->SetStreamingIndicatorForStation(kStation, 79, "Bar", "Slide");
  m_engine->SetDownloadingIndicatorForStation(kStation, 999, "x", "y", "z");  // no such instance: nothing
  m_engine->SetDownloadingIndicator(999, 79, "x", "y", "z", false);          // no such window: nothing
  m_engine->RegisterPendingImport(kStation, kA);
  m_engine->UpdateLoadingDisplay(kA, 0, 1, 0, 10);
  // The calls go to C, not A, and carry the custom names: "Count" for the number, "Slide" for
  // coming in and "Bar" for the progress.
  EXPECT_EQ(Take(), std::vector<std::string>({"C Number Count 1", "C Reverse Slide 0", "C Continue Slide",
                                              "C Fraction Bar 0"}));
  // The window lock is taken before the lookup and held while the pointer is used; the window's
  // own indicator lock is then taken inside it. Reading B rather than A shows that the station
  // call reached the second window as well.
  platform::RecursiveLock windows(m_engine->GetWindowLock());
  JEX_RenderWindow* b = m_engine->FindRenderWindow(kB);
  platform::RecursiveLock hold(b->indicatorLock);
  EXPECT_EQ(b->streaming.Current()->GetInstanceId(), 79u);
  EXPECT_EQ(b->streaming.progressDirector, "Bar");
}

}  // namespace
}  // namespace engine_test
