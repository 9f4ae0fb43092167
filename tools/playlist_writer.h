// Playlist-file writer for test fixtures: the XML programme format, with switches to omit or repeat any part.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pomly_tools {

// Every value is text, so that a fixture can hold any spelling ("abc", "-1", "0.0", "True").
struct PlaylistDeclared {
  std::string id;
  std::string url;
};

struct PlaylistSpan {
  std::string start;
  std::string end;
  // "sceneid" of a TrackInfo, "videoid" of a VideoInfo.
  std::string ref;
};

struct PlaylistTrackContent {
  std::string id;
  std::vector<PlaylistSpan> infos;
};

struct PlaylistVideoInputContent {
  std::string input;
  std::vector<PlaylistSpan> infos;
};

// One programme. Optional attributes are written only when set to a non-empty text; "Videos" and
// "VideoInputs" only when they have entries or are asked for.
struct PlaylistContent {
  std::string version = "1.0";
  std::string loop;
  std::string duration = "10";
  std::vector<PlaylistDeclared> scenes;
  std::vector<PlaylistDeclared> videos;
  bool writeEmptyVideos = false;
  std::vector<PlaylistTrackContent> tracks;
  std::vector<PlaylistVideoInputContent> videoInputs;
  bool writeEmptyVideoInputs = false;
};

// A written element before it becomes text.
struct PlaylistElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<PlaylistElement> children;
};

// The element tree of the programme: Playlist(version, Loop, Duration) > Declaration > Scenes > Scene(id, url),
// Declaration > Videos > Video(id, url), Playlist > Tracks > Track(id) > TrackInfo(start, end, sceneid),
// Playlist > VideoInputs > VideoInput(input) > VideoInfo(start, end, videoid).
PlaylistElement BuildPlaylist(const PlaylistContent& content);

// Switches on a built tree. A path names an element below the root by its names, "/"-separated, each with an
// optional 0-based index among the children of that name: "Tracks/Track[1]/TrackInfo". The empty path is the
// root. Each answers false when the path or attribute names nothing (a fault of the test).
bool OmitElement(PlaylistElement& root, std::string_view path);
// Inserts a copy of the element right after it.
bool DuplicateElement(PlaylistElement& root, std::string_view path);
bool OmitAttribute(PlaylistElement& root, std::string_view path, std::string_view name);
// Writes the attribute a second time, right after the first, with the value given.
bool DuplicateAttribute(PlaylistElement& root, std::string_view path, std::string_view name, std::string value);
bool SetAttribute(PlaylistElement& root, std::string_view path, std::string_view name, std::string value);
// Null when the path names nothing.
PlaylistElement* FindElement(PlaylistElement& root, std::string_view path);

// The document: an XML declaration, then the tree, indented, with attribute values escaped.
std::string WritePlaylistText(const PlaylistElement& root);
// Writes the document to path, replacing the file; false when it cannot.
bool WritePlaylistFile(const std::string& path, const PlaylistElement& root);

}  // namespace pomly_tools
