// The sandbox's pattern matching (string.find, match, gmatch, gfind, gsub): Lua 5.1 patterns with a depth limit
// and a step count that looks at the run's clock, and literal searches in linear time.
#include <cctype>
#include <cstring>

#include "engine/script_library.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

constexpr int kMaxCaptures = 32;
// Every quantified item and capture is one more nested call of the matcher; past this the pattern is refused
// before the C stack is at risk.
constexpr int kMaxDepth = 200;
constexpr ptrdiff_t kCaptureOpen = -1;
constexpr ptrdiff_t kCapturePosition = -2;
constexpr char kSpecials[] = "^$*+?.([%-";

struct Capture {
  const char* start;
  ptrdiff_t length;
};

// All plain data: an error raised in the middle of a match unwinds past these frames with nothing to destroy.
struct Matcher {
  lua_State* state;
  ScriptBudget* budget;
  const char* source;
  const char* sourceEnd;
  const char* patternEnd;
  // The pattern (after its anchor) has no special character and no ')' (an error once reached): it is searched
  // for as it stands.
  bool literal;
  int depth;
  int level;
  uint32_t steps;
  Capture captures[kMaxCaptures];
};

inline void Step(Matcher& m) {
  if ((++m.steps & 1023u) == 0 || m.budget->interrupted.load(std::memory_order_relaxed)) CheckRunTime(m.state);
}

[[noreturn]] void Fail(Matcher& m, const char* message) {
  luaL_error(m.state, "%s", message);
  __builtin_unreachable();
}

// Past the single-character class that starts at p ("x", "%x", "[...]", ".").
const char* ClassEnd(Matcher& m, const char* p) {
  const char c = *p++;
  if (c == '%') {
    if (p == m.patternEnd) Fail(m, "malformed pattern (ends with '%')");
    return p + 1;
  }
  if (c != '[') return p;
  if (p < m.patternEnd && *p == '^') ++p;
  // The first character of a set is itself even when it is ']'.
  do {
    if (p == m.patternEnd) Fail(m, "malformed pattern (missing ']')");
    if (*p++ == '%' && p < m.patternEnd) ++p;
  } while (p == m.patternEnd || *p != ']');
  return p + 1;
}

// Whether character c is in class letter `letter` (%a, %d, ...; upper case is the complement). Any other letter
// stands for itself.
bool InClass(int c, int letter) {
  bool in = false;
  switch (std::tolower(letter)) {
    case 'a': in = std::isalpha(c); break;
    case 'c': in = std::iscntrl(c); break;
    case 'd': in = std::isdigit(c); break;
    case 'l': in = std::islower(c); break;
    case 'p': in = std::ispunct(c); break;
    case 's': in = std::isspace(c); break;
    case 'u': in = std::isupper(c); break;
    case 'w': in = std::isalnum(c); break;
    case 'x': in = std::isxdigit(c); break;
    case 'z': in = c == 0; break;
    default: return letter == c;
  }
  return std::isupper(letter) ? !in : in;
}

// Whether c is in the set from '[' at `open` to its ']' at `close`.
bool InSet(int c, const char* open, const char* close) {
  const char* p = open + 1;
  bool complement = false;
  if (*p == '^') {
    complement = true;
    ++p;
  }
  for (; p < close; ++p) {
    const int here = static_cast<unsigned char>(*p);
    if (here == '%' && p + 1 < close) {
      ++p;
      if (InClass(c, static_cast<unsigned char>(*p))) return !complement;
    } else if (p + 2 < close && p[1] == '-') {
      if (here <= c && c <= static_cast<unsigned char>(p[2])) return !complement;
      p += 2;
    } else if (here == c) {
      return !complement;
    }
  }
  return complement;
}

// Whether the character at s (which exists) matches the class from p to classEnd.
bool MatchesClass(const char* s, const char* p, const char* classEnd) {
  const int c = static_cast<unsigned char>(*s);
  switch (*p) {
    case '.': return true;
    case '%': return InClass(c, static_cast<unsigned char>(p[1]));
    case '[': return InSet(c, p, classEnd - 1);
    default: return static_cast<unsigned char>(*p) == c;
  }
}

const char* Match(Matcher& m, const char* s, const char* p);

const char* Greedy(Matcher& m, const char* s, const char* p, const char* classEnd) {
  ptrdiff_t count = 0;
  while (s + count < m.sourceEnd && MatchesClass(s + count, p, classEnd)) {
    Step(m);
    ++count;
  }
  for (; count >= 0; --count) {
    if (const char* end = Match(m, s + count, classEnd + 1)) return end;
  }
  return nullptr;
}

const char* Lazy(Matcher& m, const char* s, const char* p, const char* classEnd) {
  for (;;) {
    if (const char* end = Match(m, s, classEnd + 1)) return end;
    if (s == m.sourceEnd || !MatchesClass(s, p, classEnd)) return nullptr;
    ++s;
  }
}

const char* OpenCapture(Matcher& m, const char* s, const char* p, ptrdiff_t kind) {
  if (m.level >= kMaxCaptures) Fail(m, "too many captures");
  m.captures[m.level] = {s, kind};
  ++m.level;
  const char* end = Match(m, s, p);
  if (end == nullptr) --m.level;
  return end;
}

const char* CloseCapture(Matcher& m, const char* s, const char* p) {
  int open = m.level - 1;
  while (open >= 0 && m.captures[open].length != kCaptureOpen) --open;
  if (open < 0) Fail(m, "invalid pattern capture");
  m.captures[open].length = s - m.captures[open].start;
  const char* end = Match(m, s, p);
  if (end == nullptr) m.captures[open].length = kCaptureOpen;
  return end;
}

// %bxy at p (pointing at x): a balanced run from x to its matching y.
const char* Balanced(Matcher& m, const char* s, const char* p) {
  if (p + 1 >= m.patternEnd) Fail(m, "unbalanced pattern");
  if (s >= m.sourceEnd || *s != p[0]) return nullptr;
  int open = 1;
  while (++s < m.sourceEnd) {
    Step(m);
    if (*s == p[1]) {
      if (--open == 0) return s + 1;
    } else if (*s == p[0]) {
      ++open;
    }
  }
  return nullptr;
}

// %1 to %9: the text of an earlier, closed capture again.
const char* BackReference(Matcher& m, const char* s, int digit) {
  const int index = digit - '1';
  if (index < 0 || index >= m.level || m.captures[index].length == kCaptureOpen) Fail(m, "invalid capture index");
  const ptrdiff_t length = m.captures[index].length;
  if (length == kCapturePosition) return nullptr;
  if (m.sourceEnd - s < length || std::memcmp(m.captures[index].start, s, static_cast<size_t>(length)) != 0) {
    return nullptr;
  }
  return s + length;
}

// The end of a match of the pattern from p against the source from s, or null. Single items without a
// quantifier loop here; everything that must be able to back off is one nested call.
const char* MatchItems(Matcher& m, const char* s, const char* p) {
  for (;;) {
    Step(m);
    if (p == m.patternEnd) return s;
    switch (*p) {
      case '(':
        if (p + 1 < m.patternEnd && p[1] == ')') return OpenCapture(m, s, p + 2, kCapturePosition);
        return OpenCapture(m, s, p + 1, kCaptureOpen);
      case ')':
        return CloseCapture(m, s, p + 1);
      case '$':
        if (p + 1 == m.patternEnd) return s == m.sourceEnd ? s : nullptr;
        break;
      case '%':
        if (p + 1 == m.patternEnd) break;
        if (p[1] == 'b') {
          s = Balanced(m, s, p + 2);
          if (s == nullptr) return nullptr;
          p += 4;
          continue;
        }
        if (p[1] == 'f') {
          p += 2;
          if (p == m.patternEnd || *p != '[') Fail(m, "missing '[' after '%f' in pattern");
          const char* setEnd = ClassEnd(m, p);
          const int before = s == m.source ? 0 : static_cast<unsigned char>(s[-1]);
          const int here = s == m.sourceEnd ? 0 : static_cast<unsigned char>(*s);
          if (InSet(before, p, setEnd - 1) || !InSet(here, p, setEnd - 1)) return nullptr;
          p = setEnd;
          continue;
        }
        if (std::isdigit(static_cast<unsigned char>(p[1]))) {
          s = BackReference(m, s, static_cast<unsigned char>(p[1]));
          if (s == nullptr) return nullptr;
          p += 2;
          continue;
        }
        break;
      default:
        break;
    }
    const char* classEnd = ClassEnd(m, p);
    const bool matches = s < m.sourceEnd && MatchesClass(s, p, classEnd);
    const char quantifier = classEnd < m.patternEnd ? *classEnd : '\0';
    switch (quantifier) {
      case '?':
        if (matches) {
          if (const char* end = Match(m, s + 1, classEnd + 1)) return end;
        }
        p = classEnd + 1;
        continue;
      case '*':
        return Greedy(m, s, p, classEnd);
      case '+':
        return matches ? Greedy(m, s + 1, p, classEnd) : nullptr;
      case '-':
        return Lazy(m, s, p, classEnd);
      default:
        if (!matches) return nullptr;
        ++s;
        p = classEnd;
        continue;
    }
  }
}

const char* Match(Matcher& m, const char* s, const char* p) {
  if (++m.depth > kMaxDepth) Fail(m, "pattern too complex");
  const char* end = MatchItems(m, s, p);
  --m.depth;
  return end;
}

bool HasSpecials(const char* pattern, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (std::strchr(kSpecials, pattern[i]) != nullptr && pattern[i] != '\0') return true;
  }
  return false;
}

void Prepare(Matcher& m, lua_State* state, const char* source, size_t sourceLength, const char* pattern,
             const char* patternEnd) {
  m.state = state;
  m.budget = &BudgetOf(state);
  m.source = source;
  m.sourceEnd = source + sourceLength;
  m.patternEnd = patternEnd;
  const auto length = static_cast<size_t>(patternEnd - pattern);
  m.literal = !HasSpecials(pattern, length) && std::memchr(pattern, ')', length) == nullptr;
  m.depth = 0;
  m.level = 0;
  m.steps = 0;
}

// The first occurrence of the literal at `from` or later. The search looks at windows that double in size, so one
// that ends early has read about as far as its match, not to the end of the text (gsub and gmatch search again from
// each match, and a checked build reads the whole range it is given).
const char* FindLiteral(Matcher& m, const char* from, const char* literal, size_t length) {
  size_t window = length * 2 > 4096 ? length * 2 : 4096;
  for (const char* at = from;;) {
    Step(m);
    const auto rest = static_cast<size_t>(m.sourceEnd - at);
    const size_t span = rest < window ? rest : window;
    if (span < length) return nullptr;
    if (const void* found = memmem(at, span, literal, length)) return static_cast<const char*>(found);
    if (span == rest) return nullptr;
    // The next window starts where a match could still begin.
    at += span - length + 1;
    window *= 2;
  }
}

// The first match starting at `from` or later (only at `from` when anchored): its end, with its start in *start.
const char* Search(Matcher& m, const char* from, const char* pattern, bool anchored, const char** start) {
  m.level = 0;
  m.depth = 0;
  if (m.literal) {
    // A literal is found by the C library's linear search, never by trying each position in turn.
    Step(m);
    const auto length = static_cast<size_t>(m.patternEnd - pattern);
    if (static_cast<size_t>(m.sourceEnd - from) < length) return nullptr;
    const char* at = nullptr;
    if (anchored) {
      at = std::memcmp(from, pattern, length) == 0 ? from : nullptr;
    } else {
      at = FindLiteral(m, from, pattern, length);
    }
    if (at == nullptr) return nullptr;
    *start = at;
    return at + length;
  }
  for (const char* s = from;; ++s) {
    m.level = 0;
    m.depth = 0;
    if (const char* end = Match(m, s, pattern)) {
      *start = s;
      return end;
    }
    if (anchored || s >= m.sourceEnd) return nullptr;
  }
}

void PushCapture(Matcher& m, int index, const char* start, const char* end) {
  if (index >= m.level) {
    if (index != 0) Fail(m, "invalid capture index");
    lua_pushlstring(m.state, start, static_cast<size_t>(end - start));
    return;
  }
  const Capture& capture = m.captures[index];
  if (capture.length == kCaptureOpen) Fail(m, "unfinished capture");
  if (capture.length == kCapturePosition) {
    lua_pushinteger(m.state, capture.start - m.source + 1);
  } else {
    lua_pushlstring(m.state, capture.start, static_cast<size_t>(capture.length));
  }
}

// Pushes the captures, or the whole match when there are none and `start` is not null; answers how many.
int PushCaptures(Matcher& m, const char* start, const char* end) {
  const int count = (m.level == 0 && start != nullptr) ? 1 : m.level;
  luaL_checkstack(m.state, count, "too many captures");
  for (int i = 0; i < count; ++i) PushCapture(m, i, start, end);
  return count;
}

// A start position in Lua's terms (1-based, negative from the end) as an offset into a text of `length` bytes.
size_t StartOffset(lua_Integer position, size_t length) {
  if (position < 0) position += static_cast<lua_Integer>(length) + 1;
  if (position <= 0) return 0;
  return static_cast<size_t>(position - 1) > length ? length : static_cast<size_t>(position - 1);
}

int FindOrMatch(lua_State* state, bool find) {
  size_t sourceLength = 0;
  size_t patternLength = 0;
  const char* source = luaL_checklstring(state, 1, &sourceLength);
  const char* pattern = luaL_checklstring(state, 2, &patternLength);
  const size_t from = StartOffset(luaL_optinteger(state, 3, 1), sourceLength);
  CheckRunTime(state);
  Matcher m;
  const char* patternEnd = pattern + patternLength;
  const bool plain = find && (lua_toboolean(state, 4) || !HasSpecials(pattern, patternLength));
  const bool anchored = !plain && patternLength > 0 && *pattern == '^';
  if (anchored) ++pattern;
  Prepare(m, state, source, sourceLength, pattern, patternEnd);
  if (plain) m.literal = true;
  const char* start = nullptr;
  const char* end = Search(m, source + from, pattern, anchored, &start);
  if (end == nullptr) {
    lua_pushnil(state);
    return 1;
  }
  if (!find) return PushCaptures(m, start, end);
  lua_pushinteger(state, start - source + 1);
  lua_pushinteger(state, end - source);
  return PushCaptures(m, nullptr, nullptr) + 2;
}

int Find(lua_State* state) { return FindOrMatch(state, true); }
int MatchFunction(lua_State* state) { return FindOrMatch(state, false); }

// The iterator gmatch returns: upvalues are the text, the pattern and the offset the next search starts at. A
// leading '^' is an ordinary character here, as it always was for gmatch.
int NextMatch(lua_State* state) {
  size_t sourceLength = 0;
  size_t patternLength = 0;
  const char* source = lua_tolstring(state, lua_upvalueindex(1), &sourceLength);
  const char* pattern = lua_tolstring(state, lua_upvalueindex(2), &patternLength);
  const auto from = static_cast<size_t>(lua_tointeger(state, lua_upvalueindex(3)));
  if (from > sourceLength) return 0;
  CheckRunTime(state);
  Matcher m;
  Prepare(m, state, source, sourceLength, pattern, pattern + patternLength);
  const char* start = nullptr;
  const char* end = Search(m, source + from, pattern, false, &start);
  if (end == nullptr) {
    lua_pushinteger(state, static_cast<lua_Integer>(sourceLength + 1));
    lua_replace(state, lua_upvalueindex(3));
    return 0;
  }
  // An empty match moves on by one, so the iteration ends.
  lua_pushinteger(state, (end - source) + (end == start ? 1 : 0));
  lua_replace(state, lua_upvalueindex(3));
  return PushCaptures(m, start, end);
}

int Gmatch(lua_State* state) {
  luaL_checkstring(state, 1);
  luaL_checkstring(state, 2);
  lua_settop(state, 2);
  lua_pushinteger(state, 0);
  lua_pushcclosure(state, NextMatch, 3);
  return 1;
}

// Appends the replacement of the match from start to end: the replacement text with %0-%9, or what the table
// or function gives (the match itself for false or nil).
void AddReplacement(Matcher& m, luaL_Buffer* out, const char* start, const char* end) {
  lua_State* state = m.state;
  const int kind = lua_type(state, 3);
  if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
    size_t length = 0;
    const char* text = lua_tolstring(state, 3, &length);
    for (size_t i = 0; i < length; ++i) {
      Step(m);
      if (text[i] != '%' || i + 1 == length) {
        luaL_addchar(out, text[i]);
        continue;
      }
      const char next = text[++i];
      if (!std::isdigit(static_cast<unsigned char>(next))) {
        luaL_addchar(out, next);
      } else if (next == '0') {
        luaL_addlstring(out, start, static_cast<size_t>(end - start));
      } else {
        PushCapture(m, next - '1', start, end);
        luaL_addvalue(out);
      }
    }
    return;
  }
  if (kind == LUA_TFUNCTION) {
    lua_pushvalue(state, 3);
    const int count = PushCaptures(m, start, end);
    lua_call(state, count, 1);
  } else {
    PushCapture(m, 0, start, end);
    lua_gettable(state, 3);
  }
  if (!lua_toboolean(state, -1)) {
    lua_pop(state, 1);
    lua_pushlstring(state, start, static_cast<size_t>(end - start));
  } else if (!lua_isstring(state, -1)) {
    luaL_error(state, "invalid replacement value (a %s)", luaL_typename(state, -1));
  }
  luaL_addvalue(out);
}

int Gsub(lua_State* state) {
  size_t sourceLength = 0;
  size_t patternLength = 0;
  const char* source = luaL_checklstring(state, 1, &sourceLength);
  const char* pattern = luaL_checklstring(state, 2, &patternLength);
  const int kind = lua_type(state, 3);
  luaL_argcheck(state, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                "string/function/table expected");
  const lua_Integer most = luaL_optinteger(state, 4, static_cast<lua_Integer>(sourceLength) + 1);
  lua_settop(state, 3);
  CheckRunTime(state);
  const char* patternEnd = pattern + patternLength;
  const bool anchored = patternLength > 0 && *pattern == '^';
  if (anchored) ++pattern;
  Matcher m;
  Prepare(m, state, source, sourceLength, pattern, patternEnd);
  luaL_Buffer out;
  luaL_buffinit(state, &out);
  const char* at = source;
  lua_Integer count = 0;
  while (count < most) {
    const char* start = nullptr;
    const char* end = Search(m, at, pattern, anchored, &start);
    if (end == nullptr) break;
    luaL_addlstring(&out, at, static_cast<size_t>(start - at));
    ++count;
    AddReplacement(m, &out, start, end);
    if (end > start) {
      at = end;
    } else if (start < m.sourceEnd) {
      luaL_addchar(&out, *start);
      at = start + 1;
    } else {
      at = m.sourceEnd;
      break;
    }
    if (anchored) break;
  }
  luaL_addlstring(&out, at, static_cast<size_t>(m.sourceEnd - at));
  luaL_pushresult(&out);
  lua_pushinteger(state, count);
  return 2;
}

void SetStringFunction(lua_State* state, const char* name, lua_CFunction function) {
  lua_getglobal(state, LUA_STRLIBNAME);
  lua_pushcfunction(state, function);
  lua_setfield(state, -2, name);
  lua_pop(state, 1);
}

}  // namespace

void InstallPatternFunctions(lua_State* state) {
  SetStringFunction(state, "find", Find);
  SetStringFunction(state, "match", MatchFunction);
  SetStringFunction(state, "gmatch", Gmatch);
  // The old name is the same function.
  lua_getglobal(state, LUA_STRLIBNAME);
  lua_getfield(state, -1, "gmatch");
  lua_setfield(state, -2, "gfind");
  lua_pop(state, 1);
  SetStringFunction(state, "gsub", Gsub);
}
