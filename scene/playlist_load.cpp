// JEX_Playlist::Load: reading and validating the playlist file into declarations, tracks and video inputs.
#include "scene/playlist.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/crc32.h"
#include "core/logger.h"
#include "core/numbers.h"
#include "core/xml.h"

namespace {

// Turns a playlist file into the playlist's members, checking each element as it is read. Load
// first settles the top-level attributes and makes sure the required sections exist, then reads
// the declared scenes and videos, and only then the tracks and video inputs, whose entries are
// looked up in those declarations. Problems found after the XML has opened go through Refuse,
// which logs the reason and supplies the code that Load passes on. The members are filled as
// reading proceeds, so a refusal can leave a partly loaded playlist behind.
constexpr const char* kPlaylistModule = "Playlist";
constexpr uint32_t kLogPlaylistLoadError = 900;

// Logs why the file is refused; the answer is always ResultBadPlaylist.
int32_t Refuse(const std::string& path, const std::string& reason) {
  // Without a logger the reason is lost, but the file is refused all the same.
  if (JEX_Logger* log = JEX_Logger::Instance()) {
    log->Log(kPlaylistModule, kLogPlaylistLoadError, "%s: %s", path.c_str(), reason.c_str());
  }
  return ResultBadPlaylist;
}

// Null when absent (or written without a value). A name given twice yields its first value.
const std::string* Attribute(const XmlNode& element, std::string_view name) {
  return element.AttributeValue(name);
}

// Reads the "id"/"url" pairs of one kind of declaration into the map; ResultDone or the refusal.
int32_t ReadDeclared(const std::string& path, const XmlNode& parent, std::string_view kind,
                     std::map<std::string, std::string>& declared) {
  // Emptied first, so a repeated load does not report ids left by the previous one as declared
  // twice.
  declared.clear();
  // The position is carried from one ChildByName call to the next, so it must start at 0 and live
  // outside the loop.
  int32_t at = 0;
  for (XmlNode element = parent.ChildByName(kind, &at); element; element = parent.ChildByName(kind, &at)) {
    const std::string* id = Attribute(element, "id");
    const std::string* url = Attribute(element, "url");
    if (id == nullptr || url == nullptr) return Refuse(path, std::string(kind) + " without id or url");
    // emplace leaves an existing entry alone, so after a refusal the map still holds the first url
    // of the repeated id.
    if (!declared.emplace(*id, *url).second) {
      return Refuse(path, std::string(kind) + " id \"" + *id + "\" declared twice");
    }
  }
  return ResultDone;
}

// The start and end of an entry element; false when either is missing or the entry does not start before it
// ends.
bool ReadSpan(const XmlNode& element, float& start, float& end) {
  const std::string* startText = Attribute(element, "start");
  const std::string* endText = Attribute(element, "end");
  if (startText == nullptr || endText == nullptr) return false;
  start = StringToFloat(*startText);
  end = StringToFloat(*endText);
  // The comparison is strict: an entry from 5 to 5 has no length and is refused, and so is one
  // with a NaN on either side.
  return start < end;
}

}  // namespace

// Every problem of the file, its XML included, is answered with ResultBadPlaylist; the engine drops such a
// playlist and reports it to the client. What was read before the problem stays.
int32_t JEX_Playlist::Load(const std::string& path) {
  const XmlNode root = XmlOpenFileChecked(path);
  if (!root) return ResultBadPlaylist;

  const std::string* version = Attribute(root, "version");
  // The version is optional and is stored without being checked; a file without one gets the empty
  // text.
  m_version = version ? *version : std::string();
  const std::string* loop = Attribute(root, "Loop");
  const std::string* durationText = Attribute(root, "Duration");
  if (durationText == nullptr) return Refuse(path, "no Duration");
  // The check below is a negated "greater than" rather than "at most zero", so that a NaN is
  // refused as well.
  const float duration = StringToFloat(*durationText);
  // The clock wraps or stops at the duration, which only a positive length makes possible.
  if (!(duration > 0.0f)) return Refuse(path, "Duration \"" + *durationText + "\" is not a positive time");
  // Only the exact text "true" turns looping on; "True", "1" or a missing attribute leaves it off.
  m_loop = loop != nullptr && *loop == "true";
  m_duration = duration;

  // The required sections are checked before any declaration or track is touched, so a file
  // lacking one of them leaves the declared maps and m_tracks as they were.
  const XmlNode declaration = root.ChildByName("Declaration");
  if (!declaration) return Refuse(path, "no Declaration");
  const XmlNode scenes = declaration.ChildByName("Scenes");
  if (!scenes || scenes.CountChildren("Scene") == 0) return Refuse(path, "no Scenes with a Scene");
  const XmlNode tracks = root.ChildByName("Tracks");
  if (!tracks || tracks.CountChildren("Track") == 0) return Refuse(path, "no Tracks with a Track");

  // Must run before the tracks are read, because each TrackInfo is resolved through this map.
  if (const int32_t result = ReadDeclared(path, scenes, "Scene", m_declaredScenes); result != ResultDone) {
    return result;
  }
  // Videos is optional and ReadDeclared clears the map only when it is called, so the map is
  // cleared here for a file without that element. Any VideoInfo in such a file is then refused as
  // undeclared.
  m_declaredVideos.clear();
  if (const XmlNode videos = declaration.ChildByName("Videos")) {
    if (const int32_t result = ReadDeclared(path, videos, "Video", m_declaredVideos); result != ResultDone) {
      return result;
    }
  }

  ClearTracks();
  m_trackCount = 0;
  int32_t trackAt = 0;
  for (XmlNode track = tracks.ChildByName("Track", &trackAt); track; track = tracks.ChildByName("Track", &trackAt)) {
    // Counted before the track is checked, so after a refusal the count includes the track that
    // failed.
    ++m_trackCount;
    const std::string* idText = Attribute(track, "id");
    if (idText == nullptr) return Refuse(path, "Track without id");
    const uint32_t trackId = StringToUInt(*idText);
    // The list stays local until the whole track has been read; a refusal inside the loop destroys
    // it and m_tracks never sees a half-read track.
    auto list = std::make_unique<PlaylistEntryList>(trackId);
    // Starting at 0 refuses a first entry with a negative start. Entries must follow in file order
    // but may touch: after 0 to 5, an entry from 5 to 8 is accepted and one from 4 to 8 is
    // refused.
    float lastEnd = 0.0f;
    int32_t infoAt = 0;
    for (XmlNode info = track.ChildByName("TrackInfo", &infoAt); info; info = track.ChildByName("TrackInfo", &infoAt)) {
      PlaylistEntry entry;
      if (!ReadSpan(info, entry.start, entry.end) || entry.start < lastEnd) {
        return Refuse(path, "Track " + *idText + ": TrackInfo without start and end in order");
      }
      lastEnd = entry.end;
      // A missing sceneid and an undeclared one both end up as the map's end, so one check covers
      // the two.
      const std::string* sceneId = Attribute(info, "sceneid");
      const auto scene = sceneId ? m_declaredScenes.find(*sceneId) : m_declaredScenes.end();
      if (scene == m_declaredScenes.end()) {
        return Refuse(path, "Track " + *idText + ": TrackInfo names no declared Scene");
      }
      entry.id = *sceneId;
      // The checksum is taken from the declared url, not from the id, so the url has a part in the
      // instance id. It has to be set before the entry is moved into the list below.
      entry.instanceId = MakeInstanceId(*sceneId, 0, Crc32OfString(scene->second));
      if (list->AddEntry(std::move(entry)) != ResultDone) {
        return Refuse(path, "Track " + *idText + ": TrackInfo overlaps another");
      }
    }
    // Ids are compared as converted numbers, not as text. The track is registered only after its
    // list has been accepted, so a repeated id is not registered again.
    if (!m_tracks.emplace(trackId, std::move(list)).second) return Refuse(path, "Track id " + *idText + " given twice");
    RegisterPlayable(trackId, nullptr);
  }

  if (const XmlNode inputs = root.ChildByName("VideoInputs")) {
    int32_t inputAt = 0;
    for (XmlNode input = inputs.ChildByName("VideoInput", &inputAt); input;
         input = inputs.ChildByName("VideoInput", &inputAt)) {
      const std::string* inputText = Attribute(input, "input");
      // A missing attribute becomes 0 and fails the range check below, which is why the later
      // messages can use inputText without testing it.
      const uint32_t number = inputText ? StringToUInt(*inputText) : 0;
      if (number < 1 || number > kPlaylistVideoInputs) return Refuse(path, "VideoInput without an input of 1 to 4");
      // The file counts inputs from 1 and the map from 0: input "4" is stored under 3.
      const uint32_t inputIndex = number - 1;
      auto list = std::make_unique<PlaylistEntryList>(inputIndex);
      int32_t infoAt = 0;
      for (XmlNode info = input.ChildByName("VideoInfo", &infoAt); info;
           info = input.ChildByName("VideoInfo", &infoAt)) {
        PlaylistEntry entry;
        // Unlike a track's entries, these need not be in time order in the file; overlaps are left
        // for AddEntry to find.
        if (!ReadSpan(info, entry.start, entry.end)) {
          return Refuse(path, "VideoInput " + *inputText + ": VideoInfo without start before end");
        }
        const std::string* videoId = Attribute(info, "videoid");
        if (videoId == nullptr || m_declaredVideos.count(*videoId) == 0) {
          return Refuse(path, "VideoInput " + *inputText + ": VideoInfo names no declared Video");
        }
        entry.id = *videoId;
        if (list->AddEntry(std::move(entry)) != ResultDone) {
          return Refuse(path, "VideoInput " + *inputText + ": VideoInfo overlaps another");
        }
      }
      // The first list given for an input stays in place; a second one for the same input refuses
      // the file.
      if (!m_videoInputs.emplace(inputIndex, std::move(list)).second) {
        return Refuse(path, "VideoInput " + *inputText + " given twice");
      }
    }
  }
  return ResultDone;
}
