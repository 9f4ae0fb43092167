// JEX_DirectorTag: a named point on a director's timeline that stops, pauses, marks or triggers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// What a tag does when its director crosses it. The file may hold any other value: such a tag stays in its list
// but never acts.
enum class JEX_TagType : int32_t {
  Stop = 0,
  // A target for play-to-tag; crossing it alone does nothing.
  Marker = 1,
  // Holds the director for the tag's param seconds.
  Pause = 3,
  // Stops like Stop.
  StopToo = 100,
  // Posts a timeline-trigger event with the tag's name and data.
  Trigger = 101,
};

// In which playing direction a tag acts.
enum class JEX_TagDirection : int32_t {
  Both = 0,
  Forward = 1,
  Reverse = 2,
};

struct JEX_DirectorTag {
  JEX_DirectorTag() = default;
  // The data text starts empty.
  JEX_DirectorTag(std::string tagName, JEX_TagType tagType, float tagTime, float tagParam,
                  JEX_TagDirection tagDirection)
      : name(std::move(tagName)), type(tagType), direction(tagDirection), time(tagTime), param(tagParam) {}

  // Whether the tag acts while its director plays forward (reversed false) or in reverse.
  bool MatchesDirection(bool reversed) const {
    return direction == JEX_TagDirection::Both ||
           direction == (reversed ? JEX_TagDirection::Reverse : JEX_TagDirection::Forward);
  }
  // Whether crossing the tag can do anything: the types the step scans for.
  bool Acts() const {
    return type == JEX_TagType::Stop || type == JEX_TagType::Marker || type == JEX_TagType::Pause ||
           type == JEX_TagType::StopToo || type == JEX_TagType::Trigger;
  }

  std::string name;
  // Free text set by the clients and sent with trigger events.
  std::string data;
  JEX_TagType type = JEX_TagType::Stop;
  JEX_TagDirection direction = JEX_TagDirection::Both;
  float time = 0.0f;
  // Pause length in seconds.
  float param = 0.0f;
};
