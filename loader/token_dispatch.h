// The record dispatcher's table: which reader builds the object of each token type.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "loader/record_readers.h"
#include "scene/token_types.h"

// What the dispatcher does with a reader's object besides returning it.
enum class TokenReaderKind : uint8_t {
  Object,   // nothing more
  Channel,  // kept in the build's channel list, which scene assembly binds to the targets
};

struct TokenReaderEntry {
  JEX_TokenType type = JEX_TokenType::SCENE;
  RecordReader reader = nullptr;
  TokenReaderKind kind = TokenReaderKind::Object;
};

// One slot per named token type, so a look-up is one index. Types without a reader, and every type outside the
// named range, find nothing: such a record yields no object and nothing is logged.
class TokenDispatchTable {
 public:
  // Later entries of the same type replace earlier ones; entries of an unnamed type are dropped.
  TokenDispatchTable(std::initializer_list<TokenReaderEntry> entries);

  // Puts the entry in its type's slot, replacing what was there; an unnamed type is dropped.
  void Set(const TokenReaderEntry& entry);

  // The entry of the type, or null when it has no reader.
  const TokenReaderEntry* Find(JEX_TokenType type) const;

 private:
  std::array<TokenReaderEntry, kTokenTypeCount> m_entries{};
};

// The engine's table.
const TokenDispatchTable& DefaultTokenDispatch();
