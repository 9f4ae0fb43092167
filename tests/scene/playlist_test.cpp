// Playlist files: what a valid file yields, the validation of every element and attribute, and the entry lists.
#include "scene/playlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "tests/support/temp_dir.h"
#include "tools/playlist_writer.h"

namespace {

using pomly_tools::PlaylistElement;

// Two scenes, two videos; track 1 runs a (0-5), b (5-9, touching) and a again (12-18); track 2 runs b (2-4);
// video input "1" runs v1 (0-8) and v2 (10-15).
pomly_tools::PlaylistContent BaseContent() {
  pomly_tools::PlaylistContent content;
  content.version = "2.1";
  content.duration = "20";
  content.scenes = {{"a", "http://host/a.jex"}, {"b", "http://host/b.jex"}};
  content.videos = {{"v1", "rtsp://cam/1"}, {"v2", "rtsp://cam/2"}};
  // Row order matters: the damage table addresses these rows by position. Track[0] is track 1, and
  // its TrackInfo[2] is the 12-18 entry. Times are text so that a case can also write values that
  // aren't numbers.
  content.tracks = {{"1", {{"0", "5", "a"}, {"5", "9", "b"}, {"12", "18", "a"}}}, {"2", {{"2", "4", "b"}}}};
  content.videoInputs = {{"1", {{"0", "8", "v1"}, {"10", "15", "v2"}}}};
  return content;
}

class PlaylistLoad : public testing::Test {
 protected:
  // Writes the text to a real file and returns the answer of Load. Each call replaces the
  // playlist, so pointers taken from an earlier one, such as a FindTrack result, must not be used
  // after the next load.
  int32_t LoadText(const std::string& text) {
    const std::string path = dir.File("list.xml");
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
    // function has to return an int32_t.
    EXPECT_TRUE(pomly_test::WriteFileBytes(path, text));
    playlist = std::make_shared<JEX_Playlist>(9, 0, nullptr);
    return playlist->Load(path);
  }
  int32_t LoadTree(const PlaylistElement& root) { return LoadText(pomly_tools::WritePlaylistText(root)); }
  int32_t LoadContent(const pomly_tools::PlaylistContent& content) { return LoadTree(pomly_tools::BuildPlaylist(content)); }

  // Declared before the playlist so that it is destroyed after it: members go in reverse order,
  // and the directory outlives the object that loaded from it.
  pomly_test::TempDir dir;
  std::shared_ptr<JEX_Playlist> playlist;
};

// Reduces a list to its start and end pairs in stored order. A null list gives an empty vector, so
// a lookup that finds nothing shows up as a mismatch in the comparison instead of a crash.
std::vector<std::pair<float, float>> Spans(const PlaylistEntryList* list) {
  std::vector<std::pair<float, float>> spans;
  if (list == nullptr) return spans;
  for (const PlaylistEntry& entry : list->GetEntries()) spans.emplace_back(entry.start, entry.end);
  return spans;
}

TEST_F(PlaylistLoad, AValidFileYieldsDeclarationsTracksAndVideoInputs) {
  ASSERT_EQ(LoadContent(BaseContent()), 1);
  EXPECT_EQ(playlist->GetVersion(), "2.1");
  EXPECT_FLOAT_EQ(playlist->GetDuration(), 20.0f);
  // The last entry ends at 18, so an end time of 20 follows the Duration attribute and not the
  // entries.
  EXPECT_FLOAT_EQ(playlist->GetEndTime(), 20.0f);
  EXPECT_FALSE(playlist->IsLooping());
  EXPECT_FALSE(playlist->IsPlaying());
  EXPECT_EQ(playlist->GetTrackCount(), 2);
  EXPECT_EQ(playlist->IsSingleScene(), 0);
  EXPECT_EQ(playlist->GetScene(), nullptr);
  EXPECT_EQ(playlist->GetDeclaredScenes().at("b"), "http://host/b.jex");
  EXPECT_EQ(playlist->GetDeclaredVideos().at("v2"), "rtsp://cam/2");

  const PlaylistEntryList* track = playlist->FindTrack(1);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(Spans(track), (std::vector<std::pair<float, float>>{{0, 5}, {5, 9}, {12, 18}}));
  EXPECT_EQ(track->GetCurrent(), track->GetFirst());
  // The instance id is derived from the scene id and the CRC of its URL, not from the track or the
  // entry. Scene b therefore has one id, whether it is reached through track 1, track 2 or the
  // declared loads.
  const uint32_t idOfB = MakeInstanceId("b", 0, Crc32OfString("http://host/b.jex"));
  EXPECT_EQ(track->GetEntries()[1].id, "b");
  EXPECT_EQ(track->GetEntries()[1].instanceId, idOfB);
  EXPECT_EQ(playlist->FindTrack(2)->GetEntries()[0].instanceId, idOfB);
  // Load by itself yields the track's entries but no playable, though FindTrack(1) already
  // succeeds at this point.
  EXPECT_EQ(playlist->FindPlayable(1), nullptr);

  // Input "1" is kept as index 0.
  EXPECT_EQ(playlist->FindVideoInput(1), nullptr);
  EXPECT_EQ(Spans(playlist->FindVideoInput(0)), (std::vector<std::pair<float, float>>{{0, 8}, {10, 15}}));

  std::vector<DeclaredSceneLoad> loads;
  // One load comes out per declared scene, not per entry: the tracks hold four entries, yet only a
  // and b are listed. The size check is an ASSERT because loads[1] is read right after it.
  EXPECT_EQ(playlist->LoadDeclaredScenes(loads), 1);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].url, "http://host/b.jex");
  EXPECT_EQ(loads[1].sceneId, Crc32OfString("http://host/b.jex"));
  EXPECT_EQ(loads[1].instanceId, idOfB);
}

// One way to alter the valid tree and the answer Load must then give: 1 for accepted, -502 for
// refused. apply returns whether the edit was really made, so a path that matches nothing can't
// pass as a tested case.
struct Damage {
  const char* name;
  std::function<bool(PlaylistElement&)> apply;
  int32_t expected;
};

TEST_F(PlaylistLoad, EveryRequiredPartAndEveryRuleIsChecked) {
  using namespace pomly_tools;
  // These helpers return closures that run later, once per case. Capturing the pointers by value
  // is enough because the arguments are string literals, which live as long as the program. An
  // empty path means the root element.
  auto set = [](const char* path, const char* name, const char* value) {
    return [=](PlaylistElement& root) { return SetAttribute(root, path, name, value); };
  };
  auto omit = [](const char* path) { return [=](PlaylistElement& root) { return OmitElement(root, path); }; };
  auto omitAttribute = [](const char* path, const char* name) {
    return [=](PlaylistElement& root) { return OmitAttribute(root, path, name); };
  };
  auto duplicate = [](const char* path) {
    return [=](PlaylistElement& root) { return DuplicateElement(root, path); };
  };
  // Rewrites the times of a parent's first two entries and leaves their scene or video ids alone.
  // It goes by position, so it relies on BuildPlaylist writing start as attribute 0 and end as
  // attribute 1.
  auto spans = [](const char* path, const char* start1, const char* end1, const char* start2, const char* end2) {
    return [=](PlaylistElement& root) {
      PlaylistElement* parent = FindElement(root, path);
      // A parent with a single entry, such as Track[1], can't be used here: the edit reports false
      // and the test stops.
      if (parent == nullptr || parent->children.size() < 2) return false;
      // Dropping further entries, such as 12-18 of track 1, leaves the two given spans alone to
      // decide the answer.
      parent->children.resize(2);
      parent->children[0].attributes[0].second = start1;
      parent->children[0].attributes[1].second = end1;
      parent->children[1].attributes[0].second = start2;
      parent->children[1].attributes[1].second = end2;
      return true;
    };
  };
  // Each row changes one thing in a file that loads with 1, so a -502 can be traced to that
  // change. Tracks and video inputs differ in one rule: 5-9 followed by 0-4 is refused for
  // TrackInfo but accepted for VideoInfo. The entry list itself takes both orders, so the stricter
  // track rule belongs to loading. Inputs 1 and 4 are accepted, while 0, 5 and -1 are refused.
  const std::vector<Damage> damages = {
      {"nothing", [](PlaylistElement&) { return true; }, 1},
      {"no Duration", omitAttribute("", "Duration"), -502},
      {"Duration 0", set("", "Duration", "0"), -502},
      {"Duration negative", set("", "Duration", "-4"), -502},
      {"Duration not a number", set("", "Duration", "abc"), -502},
      {"no version", omitAttribute("", "version"), 1},
      {"no Declaration", omit("Declaration"), -502},
      {"no Scenes", omit("Declaration/Scenes"), -502},
      {"Scenes without Scene",
       [](PlaylistElement& root) {
         // Called twice because the base content declares two scenes and each call takes one away.
         return OmitElement(root, "Declaration/Scenes/Scene") && OmitElement(root, "Declaration/Scenes/Scene");
       },
       -502},
      {"Scene without id", omitAttribute("Declaration/Scenes/Scene[1]", "id"), -502},
      {"Scene without url", omitAttribute("Declaration/Scenes/Scene[0]", "url"), -502},
      {"Scene twice", duplicate("Declaration/Scenes/Scene[1]"), -502},
      {"Video without id", omitAttribute("Declaration/Videos/Video[0]", "id"), -502},
      {"Video without url", omitAttribute("Declaration/Videos/Video[1]", "url"), -502},
      {"Video twice", duplicate("Declaration/Videos/Video[0]"), -502},
      {"no Videos and no VideoInputs",
       [](PlaylistElement& root) {
         // Both have to go, since a remaining VideoInfo would name a video that is no longer
         // declared, which the next case shows being refused.
         return OmitElement(root, "Declaration/Videos") && OmitElement(root, "VideoInputs");
       },
       1},
      {"no Videos but a VideoInfo names one", omit("Declaration/Videos"), -502},
      {"no Tracks", omit("Tracks"), -502},
      {"Tracks without Track",
       [](PlaylistElement& root) { return OmitElement(root, "Tracks/Track") && OmitElement(root, "Tracks/Track"); },
       -502},
      {"Track without id", omitAttribute("Tracks/Track[1]", "id"), -502},
      {"Track twice", duplicate("Tracks/Track[1]"), -502},
      {"Track without entries", omit("Tracks/Track[1]/TrackInfo"), 1},
      {"TrackInfo without start", omitAttribute("Tracks/Track[0]/TrackInfo[1]", "start"), -502},
      {"TrackInfo without end", omitAttribute("Tracks/Track[0]/TrackInfo[2]", "end"), -502},
      {"TrackInfo without sceneid", omitAttribute("Tracks/Track[0]/TrackInfo[0]", "sceneid"), -502},
      {"TrackInfo names an undeclared scene", set("Tracks/Track[0]/TrackInfo[0]", "sceneid", "zz"), -502},
      {"TrackInfo names a video", set("Tracks/Track[0]/TrackInfo[0]", "sceneid", "v1"), -502},
      {"TrackInfo start equals end", set("Tracks/Track[1]/TrackInfo[0]", "end", "2"), -502},
      {"TrackInfo ends before it starts", set("Tracks/Track[1]/TrackInfo[0]", "end", "1"), -502},
      {"TrackInfo starts before 0", set("Tracks/Track[1]/TrackInfo[0]", "start", "-1"), -502},
      {"TrackInfo twice", duplicate("Tracks/Track[0]/TrackInfo[0]"), -502},
      {"TrackInfos touching", spans("Tracks/Track[0]", "0", "5", "5", "9"), 1},
      {"TrackInfos overlapping", spans("Tracks/Track[0]", "0", "5", "4", "9"), -502},
      {"TrackInfos out of order", spans("Tracks/Track[0]", "5", "9", "0", "4"), -502},
      {"VideoInputs without VideoInput", omit("VideoInputs/VideoInput"), 1},
      {"VideoInput without input", omitAttribute("VideoInputs/VideoInput", "input"), -502},
      {"VideoInput 0", set("VideoInputs/VideoInput", "input", "0"), -502},
      {"VideoInput 5", set("VideoInputs/VideoInput", "input", "5"), -502},
      {"VideoInput -1", set("VideoInputs/VideoInput", "input", "-1"), -502},
      {"VideoInput 4", set("VideoInputs/VideoInput", "input", "4"), 1},
      {"VideoInput twice", duplicate("VideoInputs/VideoInput"), -502},
      {"VideoInfo without start", omitAttribute("VideoInputs/VideoInput/VideoInfo[0]", "start"), -502},
      {"VideoInfo without end", omitAttribute("VideoInputs/VideoInput/VideoInfo[1]", "end"), -502},
      {"VideoInfo without videoid", omitAttribute("VideoInputs/VideoInput/VideoInfo[0]", "videoid"), -502},
      {"VideoInfo names an undeclared video", set("VideoInputs/VideoInput/VideoInfo[1]", "videoid", "a"), -502},
      {"VideoInfo start equals end", set("VideoInputs/VideoInput/VideoInfo[0]", "end", "0"), -502},
      {"VideoInfos overlapping", spans("VideoInputs/VideoInput", "0", "5", "3", "7"), -502},
      {"VideoInfos containing", spans("VideoInputs/VideoInput", "2", "3", "0", "7"), -502},
      {"VideoInfos out of order", spans("VideoInputs/VideoInput", "5", "9", "0", "4"), 1},
      // Only the first element of these names is read, and a repeated attribute gives its first value.
      {"second Tracks ignored",
       [](PlaylistElement& root) {
         // The copy is made invalid on purpose. A Track without id is refused when it is read, so
         // an answer of 1 shows that the second Tracks was skipped.
         return DuplicateElement(root, "Tracks") && OmitAttribute(root, "Tracks[1]/Track[0]", "id");
       },
       1},
      {"second Declaration ignored",
       [](PlaylistElement& root) {
         return DuplicateElement(root, "Declaration") && OmitElement(root, "Declaration[1]/Scenes");
       },
       1},
      {"Duration twice", [](PlaylistElement& root) { return DuplicateAttribute(root, "", "Duration", "0"); }, 1},
      {"names in any case",
       [](PlaylistElement& root) {
         // Were names compared by case, this file would lack both Tracks and Duration, and either
         // gap alone gives -502.
         PlaylistElement* tracks = FindElement(root, "Tracks");
         if (tracks == nullptr) return false;
         tracks->name = "TRACKS";
         return OmitAttribute(root, "", "Duration") && SetAttribute(root, "", "duration", "20");
       },
       1},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // A fresh tree for each case, so that edits don't pile up from one row to the next.
    PlaylistElement root = BuildPlaylist(BaseContent());
    // An edit that could not be applied ends the whole test here, and the rows after it don't run.
    ASSERT_TRUE(damage.apply(root));
    EXPECT_EQ(LoadTree(root), damage.expected);
  }
}

TEST_F(PlaylistLoad, FirstValuesWinAndOutOfOrderVideosAreKeptInStartOrder) {
  PlaylistElement root = pomly_tools::BuildPlaylist(BaseContent());
  ASSERT_TRUE(pomly_tools::DuplicateAttribute(root, "", "Duration", "7"));
  PlaylistElement* input = pomly_tools::FindElement(root, "VideoInputs/VideoInput");
  ASSERT_NE(input, nullptr);
  // Puts 10-15 ahead of 0-8 in the file. The list must still come out sorted, and its current
  // entry must be the earliest by time, not the one read first.
  std::swap(input->children[0], input->children[1]);
  ASSERT_EQ(LoadTree(root), 1);
  EXPECT_FLOAT_EQ(playlist->GetDuration(), 20.0f);
  const PlaylistEntryList* list = playlist->FindVideoInput(0);
  EXPECT_EQ(Spans(list), (std::vector<std::pair<float, float>>{{0, 8}, {10, 15}}));
  EXPECT_EQ(list->GetCurrent(), list->GetFirst());
}

TEST_F(PlaylistLoad, OnlyLoopExactlyTrueLoops) {
  // Unlike element and attribute names, the value is compared by case. Other values still load
  // with 1 and merely leave looping off.
  for (const auto& [value, loops] : std::vector<std::pair<std::string, bool>>{
           {"true", true}, {"True", false}, {"1", false}, {"TRUE", false}, {"", false}}) {
    SCOPED_TRACE(value);
    pomly_tools::PlaylistContent content = BaseContent();
    content.loop = value;
    ASSERT_EQ(LoadContent(content), 1);
    EXPECT_EQ(playlist->IsLooping(), loops);
  }
}

// A broken file answers like any invalid content; the process goes on (this test keeps running).
TEST_F(PlaylistLoad, UnreadableOrMalformedFilesAnswerBadPlaylist) {
  // The first two broken texts derive from a text that loads, so the cut or the extra tag is their
  // only defect. A complete playlist before the stray tag doesn't rescue the file.
  const std::string valid = pomly_tools::WritePlaylistText(pomly_tools::BuildPlaylist(BaseContent()));
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"cut short", valid.substr(0, valid.size() / 2)},
      {"unmatched end tag", valid + "</Tracks>"},
      {"another root", "<Programme Duration=\"10\"></Programme>"},
      {"empty", ""},
      {"not XML", "\x01\x02 binary"},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadText(text), -502);
  }
  // LoadText can't serve here because it would create the file first.
  playlist = std::make_shared<JEX_Playlist>(9, 0, nullptr);
  EXPECT_EQ(playlist->Load(dir.File("missing.xml")), -502);
}

// ---- Entry lists ----

struct AddCase {
  const char* name;
  std::vector<std::pair<float, float>> spans;
  // One answer per span, in the order added; kept is what the list holds after the last one, so a
  // refused entry must leave it unchanged.
  std::vector<int32_t> answers;
  std::vector<std::pair<float, float>> kept;
};

TEST(PlaylistEntries, InsertionKeepsStartOrderAndRefusesOverlaps) {
  // Comparisons with NaN are false, so a check that only refuses end <= start would let it
  // through. These rows demand a refusal for NaN on either side.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<AddCase> cases = {
      {"touching", {{0, 5}, {5, 9}}, {1, 1}, {{0, 5}, {5, 9}}},
      {"before the first", {{5, 9}, {0, 4}}, {1, 1}, {{0, 4}, {5, 9}}},
      {"into a gap", {{0, 2}, {8, 9}, {4, 6}}, {1, 1, 1}, {{0, 2}, {4, 6}, {8, 9}}},
      {"overlapping the end", {{0, 5}, {3, 7}}, {1, -502}, {{0, 5}}},
      {"overlapping the start", {{5, 9}, {3, 6}}, {1, -502}, {{5, 9}}},
      {"containing", {{2, 3}, {0, 7}}, {1, -502}, {{2, 3}}},
      {"inside", {{0, 7}, {2, 3}}, {1, -502}, {{0, 7}}},
      {"same start", {{0, 7}, {0, 9}}, {1, -502}, {{0, 7}}},
      {"reaching into the next", {{0, 2}, {8, 9}, {4, 8.5f}}, {1, 1, -502}, {{0, 2}, {8, 9}}},
      {"empty span", {{3, 3}}, {-502}, {}},
      {"reversed span", {{3, 1}}, {-502}, {}},
      {"not a number", {{nan, 1}, {0, nan}}, {-502, -502}, {}},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlaylistEntryList list(0);
    std::vector<int32_t> answers;
    // Id and instance id are the same for every entry, so only the times can decide the answer.
    for (const auto& [start, end] : c.spans) answers.push_back(list.AddEntry({start, end, "x", 0}));
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(Spans(&list), c.kept);
    // Adding 0-4 before 5-9 must move the current entry to the new front. For a list left empty,
    // both sides are null.
    EXPECT_EQ(list.GetCurrent(), list.GetFirst());
  }
}

TEST(PlaylistEntries, CurrentMovesAlongTheClock) {
  PlaylistEntryList list(3);
  EXPECT_EQ(list.GetCurrent(), nullptr);
  list.AdvanceCurrent(10.0f);
  list.SeekCurrent(10.0f);
  EXPECT_EQ(list.GetCurrent(), nullptr);
  EXPECT_EQ(list.GetNextOfCurrent(), nullptr);

  ASSERT_EQ(list.AddEntry({0, 5, "a", 0}), 1);
  ASSERT_EQ(list.AddEntry({5, 9, "b", 0}), 1);
  ASSERT_EQ(list.AddEntry({12, 18, "c", 0}), 1);
  // Dereferences the current entry, so it may only be called once the list has entries.
  auto currentId = [&] { return list.GetCurrent()->id; };

  // An entry is left once the clock reaches its end; a gap waits on the entry after it.
  const std::vector<std::pair<float, std::string>> seeks = {
      {-1.0f, "a"}, {0.0f, "a"}, {4.99f, "a"}, {5.0f, "b"}, {9.0f, "c"}, {10.0f, "c"}, {18.0f, "c"}, {99.0f, "c"}};
  // Ends are exclusive: 4.99 is still in a, while 5.0 already gives b. At 9.0 the clock is in the
  // gap before 12, so c is current. Past the last end, the current entry stays on c and doesn't
  // become null.
  for (const auto& [time, id] : seeks) {
    SCOPED_TRACE(time);
    list.SeekCurrent(time);
    EXPECT_EQ(currentId(), id);
  }
  // The last seek left the list on c, so without this step the advance below would prove nothing.
  list.RewindCurrent();
  list.AdvanceCurrent(13.0f);  // over as many entries as the time covers
  EXPECT_EQ(currentId(), "c");
  list.AdvanceCurrent(1.0f);  // never back
  EXPECT_EQ(currentId(), "c");
  EXPECT_EQ(list.GetNextOfCurrent(), nullptr);
  EXPECT_EQ(list.GetPreviousOfCurrent()->id, "b");
  list.RewindCurrent();
  EXPECT_EQ(list.GetPreviousOfCurrent(), nullptr);
  EXPECT_EQ(list.GetNextOfCurrent()->id, "b");
  // The start belongs to the entry and the end doesn't, so of two touching entries only the later
  // one holds the shared time. Null is answered with false, which lets the current entry of an
  // empty list be passed in directly.
  EXPECT_TRUE(PlaylistEntryHolds(list.GetCurrent(), 0.0f));
  EXPECT_FALSE(PlaylistEntryHolds(list.GetCurrent(), 5.0f));
  EXPECT_FALSE(PlaylistEntryHolds(nullptr, 0.0f));
}

}  // namespace
