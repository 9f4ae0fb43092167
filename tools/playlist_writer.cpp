// Playlist-file writer for test fixtures: builds the element tree, applies the switches, writes the XML text.
#include "tools/playlist_writer.h"

#include <algorithm>
#include <fstream>

namespace pomly_tools {
namespace {

// Turns a programme description into a tree of elements, lets a test alter that tree, and prints
// it as XML. BuildPlaylist makes the tree; the omit, duplicate and set functions edit it in place,
// finding their target through Locate; WritePlaylistText walks the result recursively. Nothing
// checks the tree against the format on the way, so each edit reaches the text as it stands. Edits
// apply in call order, and an indexed path counts the children present at that moment.
PlaylistElement Element(std::string name, std::vector<std::pair<std::string, std::string>> attributes = {}) {
  return PlaylistElement{std::move(name), std::move(attributes), {}};
}

// An empty value leaves the attribute out altogether. To get an attribute with empty text, call
// SetAttribute on the built tree.
void AddIfSet(PlaylistElement& element, const char* name, const std::string& value) {
  if (!value.empty()) element.attributes.emplace_back(name, value);
}

PlaylistElement Span(const char* name, const char* refName, const PlaylistSpan& span) {
  return Element(name, {{"start", span.start}, {"end", span.end}, {refName, span.ref}});
}

// "Name" or "Name[i]".
bool SplitStep(std::string_view step, std::string_view& name, size_t& index) {
  index = 0;
  const size_t open = step.find('[');
  if (open == std::string_view::npos) {
    name = step;
    return !name.empty();
  }
  // The bracket must close the step and hold at least one character. "Track[1]" has its bracket at
  // 5 and size 8, so 7 > 7 fails and it passes; "Track[]" has size 7, so 7 > 6 rejects it.
  if (step.back() != ']' || open + 2 > step.size() - 1) return false;
  name = step.substr(0, open);
  for (char digit : step.substr(open + 1, step.size() - open - 2)) {
    if (digit < '0' || digit > '9') return false;
    index = index * 10 + static_cast<size_t>(digit - '0');
  }
  // Rejects a step such as "[0]", which has an index but no name.
  return !name.empty();
}

// The parent of the element the path names and that element's position among the parent's children.
bool Locate(PlaylistElement& root, std::string_view path, PlaylistElement*& parent, size_t& position) {
  PlaylistElement* current = &root;
  // Stays null when the path is empty, which is how callers recognise the root: it has no parent
  // to be erased from or copied into.
  parent = nullptr;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    std::string_view name;
    size_t index = 0;
    if (!SplitStep(step, name, index)) return false;
    size_t seen = 0;
    bool found = false;
    for (size_t i = 0; i < current->children.size(); ++i) {
      // The index counts only children of the same name, while position counts all of them. In
      // "Declaration/Videos" the index is 0 but the position is 1, since Scenes comes first.
      if (current->children[i].name != name) continue;
      if (seen++ == index) {
        parent = current;
        position = i;
        found = true;
        break;
      }
    }
    // By now parent and position may describe an earlier step of the path, so they mean nothing
    // unless the result is true.
    if (!found) return false;
    current = &parent->children[position];
  }
  return true;
}

std::string Escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      // Values are written between double quotes, so a quote inside one would end it early.
      case '"': escaped += "&quot;"; break;
      default: escaped += c; break;
    }
  }
  return escaped;
}

void WriteElement(const PlaylistElement& element, size_t depth, std::string& out) {
  out.append(depth * 2, ' ');
  out += '<';
  out += element.name;
  for (const auto& [name, value] : element.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    out += Escape(value);
    out += '"';
  }
  // An element without children closes itself, so an empty Scenes becomes a single "<Scenes/>"
  // line.
  if (element.children.empty()) {
    out += "/>\n";
    return;
  }
  out += ">\n";
  for (const PlaylistElement& child : element.children) WriteElement(child, depth + 1, out);
  out.append(depth * 2, ' ');
  out += "</";
  out += element.name;
  out += ">\n";
}

}  // namespace

PlaylistElement BuildPlaylist(const PlaylistContent& content) {
  PlaylistElement root = Element("Playlist");
  AddIfSet(root, "version", content.version);
  AddIfSet(root, "Loop", content.loop);
  AddIfSet(root, "Duration", content.duration);

  PlaylistElement declaration = Element("Declaration");
  // Scenes, like Tracks below, is written even when it has no entries; Videos and VideoInputs are
  // not unless their flag is set.
  PlaylistElement scenes = Element("Scenes");
  for (const PlaylistDeclared& scene : content.scenes) {
    scenes.children.push_back(Element("Scene", {{"id", scene.id}, {"url", scene.url}}));
  }
  declaration.children.push_back(std::move(scenes));
  if (!content.videos.empty() || content.writeEmptyVideos) {
    PlaylistElement videos = Element("Videos");
    for (const PlaylistDeclared& video : content.videos) {
      videos.children.push_back(Element("Video", {{"id", video.id}, {"url", video.url}}));
    }
    declaration.children.push_back(std::move(videos));
  }
  // Children are held by value, so each element is completed before it is moved into its parent.
  root.children.push_back(std::move(declaration));

  PlaylistElement tracks = Element("Tracks");
  for (const PlaylistTrackContent& track : content.tracks) {
    PlaylistElement element = Element("Track", {{"id", track.id}});
    for (const PlaylistSpan& info : track.infos) element.children.push_back(Span("TrackInfo", "sceneid", info));
    tracks.children.push_back(std::move(element));
  }
  root.children.push_back(std::move(tracks));

  if (!content.videoInputs.empty() || content.writeEmptyVideoInputs) {
    PlaylistElement inputs = Element("VideoInputs");
    for (const PlaylistVideoInputContent& input : content.videoInputs) {
      PlaylistElement element = Element("VideoInput", {{"input", input.input}});
      for (const PlaylistSpan& info : input.infos) element.children.push_back(Span("VideoInfo", "videoid", info));
      inputs.children.push_back(std::move(element));
    }
    root.children.push_back(std::move(inputs));
  }
  return root;
}

PlaylistElement* FindElement(PlaylistElement& root, std::string_view path) {
  PlaylistElement* parent = nullptr;
  size_t position = 0;
  if (!Locate(root, path, parent, position)) return nullptr;
  // The pointer leads into the tree's own vectors. Inserting or erasing elements can invalidate
  // it, so look the element up again after such an edit.
  return parent == nullptr ? &root : &parent->children[position];
}

bool OmitElement(PlaylistElement& root, std::string_view path) {
  PlaylistElement* parent = nullptr;
  size_t position = 0;
  if (!Locate(root, path, parent, position) || parent == nullptr) return false;
  // Later siblings move up: once "Tracks/Track[0]" is gone, the former Track[1] answers to that
  // path.
  parent->children.erase(parent->children.begin() + static_cast<std::ptrdiff_t>(position));
  return true;
}

bool DuplicateElement(PlaylistElement& root, std::string_view path) {
  PlaylistElement* parent = nullptr;
  size_t position = 0;
  if (!Locate(root, path, parent, position) || parent == nullptr) return false;
  // Copies the whole subtree before the insertion, which may shift or reallocate the vector
  // holding the original.
  PlaylistElement copy = parent->children[position];
  parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(position) + 1, std::move(copy));
  return true;
}

bool OmitAttribute(PlaylistElement& root, std::string_view path, std::string_view name) {
  PlaylistElement* element = FindElement(root, path);
  if (element == nullptr) return false;
  auto& attributes = element->attributes;
  const auto found = std::find_if(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
  if (found == attributes.end()) return false;
  // Removes the first match only, so an attribute that was duplicated is still present once.
  attributes.erase(found);
  return true;
}

bool DuplicateAttribute(PlaylistElement& root, std::string_view path, std::string_view name, std::string value) {
  PlaylistElement* element = FindElement(root, path);
  if (element == nullptr) return false;
  auto& attributes = element->attributes;
  const auto found = std::find_if(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
  if (found == attributes.end()) return false;
  // Leaves two attributes of one name, which well-formed XML forbids; the first keeps its value.
  attributes.emplace(found + 1, std::string(name), std::move(value));
  return true;
}

bool SetAttribute(PlaylistElement& root, std::string_view path, std::string_view name, std::string value) {
  PlaylistElement* element = FindElement(root, path);
  if (element == nullptr) return false;
  auto& attributes = element->attributes;
  const auto found = std::find_if(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
  // A missing attribute is added at the end. When the name occurs twice, only the first occurrence
  // changes.
  if (found == attributes.end()) {
    attributes.emplace_back(std::string(name), std::move(value));
  } else {
    found->second = std::move(value);
  }
  return true;
}

std::string WritePlaylistText(const PlaylistElement& root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  WriteElement(root, 0, out);
  return out;
}

bool WritePlaylistFile(const std::string& path, const PlaylistElement& root) {
  // Binary mode keeps each line end a single "\n" on every platform.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  const std::string text = WritePlaylistText(root);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write that fails only at that point still shows in the state
  // returned below.
  file.close();
  return static_cast<bool>(file);
}

}  // namespace pomly_tools
