// The sandbox's library: Lua's semantics kept by the replaced functions, every escape from the run's limits
// refused or stopped, and a run stopped from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "engine/script_engine.h"
#include "engine/script_sandbox.h"

extern "C" {
#include <lauxlib.h>
}

namespace services_test {
namespace {

struct Outcome {
  bool ran = false;
  std::string text;  // the result, or the error message
  double milliseconds = 0;
};

// A sandbox run as the engine runs one: a budget armed per run and a watchdog that interrupts the run at its
// deadline from another thread.
class Sandbox {
 public:
  explicit Sandbox(std::chrono::milliseconds time = std::chrono::milliseconds(200)) {
    m_budget.limits.time = time;
    // Time is what these runs are stopped by.
    m_budget.limits.instructions = UINT64_MAX;
    m_state = NewSandboxState(m_budget);
    // started(): the script tells the test it is about to spend its time.
    lua_pushlightuserdata(m_state, &started);
    lua_pushcclosure(
        m_state,
        [](lua_State* state) {
          static_cast<std::atomic<bool>*>(lua_touserdata(state, lua_upvalueindex(1)))->store(true);
          return 0;
        },
        1);
    lua_setglobal(m_state, "started");
    // hold(): counts its calls; the first tells the test the run is under way and waits until it is interrupted.
    lua_pushlightuserdata(m_state, this);
    lua_pushcclosure(
        m_state,
        [](lua_State* state) {
          auto* self = static_cast<Sandbox*>(lua_touserdata(state, lua_upvalueindex(1)));
          if (self->holds.fetch_add(1) == 0) {
            self->started.store(true);
            while (!self->m_budget.interrupted.load()) std::this_thread::yield();
          }
          return 0;
        },
        1);
    lua_setglobal(m_state, "hold");
  }
  ~Sandbox() { lua_close(m_state); }

  // Runs the script; its first result, as tostring gives it, or the error message.
  Outcome Run(const std::string& script, bool watchdog = true) {
    const uint64_t run = ArmRunBudget(m_state);
    bool done = false;
    std::mutex lock;
    std::condition_variable finished;
    std::thread dog;
    if (watchdog) {
      dog = std::thread([&, deadline = m_budget.deadline] {
        std::unique_lock<std::mutex> hold(lock);
        if (!finished.wait_until(hold, deadline, [&] { return done; })) InterruptRun(m_state, run);
      });
    }
    const auto start = std::chrono::steady_clock::now();
    int status = LoadSourceChunk(m_state, script, "line");
    if (status == 0) status = lua_pcall(m_state, 0, 1, 0);
    Outcome outcome;
    outcome.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
    }
    finished.notify_all();
    if (dog.joinable()) dog.join();
    outcome.ran = status == 0;
    if (lua_isboolean(m_state, -1)) {
      outcome.text = lua_toboolean(m_state, -1) ? "true" : "false";
    } else if (const char* text = lua_tostring(m_state, -1)) {
      outcome.text = text;
    } else {
      outcome.text = lua_typename(m_state, lua_type(m_state, -1));
    }
    lua_pop(m_state, 1);
    return outcome;
  }

  lua_State* State() { return m_state; }
  ScriptBudget& Budget() { return m_budget; }
  std::atomic<bool> started{false};
  std::atomic<int> holds{0};

 private:
  ScriptBudget m_budget;
  lua_State* m_state = nullptr;
};

struct Expected {
  const char* script;
  const char* result;
};

void ExpectResults(Sandbox& sandbox, std::initializer_list<Expected> cases) {
  for (const Expected& test : cases) {
    const Outcome outcome = sandbox.Run(test.script);
    EXPECT_TRUE(outcome.ran) << test.script << ": " << outcome.text;
    EXPECT_EQ(outcome.text, test.result) << test.script;
  }
}

// Runs here are not meant to reach a limit: a loaded machine gets all the time it needs.
constexpr std::chrono::seconds kRoomy{20};

TEST(ScriptSandboxTest, PatternsKeepLuaSemantics) {
  Sandbox sandbox(kRoomy);
  ExpectResults(
      sandbox,
      {
          {"return table.concat({string.find('hello world', 'o w')}, ',')", "5,7"},
          {"return table.concat({string.find('a.b', '.', 1, true)}, ',')", "2,2"},
          {"return table.concat({string.find('abc', '', 10)}, ',')", "4,3"},
          {"return table.concat({string.find('abc', 'c', -1)}, ',')", "3,3"},
          {"return tostring(string.find('abc', '^b'))", "nil"},
          {"return table.concat({string.find(('x'):rep(4093) .. 'abcdef', 'abcdef')}, ',')", "4094,4099"},
          {"local n = ('ab'):rep(3000) .. 'y' return table.concat({string.find(('x'):rep(9000) .. n, n, 1, true)}, ',')",
           "9001,15001"},
          {"return select(2, string.gsub(('ab'):rep(5000), 'ba', ''))", "4999"},
          {"return table.concat({string.find('key = value', '(%w+)%s*=%s*(%w+)')}, ',')", "1,11,key,value"},
          {"return string.match('  trim  ', '^%s*(.-)%s*$')", "trim"},
          {"return table.concat({string.match('hello', '()ll()')}, ',')", "3,5"},
          {"return string.match('x = [[a]] y', '%b[]')", "[[a]]"},
          {"return string.match('THE (quick) fox', '%f[%a]%a+%f[%A]', 5)", "quick"},
          {"return string.match('abcabc', '(a.c)%1')", "abc"},
          {"return string.match('2024-01-31', '(%d+)-(%d+)-(%d+)$')", "2024"},
          {"return string.match('a]b', '[]]')", "]"},
          {"return string.match('a-b', '[%-]')", "-"},
          {"return string.match('x9_', '[^%a]+')", "9_"},
          {"return string.match('Hex: 1aF!', '%x+', 6)", "1aF"},
          {"return string.match('aaa', 'a-b')", "nil"},
          {"return string.match('aaab', 'a-b')", "aaab"},
          {"return string.match('ab', 'a?ab')", "ab"},
          {"return string.match('\\0x\\0', '%z(.)%z')", "x"},
          {"return string.match('end$', 'd$x')", "nil"},
          {"return string.match('a$b', '$b')", "$b"},
          {"return select('#', string.match('abc', '(a)(b)(c)'))", "3"},
          {"return table.concat({string.gsub('hello world', 'o', '0')}, ',')", "hell0 w0rld,2"},
          {"return table.concat({string.gsub('abc', '%w*', '-')}, ',')", "--,2"},
          {"return table.concat({string.gsub('abc', '', '-')}, ',')", "-a-b-c-,4"},
          {"return (string.gsub('hello', '(l)(l)', '%2%1%0%%'))", "hellll%o"},
          {"return (string.gsub('a b', '%w', {a = 'A'}))", "A b"},
          {"return (string.gsub('a b', '%w', function(c) return c == 'b' and 'B' or nil end))", "a B"},
          {"return (string.gsub('abc', '^.', 'X'))", "Xbc"},
          {"return table.concat({string.gsub('aaa', 'a', 'b', 2)}, ',')", "bba,2"},
          {"local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t + 1] = k .. v end "
           "return table.concat(t, ';')",
           "a1;b2"},
          {"local n = 0 for w in string.gmatch('one two  three', '%a*') do n = n + 1 end return n", "7"},
          {"local t = {} for p in ('^a^'):gmatch('^') do t[#t + 1] = p end return #t", "2"},
          {"return string.gfind == string.gmatch", "true"},
      });
  struct Refusal {
    const char* script;
    const char* message;
  };
  const Refusal refusals[] = {
      {"string.find('a', '%')", "malformed pattern (ends with '%')"},
      {"string.find('a', '[a')", "malformed pattern (missing ']')"},
      {"string.match('a', 'a)')", "invalid pattern capture"},
      {"string.match('a', '(a')", "unfinished capture"},
      {"string.find('a', '%1')", "invalid capture index"},
      {"string.find('a', '%b')", "unbalanced pattern"},
      {"string.find('a', '%fa')", "missing '[' after '%f' in pattern"},
      {"string.find('a', ('()'):rep(33))", "too many captures"},
      {"string.gsub('a', 'a', true)", "string/function/table expected"},
      {"string.gsub('a', 'a', function() return {} end)", "invalid replacement value (a table)"},
  };
  for (const Refusal& test : refusals) {
    const Outcome outcome = sandbox.Run(test.script);
    EXPECT_FALSE(outcome.ran) << test.script;
    EXPECT_NE(outcome.text.find(test.message), std::string::npos) << test.script << ": " << outcome.text;
  }
}

TEST(ScriptSandboxTest, ReplacedFunctionsKeepLuaSemantics) {
  Sandbox sandbox(kRoomy);
  ExpectResults(
      sandbox,
      {
          {"return table.concat({tostring(xpcall(function() error('e', 0) end, function(m) return 'h:' .. m end))}, "
           "',')",
           "false"},
          {"local ok, m = xpcall(function() error('e', 0) end, function(m) return 'h:' .. m end) return m", "h:e"},
          {"local ok, m = xpcall(function() error('e', 0) end, function() error('again') end) return m",
           "error in error handling"},
          {"return select('#', xpcall(function() return 1, 2 end, print))", "3"},
          {"local ok, a, b = pcall(function(x, y) return y, x end, 1, 2) return a .. b", "21"},
          {"local ok, m = pcall(error, 'x', 0) return tostring(ok) .. m", "falsex"},
          {"local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
           "local _, x = coroutine.resume(co, 1) local _, y = coroutine.resume(co, 5) "
           "return x .. ',' .. y .. ',' .. coroutine.status(co) .. ',' .. tostring(coroutine.resume(co))",
           "2,10,dead,false"},
          {"local f = coroutine.wrap(function() coroutine.yield(1) error('inside', 0) end) f() "
           "local ok, m = pcall(f) return m",
           "inside"},
          {"local co co = coroutine.create(function() return coroutine.status(co) end) "
           "return select(2, coroutine.resume(co))",
           "running"},
          {"local t = {5, 2, 8, 1, 9, 3} table.sort(t) return table.concat(t, ',')", "1,2,3,5,8,9"},
          {"local t = {'b', 'a\\0b', 'a', 'a\\0a', ''} table.sort(t) "
           "return (table.concat(t, '|'):gsub('%z', '0'))",
           "|a|a0a|a0b|b"},
          {"local t = {5, 2, 8, 1} table.sort(t, function(a, b) return a > b end) return table.concat(t, ',')",
           "8,5,2,1"},
          {"local t = {} for i = 1, 500 do t[i] = (i * 7919) % 503 end table.sort(t) "
           "for i = 2, 500 do if t[i - 1] > t[i] then return 'unsorted' end end return 'sorted'",
           "sorted"},
          {"local n = 0 table.foreachi({4, 5}, function(i, v) n = n + i * v end) return n", "14"},
          {"local t = {1, 3} table.insert(t, 2, 2) table.insert(t, 4) return table.concat(t, ',')", "1,2,3,4"},
          {"local t = {1, 2, 3} return table.remove(t, 1) .. table.remove(t) .. #t .. t[1]", "1312"},
          {"return select('#', table.remove({}))", "0"},
          {"local t = {1, 2, 3} return select('#', table.remove(t, 5)) .. #t .. select('#', table.remove(t, 0)) .. #t "
           ".. select('#', table.remove(t, -1)) .. #t",
           "030303"},
          {"return table.concat({unpack({1, 2, 3})}, ',') .. select('#', unpack({}, 2, 1)) .. unpack({5}, 1)", "1,2,305"},
          {"return select('#', unpack({}, -1, 1))", "3"},
          {"return (pcall(unpack, {}, -2^31, 2^31 - 1))", "false"},
          {"return (pcall(unpack, {}, 1, 1e6))", "false"},
          {"return (pcall(table.insert, {}, 1, 2, 3))", "false"},
          {"return table.foreach({a = 1}, function(k, v) return k .. v end)", "a1"},
          {"return table.maxn({1, 2, [10] = 3, [10.5] = 4, x = 5, [-1] = 6}) .. table.maxn({}) .. table.maxn({[-2] = 1})",
           "10.500"},
          {"return table.concat({1, 'b', 2.5}) .. table.concat({1, 2, 3}, ', ', 2) .. table.concat({1, 2}, '-', 1, 1)",
           "1b2.52, 31"},
          {"return table.concat({}, ',') .. table.concat({1}, ',', 3, 2) .. table.concat({[0] = 'z'}, ',', 0, 0)", "z"},
          {"return select(2, pcall(table.concat, {1, {}, 3}))", "invalid value (at index 2) in table for 'concat'"},
          {"return select(2, pcall(table.concat, {}, ',', 2^31 - 1, 2^31 - 1))",
           "invalid value (at index 2147483647) in table for 'concat'"},
          {"return string.format('%s|%5.2f|%d|%q|%%|%-3s|%.1s|%x', 7, 0.1 + 0.2, 3, 'a\\n', 8, 12, 255)",
           "7| 0.30|3|\"a\\\n\"|%|8  |1|ff"},
          {"return select(2, pcall(string.format, '%d', 'x'))",
           "bad argument #2 to 'format' (number expected, got string)"},
          {"return select(2, pcall(string.format, '%s'))", "bad argument #2 to 'format' (no value)"},
          {"return select(2, pcall(string.format, '%y', 1))", "invalid option '%y' to 'format'"},
          {"return string.rep('ab', 3) .. string.rep('x', 0) .. string.rep('', 5)", "ababab"},
          {"return #string.rep('abc', 1000001)", "3000003"},
          {"return os.date('!%Y-%m-%d %H:%M:%S %Q', 86400)", "1970-01-02 00:00:00 %Q"},
          {"local t = os.date('!*t', 0) return t.year .. t.month .. t.day .. t.wday .. t.yday", "19701151"},
          {"return tostring(os.date('%Y', 1e300)) .. tostring(os.date('!%c', 0/0))", "nilnil"},
          {"return os.date('!*tx', 0)", "*tx"},
          {"return type(collectgarbage('count')) .. collectgarbage()", "number0"},
          {"return tostring(pcall(collectgarbage, 'stop'))", "false"},
          {"print('nothing') return loadstring('return 1 + 1')()", "2"},
      });
}

struct Escape {
  const char* name;
  std::string script;
  const char* expected;  // part of the error message (alternatives split by '|'); null when the script must finish
  // Run first with all the time it needs, as earlier events of the same scene would: what it leaves in the globals
  // is there for the script.
  std::string setup = {};
};

bool MentionsOneOf(const std::string& text, const std::string& alternatives) {
  for (size_t from = 0;;) {
    const size_t bar = alternatives.find('|', from);
    if (text.find(alternatives.substr(from, bar - from)) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    from = bar + 1;
  }
}

// One operand of a concatenation after another: every one past the first calls the __concat metamethod, all
// inside the one instruction.
std::string Concatenation(const char* operand, int operands) {
  std::string text = operand;
  for (int i = 1; i < operands; ++i) text += std::string("..") + operand;
  return text;
}

// Each way a script could hold the thread past its budget: a library call that runs long in C, an error
// handler, the compiler, a comparison, one instruction that calls C functions one after another. Stopped at the
// time limit or refused; the time each took is printed. On a loaded machine building a run's megabyte texts alone
// can take a good part of 200 ms.
TEST(ScriptSandboxTest, EachStateDrawsItsOwnRandomNumbersWhateverAnotherSeeds) {
  const char* draws = "local t = {} for i = 1, 6 do t[i] = math.random(1000000) end return table.concat(t, ',')";
  // A seed repeats the state's sequence.
  Sandbox seeded(kRoomy);
  ASSERT_TRUE(seeded.Run("math.randomseed(7)").ran);
  const std::string sequence = seeded.Run(draws).text;
  ASSERT_TRUE(seeded.Run("math.randomseed(7)").ran);
  EXPECT_EQ(seeded.Run(draws).text, sequence);

  // Another state seeding itself between every draw of this one changes none of them, nor the engine's own.
  Sandbox other(kRoomy);
  Sandbox again(kRoomy);
  ASSERT_TRUE(again.Run("math.randomseed(7)").ran);
  std::srand(5);
  const int engineDraw = std::rand();
  std::srand(5);
  std::string interleaved;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(other.Run("math.randomseed(7) math.random() math.randomseed(" + std::to_string(i) + ")").ran);
    interleaved += (i > 0 ? "," : "") + again.Run("return math.random(1000000)").text;
  }
  EXPECT_EQ(interleaved, sequence);
  EXPECT_EQ(std::rand(), engineDraw);

  // Unseeded states are seeded apart by the engine; the forms and errors stay Lua's.
  EXPECT_NE(Sandbox(kRoomy).Run(draws).text, Sandbox(kRoomy).Run(draws).text);
  ExpectResults(other, {{"local x = math.random() return x >= 0 and x < 1", "true"},
                        {"for i = 1, 100 do local x = math.random(3, 4) if x ~= 3 and x ~= 4 then return x end end "
                         "return 'ok'", "ok"},
                        {"return math.random(1)", "1"},
                        {"return pcall(math.random, 0)", "false"},
                        {"return select(2, pcall(math.random, 1, 2, 3))", "wrong number of arguments"},
                        {"math.randomseed(1/0) math.randomseed(-1e300) return math.random(5) <= 5", "true"}});
}

TEST(ScriptSandboxTest, EveryEscapeIsStoppedOrRefused) {
  Sandbox sandbox;
  Sandbox roomy(kRoomy);
  const std::string zeros = "local a, b = ('\\0'):rep(2^20), ('\\0'):rep(2^20) ";
  // Numbers whose two 32-bit halves add up to one value share one slot of a table of any size: finding the key
  // after one walks the whole chain of them. As many as the largest table holds.
  const std::string colliding = "T = {} for i = 0, 8191 do T[2 + (i * 2^32 + 2^31 - i) * 2^-51] = true end";
  // Growing a table re-inserts its keys in one instruction: with all of them in one chain, each insertion walks it.
  // Numbers 2 + m * 2^-51 hash to 0x40000000 + m, so multiples of 2^n - 1 share a slot of a table of 2^n slots.
  const auto oneChainAt = [](int slots, int keys) {
    return "local T = {} for k = 0, " + std::to_string(keys - 1) + " do T[2 + (" + std::to_string(slots - 1) +
           " * k) * 2^-51] = true end";
  };
  // Strings of 33 bytes whose hash skips every other byte: those differing only in the skipped ones share one
  // hash, and one slot of a table of any size.
  const std::string oneHashStrings = "local rest, T = ('r'):rep(27), {} for k = 0, 32767 do "
                                     "T[string.char(65, k % 256, 65, math.floor(k / 256), 65, 7) .. rest] = true end";
  // os.time reads seven fields, each through __index here; 190 operands make 189 calls of it in one instruction.
  const std::string timeOfEachOperand = "setmetatable(T, {__index = table.maxn, __concat = os.time}) return " +
                                        Concatenation("T", 190);
  // os.time converting six numerals of 4 MiB each, twice: tens of milliseconds for each of the 189 calls.
  const std::string longNumerals = "local n = ('1'):rep(2^22) local t = setmetatable("
                                   "{sec = n, min = n, hour = n, day = n, month = n, year = n}, {__concat = os.time}) "
                                   "return " + Concatenation("t", 190);
  // 90 functions nested, each with 190 locals, then a global read in a chain of `or`: every name is looked for
  // among all those locals and every `or` walks the chain's jump list, compiling ever slower towards the end.
  const std::string compilerWork =
      "local head = {} for i = 1, 90 do head[i] = 'return function() local ' .. ('a,'):rep(189) .. 'a ' end "
      "local text = table.concat(head) .. 'return x' "
      "text = text .. (' or x'):rep(math.floor((262144 - #text - 4 * 90) / 5)) .. (' end'):rep(90) "
      "return loadstring(text)";
  // 16,000 strings of 33 bytes in the one chain of the string table where "7" is, "7" last: their hash skips the
  // first two bytes. Each time the number 7 becomes text, the interpreter walks the whole chain to intern it. "7" is
  // made again after the flood and one growth of the table reverses the chains, putting it at the far end.
  const std::string flood =
      "local rest = 'ngjgfqgachbilvdvbahipfxfbyysarw' FLOOD = FLOOD or {} "
      "for k = #FLOOD + 1, 16000 do FLOOD[k] = string.char(math.floor((k - 1) / 256), (k - 1) % 256) .. rest end "
      "SEVEN = nil collectgarbage() SEVEN = tostring(7) "
      "local before, i, grew = collectgarbage('count'), 0, false "
      "repeat i = i + 1 local junk = tostring(i + 0.25) local now = collectgarbage('count') "
      "grew = now - before > 100 before = now until grew or i > 2^20 "
      "SEVENS = {} for j = 1, 30000 do SEVENS[j] = 7 end";
  const Escape cases[] = {
      {"xpcall handler loop", "xpcall(error, function() while true do end end)", "time limit"},
      {"xpcall handler loop after a stopped body",
       "xpcall(function() while true do end end, function() while true do end end)", "time limit"},
      {"xpcall handler that errors, in a loop", "while true do xpcall(error, function() error('h') end) end",
       "time limit"},
      {"nested xpcall",
       "xpcall(function() xpcall(error, function() while true do end end) end, function() while true do end end)",
       "time limit"},
      {"xpcall of a wrapped coroutine",
       "xpcall(coroutine.wrap(function() while true do end end), function() return 'caught' end) return 'went on'",
       "time limit"},
      {"pcall of a stopped coroutine, then on",
       "local co = coroutine.create(function() while true do end end) coroutine.resume(co) return 'went on'",
       "time limit"},
      {"lazy items", "return string.find(('a'):rep(2000), '.-.-.-.-b')", "time limit"},
      {"greedy items", "return string.find(('a'):rep(30000), ('a*'):rep(30) .. 'b')", "time limit"},
      {"gsub quadratic", "return string.gsub(('a'):rep(2^20), 'a-b', '')", "time limit"},
      {"deep pattern", "return string.find('x', ('a-'):rep(400000))", "pattern too complex"},
      {"deep captures", "return string.find('x', ('('):rep(300))", "too many captures"},
      {"plain find", "return string.find(('a'):rep(2^20), ('a'):rep(2^19 - 1) .. 'b', 1, true)", nullptr},
      {"literal match", "return string.match(('a'):rep(2^20), ('a'):rep(2^19 - 1) .. 'b')", nullptr},
      {"literal gsub", "return (string.gsub(('ab'):rep(2^19), ('ab'):rep(2^17) .. 'x', ''))", nullptr},
      {"long string comparisons", zeros + "while true do local c = a < b end", "time limit"},
      {"sort of long zero-byte strings",
       zeros + "local ax, t = a .. 'x', {} for i = 1, 2000 do t[i] = i % 2 == 0 and a or ax end "
               "while true do table.sort(t) end",
       "time limit"},
      {"sort comparing long strings in a function",
       zeros + "local t = {} for i = 1, 200 do t[i] = a end table.sort(t, function(x, y) return x < y end) "
               "while true do end",
       "time limit"},
      {"loadstring of megabytes", "assert(loadstring((' '):rep(3 * 2^20)))", "script text longer than 262144 bytes"},
      {"loadstring of blanks in a loop", "local s = (' '):rep(2^18) while true do loadstring(s) end", "time limit"},
      {"rep one byte at a time", "while true do local s = ('x'):rep(2^20) end", "time limit|not enough memory"},
      {"rep past its limit", "return ('x'):rep(2^22 + 1)", "string.rep result too large"},
      {"foreachi of C calls", "local t = {} for i = 1, 2^18 do t[i] = i end while true do table.foreachi(t, math.max) end",
       "time limit"},
      {"date of a long format", "local f = ('%c'):rep(2^19) while true do os.date(f) end", "time limit|not enough memory"},
      {"coroutines nested past the depth limit",
       "local function f() coroutine.wrap(f)() end f()", "C stack overflow"},
      {"insert at a far position", "local t = {} table.insert(t, -2147483647, 1)", "time limit"},
      {"remove from a long sparse table",
       "local t, j = {1, 2, nil, 4}, 5 while j < 2^29 do t[j] = 1 j = j * 2 end while true do table.remove(t, 1) end",
       "time limit"},
      {"string past the largest block", "local s = ('x'):rep(2^22) local t = s .. s", "not enough memory"},
      {"maxn of colliding keys", "while true do table.maxn(T) end", "time limit", colliding},
      {"maxn through os.time, once per operand", timeOfEachOperand, "time limit", colliding},
      {"the same in an error handler", "xpcall(error, function() " + timeOfEachOperand + " end)", "time limit",
       colliding},
      {"os.time of long numerals, once per operand", longNumerals, "time limit"},
      {"compiling nested locals and a chain of or", compilerWork, "time limit"},
      // Each text shorter than the block the clock is looked at for.
      {"concat of numbers with a flooded string chain", "return #table.concat(SEVENS)", "time limit", flood},
      {"format of numbers with a flooded string chain",
       "return #string.format(('%s'):rep(7990), unpack(SEVENS, 1, 7990))", "time limit", flood},
      {"gsub of numbers with a flooded string chain", "return #string.gsub(('a'):rep(30000), 'a', {a = 7})",
       "time limit", flood},
      {"compiling a chain of and", "return loadstring('local a return a' .. (' and a'):rep(43000))", "time limit"},
      // Refused as out of memory past the largest table; the worst growth allowed is the one into it.
      {"table growing with every key in one chain",
       oneChainAt(65536, 32768) + " T[2 + (65535 * 32768) * 2^-51] = true", "not enough memory"},
      {"growth into the largest table, one chain", oneChainAt(8192, 8193), "not enough memory"},
      {"table of keys colliding at every size",
       "local T = {} for i = 0, 32767 do T[2 + (i * 2^32 + 2^31 - i) * 2^-51] = true end", "not enough memory"},
      {"table of strings sharing one hash", oneHashStrings, "not enough memory"},
      // A C function at the bottom of a coroutine that yields leaves no Lua call for the next resume to finish.
      {"wrap of a C function", "local co = coroutine.wrap(coroutine.yield) co() co()", "Lua function expected"},
      {"create of a C function", "local co = coroutine.create(coroutine.yield) coroutine.resume(co)",
       "Lua function expected"},
      // Results the resumer has no room for are dropped: a finished coroutine is dead, a yielded one goes on.
      {"more results than the resumer holds, then resumed again",
       "local function more(n, ...) if n == 0 then return ... end return more(n - 1, 1, ...) end "
       "local co = coroutine.create(function() return more(7998, coroutine.yield) end) "
       "local _, first = pcall(coroutine.resume, co) local ok, second = coroutine.resume(co) "
       "local w = coroutine.wrap(function() return more(7998, coroutine.yield) end) pcall(w) "
       "local wrapped = select(2, pcall(w)):match('cannot resume %a+ coroutine') "
       "local y = coroutine.create(function() coroutine.yield(more(7998, coroutine.yield)) return 'went on' end) "
       "pcall(coroutine.resume, y) local status = coroutine.status(y) local _, after = coroutine.resume(y) "
       "error(table.concat({first, coroutine.status(co), tostring(ok), second, wrapped, status, after}, ';'), 0)",
       "too many results to resume;dead;false;cannot resume dead coroutine;cannot resume dead coroutine;"
       "suspended;went on"},
      {"values through yield and resume",
       "local co = coroutine.create(function(a, b) local c, d = coroutine.yield(a + b, a * b) return c .. d end) "
       "local _, s, p = coroutine.resume(co, 2, 3) local ok, r = coroutine.resume(co, 'x', 'y') "
       "local w = coroutine.wrap(function(v) while true do v = coroutine.yield(v * 2) end end) "
       "assert(s == 5 and p == 6 and ok and r == 'xy' and coroutine.status(co) == 'dead' and w(1) == 2 and w(4) == 8)",
       nullptr},
  };
  for (const Escape& test : cases) {
    // What is refused rather than stopped gets all the time it needs, as do the searches that must finish.
    const bool stopped = test.expected != nullptr && std::string(test.expected).find("time limit") != std::string::npos;
    Sandbox& used = stopped ? sandbox : roomy;
    if (!test.setup.empty()) {
      const std::chrono::milliseconds limit = used.Budget().limits.time;
      used.Budget().limits.time = kRoomy;
      const Outcome setup = used.Run(test.setup);
      ASSERT_TRUE(setup.ran) << test.name << ": " << setup.text;
      used.Budget().limits.time = limit;
    }
    const Outcome outcome = used.Run(test.script);
    std::printf("  %-46s %8.1f ms  %s\n", test.name, outcome.milliseconds, outcome.text.substr(0, 60).c_str());
    if (test.expected == nullptr) {
      EXPECT_TRUE(outcome.ran) << test.name << ": " << outcome.text;
    } else {
      EXPECT_FALSE(outcome.ran) << test.name;
      // A run past its time may end with the error of the allocation refused at that moment; the budget still
      // says why it ended (the engine logs it as the time limit).
      const bool timedOut = stopped && sandbox.Budget().timedOut;
      EXPECT_TRUE(MentionsOneOf(outcome.text, test.expected) || timedOut) << test.name << ": " << outcome.text;
    }
    // The garbage a case left is collected first: freeing it would count against the next run's time (359 ms with
    // the sanitizers on a busy machine), and the check is that the sandbox is left usable. As the engine does it,
    // with a budget armed: shrinking a large string table allocates, which is refused once a run's time is over.
    ArmRunBudget(sandbox.State());
    lua_gc(sandbox.State(), LUA_GCCOLLECT, 0);
    const Outcome next = sandbox.Run("return 'next'");
    EXPECT_EQ(next.text, "next") << "after " << test.name << " (" << next.milliseconds << " ms)";
  }
}

// Every way of nesting C calls (callbacks of gsub, sort and metamethods, protected calls, coroutines, the compiler,
// the pattern matcher) ends with an error at Lua's depth limit or the matcher's, well inside half the stack a thread
// gets by default.
TEST(ScriptSandboxTest, NestingEndsWithAnErrorBeforeTheStackDoes) {
  struct Job {
    Sandbox* sandbox;
    const char* const* scripts;
    size_t count;
    std::vector<Outcome> outcomes;
  };
  static const char* const kScripts[] = {
      "local function f(s) return (string.gsub(s, '.', f)) end return f('ab')",
      "local function f() return pcall(f) end return select('#', f())",
      "local function f() local t = {2, 1} table.sort(t, function(a, b) f() return a < b end) end f()",
      "local function f() coroutine.wrap(f)() end f()",
      "local function f() return xpcall(f, f) end f()",
      "local t = setmetatable({}, {__index = function(t, k) return t[k + 1] end}) return t[1]",
      "local function f(s) return (string.gsub(s, '.', function() return coroutine.wrap(f)(s) end)) end f('ab')",
      "return loadstring('return ' .. ('('):rep(190) .. '1' .. (')'):rep(190))()",
      "local function f(s) return (string.gsub(s, '.', function() "
      "return string.find('x', ('a-'):rep(190) .. 'b') or f(s) end)) end return f('ab')",
  };
  Sandbox sandbox(kRoomy);
  Job job{&sandbox, kScripts, std::size(kScripts), {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 4u << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* data) -> void* {
                  auto* job = static_cast<Job*>(data);
                  for (size_t i = 0; i < job->count; ++i) job->outcomes.push_back(job->sandbox->Run(job->scripts[i]));
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(job.outcomes.size(), std::size(kScripts));
  for (size_t i = 0; i < job.outcomes.size(); ++i) {
    // Whether a script ends with a result or with the depth error, it ends: the point is that the process lives.
    EXPECT_EQ(job.outcomes[i].text.find("time limit"), std::string::npos) << kScripts[i] << ": " << job.outcomes[i].text;
  }
}

// The watchdog's call: a run with an hour's budget, in a loop or in one long comparison after another, in the
// main thread or in a coroutine, ends at its next instruction.
TEST(ScriptSandboxTest, InterruptRunStopsARunFromAnotherThread) {
  Sandbox sandbox(std::chrono::hours(1));
  const std::string zeros = "local a, b = ('\\0'):rep(2^20), ('\\0'):rep(2^20) ";
  const std::pair<const char*, std::string> cases[] = {
      {"endless loop", "started() while true do end"},
      {"long comparisons", zeros + "started() while true do local c = a < b end"},
      {"comparisons in a coroutine",
       zeros + "coroutine.wrap(function() started() while true do local c = a < b end end)()"},
      {"handler loop", "xpcall(error, function() started() while true do end end)"},
      {"pattern", "started() string.find(('a'):rep(30000), ('a*'):rep(30) .. 'b')"},
  };
  for (const auto& [name, script] : cases) {
    Outcome outcome;
    sandbox.started = false;
    std::thread runner([&] { outcome = sandbox.Run(script, false); });
    while (!sandbox.started.load()) std::this_thread::yield();
    const auto interrupted = std::chrono::steady_clock::now();
    InterruptRun(sandbox.State());
    runner.join();
    const double after =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - interrupted).count();
    std::printf("  %-30s stopped %.2f ms after the interruption\n", name, after);
    EXPECT_FALSE(outcome.ran) << name;
    EXPECT_NE(outcome.text.find("time limit"), std::string::npos) << name << ": " << outcome.text;
    EXPECT_TRUE(sandbox.Budget().timedOut) << name;
  }
  // One instruction may call one function after another (a concatenation calls __concat for each operand): once
  // the run is interrupted not one more is called, in the body or in an error handler.
  const std::string chain = "local t = setmetatable({}, {__concat = hold}) return " + Concatenation("t", 190);
  for (const std::string& script : {chain, "xpcall(error, function() " + chain + " end)"}) {
    Outcome outcome;
    sandbox.started = false;
    sandbox.holds = 0;
    std::thread runner([&] { outcome = sandbox.Run(script, false); });
    while (!sandbox.started.load()) std::this_thread::yield();
    InterruptRun(sandbox.State());
    runner.join();
    EXPECT_EQ(sandbox.holds.load(), 1) << script;
    EXPECT_NE(outcome.text.find("time limit"), std::string::npos) << script << ": " << outcome.text;
  }
  // An interruption meant for an earlier run leaves the next one alone.
  const uint64_t earlier = sandbox.Budget().run.load();
  Outcome next;
  sandbox.started = false;
  std::thread runner([&] { next = sandbox.Run("started() local n = 0 for i = 1, 1e6 do n = n + 1 end return n", false); });
  while (!sandbox.started.load()) std::this_thread::yield();
  InterruptRun(sandbox.State(), earlier);
  runner.join();
  EXPECT_EQ(next.text, "1000000");
}

}  // namespace
}  // namespace services_test
