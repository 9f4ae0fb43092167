// Readers of the three director records: channels, flags, tags, name, tree links and the optional reverse flag.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/bin_reader.h"
#include "loader/loader_context.h"
#include "loader/reader_support.h"
#include "loader/record_readers.h"
#include "render/api/default_factory.h"
#include "scene/director.h"

namespace {

enum class TagLayout : uint8_t {
  Times,     // DIRECTOR_F: a block of times, one unnamed stop tag per time
  Records,   // DIRECTOR_F2: full tag records
  WithData,  // type 94: full tag records, each followed by its data text
};

// Each channel entry is a channel id and a word the reader does not use.
constexpr uint64_t kChannelEntryBytes = 8;
// The least a tag record takes: name count, time, type, param and direction (and the data count).
constexpr uint64_t kTagRecordBytes = 20;
constexpr uint64_t kTagRecordWithDataBytes = 24;

struct Reading {
  LoaderContext& context;
  BinReaderMem& payload;
};

// The outcome of one part of the record.
enum class Part : uint8_t { Read, Refused, Damaged };

Part ReadChannels(const Reading& r, JEX_Director& director) {
  const int32_t count = r.payload.ReadInt32();
  if (count <= 0) return Part::Read;
  if (static_cast<uint64_t>(count) * kChannelEntryBytes > RemainingBytes(r.payload)) return Part::Damaged;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t id = r.payload.ReadUInt32();
    r.payload.ReadUInt32();
    // A channel that loads nothing (one without keys, say) is left out; an object that is no channel is not.
    std::shared_ptr<JEX_Base> channel = r.context.LoadObjectByID(id, kLoadModeNormal);
    if (channel && !director.AddChannel(std::move(channel))) return Part::Refused;
  }
  return Part::Read;
}

Part ReadTagTimes(const Reading& r, JEX_Director& director) {
  const int32_t tagCount = r.payload.ReadInt32();
  if (tagCount <= 0) return Part::Read;
  const int32_t byteCount = r.payload.ReadInt32();
  // A tag count with an empty time block makes no tags.
  if (byteCount <= 0) return Part::Read;
  SizedBlock times;
  if (!ReadBlockBytes(r.payload, static_cast<uint32_t>(byteCount), sizeof(float), times)) return Part::Damaged;
  if (times.count < static_cast<uint32_t>(tagCount)) return Part::Damaged;
  const uint8_t* bytes = times.bytes.get();
  for (int32_t i = 0; i < tagCount; ++i) {
    float time;
    std::memcpy(&time, bytes + static_cast<size_t>(i) * sizeof(float), sizeof(float));
    director.AddTagFields(std::string(), JEX_TagType::Stop, time, 0.0f, JEX_TagDirection::Both);
  }
  return Part::Read;
}

// Tag records: name, time, type, param, direction, and with the data layout the data text. A text that runs
// past the payload leaves every later field unplaceable, so it is damage, like a count the bytes cannot hold.
Part ReadTagRecords(const Reading& r, JEX_Director& director, bool withData) {
  const int32_t tagCount = r.payload.ReadInt32();
  if (tagCount <= 0) return Part::Read;
  const uint64_t leastBytes = withData ? kTagRecordWithDataBytes : kTagRecordBytes;
  if (static_cast<uint64_t>(tagCount) * leastBytes > RemainingBytes(r.payload)) return Part::Damaged;
  for (int32_t i = 0; i < tagCount; ++i) {
    JEX_DirectorTag tag;
    if (!ReadCountedTextStrict(r.payload, tag.name)) return Part::Damaged;
    tag.time = r.payload.ReadFloat();
    tag.type = static_cast<JEX_TagType>(r.payload.ReadUInt32());
    tag.param = r.payload.ReadFloat();
    tag.direction = static_cast<JEX_TagDirection>(r.payload.ReadUInt32());
    if (withData && !ReadCountedTextStrict(r.payload, tag.data)) return Part::Damaged;
    director.AddTag(std::move(tag));
  }
  return Part::Read;
}

// A child or sibling link: the id and a word the reader does not use. Id 0 is no link, and so is an id that
// loads nothing; an object that is no director refuses the whole record.
template <typename Set>
Part ReadTreeLink(const Reading& r, Set set) {
  const uint32_t id = r.payload.ReadUInt32();
  r.payload.ReadUInt32();
  if (id == 0) return Part::Read;
  std::shared_ptr<JEX_Base> linked = r.context.LoadObjectByID(id, kLoadModeNormal);
  if (linked && !set(std::move(linked))) return Part::Refused;
  return Part::Read;
}

std::shared_ptr<JEX_Base> ReadDirector(LoaderContext& context, BinReaderMem& payload, TagLayout layout,
                                       const char* module) {
  std::shared_ptr<JEX_DirectorF> director = ObjectFactory().CreateDirector();
  const Reading r{context, payload};

  switch (ReadChannels(r, *director)) {
    case Part::Damaged:
      return DamagedRecord(module, "more channels than the record holds");
    case Part::Refused:
      return nullptr;
    case Part::Read:
      break;
  }

  director->SetAutoStart(payload.ReadByte() != 0);
  director->SetEnabled(payload.ReadByte() != 0);

  const Part tags = layout == TagLayout::Times ? ReadTagTimes(r, *director)
                                               : ReadTagRecords(r, *director, layout == TagLayout::WithData);
  if (tags == Part::Damaged) return DamagedRecord(module, "the tags do not fit the record");

  std::string name = ReadCountedText(payload);
  // Directors are found by name; a nameless one is what a damaged name field reads as.
  if (name.empty()) return DamagedRecord(module, "the director has no name");
  director->SetDirectorName(std::move(name));

  if (ReadTreeLink(r, [&](std::shared_ptr<JEX_Base> child) { return director->SetFirstChild(std::move(child)); }) ==
      Part::Refused) {
    return nullptr;
  }
  if (ReadTreeLink(r, [&](std::shared_ptr<JEX_Base> next) { return director->SetNextSibling(std::move(next)); }) ==
      Part::Refused) {
    return nullptr;
  }

  // The reverse flag is optional: a record may end right after the links.
  if (payload.GetPosition() < payload.GetSize()) director->SetReverse(payload.ReadByte() != 0);

  director->UpdateLengthTree();
  return director;
}

}  // namespace

std::shared_ptr<JEX_Base> LoadDirectorF(LoaderContext& context, BinReaderMem& payload) {
  return ReadDirector(context, payload, TagLayout::Times, "LoadDirectorF");
}

std::shared_ptr<JEX_Base> LoadDirectorF2(LoaderContext& context, BinReaderMem& payload) {
  return ReadDirector(context, payload, TagLayout::Records, "LoadDirectorF2");
}

std::shared_ptr<JEX_Base> LoadDirectorF3(LoaderContext& context, BinReaderMem& payload) {
  return ReadDirector(context, payload, TagLayout::WithData, "LoadDirectorF3");
}
