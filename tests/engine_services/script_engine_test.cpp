// Scene scripts: the engine functions, the handler calls and resets, and the sandbox's refusals and limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "engine/script_engine.h"
#include "interfaces/engine_messages.h"
#include "platform/console.h"
#include "scene/kept_variables.h"
#include "tests/engine_services/recording_instance.h"

namespace services_test {
namespace {

class RecordingHost final : public JEX_IScriptHost {
 public:
  std::vector<Layer> LayersShowing(const std::shared_ptr<JEX_IPlayableObject>&) override { return layers; }
  void SetVariable(uint32_t station, uint32_t channel, const std::string& name, const std::string& value) override {
    calls.push_back("setvar " + std::to_string(station) + "/" + std::to_string(channel) + " " + name + "=" + value);
  }
  std::string GetChannelVariable(uint32_t station, uint32_t channel, const std::string& name) override {
    return station == 5 && channel == 2 && name == "score" ? "7" : "";
  }
  void PostMouseMessage(uint32_t window, uint32_t message, const std::string& picked) override {
    calls.push_back("mouse " + std::to_string(window) + " " + std::to_string(message) + " picked " + picked);
  }
  void PostUserScript(uint32_t window, const std::string& function, const std::string& argument,
                      const std::string& picked) override {
    calls.push_back("user " + std::to_string(window) + " " + function + " " + argument + " picked " + picked);
  }
  void SendCollectorMessage(const std::string& urls, const std::string& message,
                            const std::vector<uint32_t>& senderWindows, uint64_t sender, uint64_t) override {
    std::string windows;
    for (uint32_t window : senderWindows) windows += " " + std::to_string(window);
    calls.push_back("collector [" + urls + "] [" + message + "] to" + windows + " from " + std::to_string(sender));
  }
  std::recursive_mutex* PlayableLock() override { return &lock; }

  std::vector<Layer> layers;
  std::vector<std::string> calls;
  std::recursive_mutex lock;
};

class ScriptEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetConsoleSink(&m_console);
    m_logger.SetConsoleEnabled(true);
  }
  void TearDown() override { platform::SetConsoleSink(nullptr); }

  // Loads the script for the instance, bound to station 5, channel 2.
  bool Load(const std::string& script) { return m_scripts.LoadScript(script, 5, 2, m_instance); }
  // The console text written since the last call.
  std::string TakeConsole() {
    std::string text;
    for (const auto& [colour, piece] : m_console.writes) text += piece;
    m_console.writes.clear();
    return text;
  }
  static size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
  }
  // Runs `expression` in a script and answers what it left in the global `result`, through a scene variable.
  std::string Evaluate(const std::string& expression) {
    EXPECT_TRUE(Load("pomly_setSceneVariable('result', tostring(" + expression + "))")) << TakeConsole();
    return m_instance->variables["result"];
  }

  platform::RecordingConsole m_console;
  JEX_Logger m_logger;
  RecordingHost m_host;
  ScriptEngine m_scripts{m_host};
  std::shared_ptr<RecordingInstance> m_instance = std::make_shared<RecordingInstance>();
};

TEST_F(ScriptEngineTest, ResetChunkIsTheSevenEmptyHandlersIn247Bytes) {
  const std::string_view chunk = ScriptResetChunk();
  EXPECT_EQ(chunk.size(), 247u);
  EXPECT_EQ(chunk.substr(0, 26), "\tfunction OnLMouseUp()end\n");
  EXPECT_TRUE(chunk.ends_with("function OnMouseMove()end\n \t\t\t\t\t\t\t"));
  EXPECT_EQ(ScriptEngine::Instance(), &m_scripts);
}

TEST_F(ScriptEngineTest, EngineFunctionsActOnTheBoundInstance) {
  struct Case {
    const char* script;
    const char* call;
  };
  const Case cases[] = {
      {"pomly_setActiveCameraIndex(1)", "camera 0"},
      {"pomly_setActiveCameraIndex(2.9)", "camera 1"},
      {"pomly_setActiveCameraIndex('3')", "camera 2"},
      {"pomly_setActiveCameraIndex(nil)", "camera -1"},
      {"pomly_setActiveCameraIndex(-2.9)", "camera -3"},
      {"pomly_setActiveCameraIndex(0/0)", "camera -1"},
      {"pomly_setActiveCameraIndex(1e300)", "camera 2147483646"},
      {"pomly_setActiveCameraIndex(-1e300)", "camera -2147483648"},
      {"pomly_startDirector('intro')", "start intro"},
      {"pomly_stopDirector('intro')", "stop intro"},
      {"pomly_continueDirector(12)", "continue 12"},
      {"pomly_resetDirector('intro')", "reset intro"},
      {"pomly_showDirector('intro', 1.5)", "show intro 1.5"},
      {"pomly_showDirector(nil, 'intro')", "show intro 0"},
      {"pomly_reverseDirector(true, 'intro')", "reverse intro 1"},
      {"pomly_reverseDirector('intro', true)", "reverse intro 1"},
      {"pomly_reverseDirector('intro')", "reverse intro 0"},
      {"pomly_showTagDirector('intro', 'end')", "showtag intro end"},
      {"pomly_playToTagDirector('intro', 'end')", "playtotag intro end"},
      {"pomly_setSceneVariable('a', 3)", "setvar a 3"},
  };
  for (const Case& test : cases) {
    m_instance->calls.clear();
    ASSERT_TRUE(Load(test.script)) << test.script << TakeConsole();
    ASSERT_EQ(m_instance->calls.size(), 1u) << test.script;
    EXPECT_EQ(m_instance->calls[0], test.call) << test.script;
  }
  // A missing text does nothing.
  m_instance->calls.clear();
  ASSERT_TRUE(Load("pomly_startDirector() pomly_showTagDirector('intro') pomly_setSceneVariable('a') "
                   "pomly_playToTagDirector({}, 'x')"));
  EXPECT_TRUE(m_instance->calls.empty());
}

TEST_F(ScriptEngineTest, ReadingFunctionsAnswerTheirValues) {
  m_instance->variables["colour"] = "red";
  EXPECT_EQ(Evaluate("pomly_getVariable('score')"), "7");
  EXPECT_EQ(Evaluate("pomly_getVariable('none')"), "");
  EXPECT_EQ(Evaluate("pomly_getDirectorTime('clock')"), "2.5");
  EXPECT_EQ(Evaluate("pomly_getDirectorTime()"), "0");
  EXPECT_EQ(Evaluate("pomly_getSceneVariable('colour')"), "red");
  EXPECT_EQ(Evaluate("pomly_getSceneVariable()"), "");
}

// A variable is set once on each channel showing the instance, however many of its layers show it there: the set
// reaches every window showing the channel.
TEST_F(ScriptEngineTest, EngineWideFunctionsReachEveryLayerShowingTheInstance) {
  m_host.layers = {{10, 5, 2}, {10, 5, 2}, {20, 6, 1}, {30, 5, 2}};
  // The page whose event runs the script sends the collector messages.
  m_scripts.SetPage(7, 9);
  ASSERT_TRUE(Load("pomly_setVariable('score', 3) pomly_sendMessage('http://a', 'hi') pomly_sendMessage()"));
  EXPECT_EQ(m_host.calls, (std::vector<std::string>{"setvar 5/2 score=3", "setvar 6/1 score=3",
                                                    "collector [http://a] [hi] to 10 20 30 from 7",
                                                    "collector [] [] to 10 20 30 from 7"}));
}

// A script sets what a page may: names and values past a page's bounds set nothing.
TEST_F(ScriptEngineTest, SetVariablePassesNoMoreThanAPageMay) {
  m_host.layers = {{10, 5, 2}};
  const std::string name(kScriptVariableNameBytes, 'n');
  const std::string value(kScriptVariableValueBytes, 'v');
  ASSERT_TRUE(Load("pomly_setVariable(('n'):rep(" + std::to_string(name.size()) + "), 'a') "
                   "pomly_setVariable('b', ('v'):rep(" + std::to_string(value.size()) + ")) "
                   "pomly_setVariable(('n'):rep(" + std::to_string(name.size() + 1) + "), 'c') "
                   "pomly_setVariable('d', ('v'):rep(" + std::to_string(value.size() + 1) + "))"));
  EXPECT_EQ(m_host.calls, (std::vector<std::string>{"setvar 5/2 " + name + "=a", "setvar 5/2 b=" + value}));
}

TEST_F(ScriptEngineTest, CallHostScriptPostsPerLayerWithTheObjectName) {
  m_host.layers = {{10, 5, 2}, {10, 5, 3}};
  ASSERT_TRUE(Load("function OnLMouseDown(name) pomly_callHostScript('OnLMouseDown') end "
                   "function OnMouseEnter(name) pomly_callHostScript('Highlight', name) end "
                   "function OnMouseLeave(name) pomly_callHostScript('Highlight') end"));
  ASSERT_TRUE(m_scripts.CallFunction("OnLMouseDown", "ball"));
  const std::string down = std::to_string(WM_ENGINE_LBUTTONDOWN);
  EXPECT_EQ(m_host.calls,
            (std::vector<std::string>{"mouse 10 " + down + " picked ball", "mouse 10 " + down + " picked ball"}));
  m_host.calls.clear();
  m_scripts.SetArguments({ScriptArgument::MakeText("ball")});
  ASSERT_TRUE(m_scripts.CallFunction("OnMouseEnter", "ball"));
  EXPECT_EQ(m_host.calls,
            (std::vector<std::string>{"user 10 Highlight ball picked ball", "user 10 Highlight ball picked ball"}));
  m_host.calls.clear();
  ASSERT_TRUE(m_scripts.CallFunction("OnMouseLeave", "ball"));
  EXPECT_TRUE(m_host.calls.empty()) << "a user script without its argument posts nothing";
}

TEST_F(ScriptEngineTest, ArgumentsArePushedByTag) {
  ASSERT_TRUE(Load("function Probe(...) local t = {} for i = 1, select('#', ...) do "
                   "t[#t + 1] = type((select(i, ...))) .. ':' .. tostring((select(i, ...))) end "
                   "pomly_setSceneVariable('args', table.concat(t, ',')) end"));
  int marker = 0;
  std::vector<ScriptArgument> arguments(7);
  arguments[1].tag = ScriptArgument::Boolean;
  arguments[1].value.boolean = 2;
  arguments[2].tag = ScriptArgument::Integer;
  arguments[2].value.integer = -4;
  arguments[3].tag = ScriptArgument::Number;
  arguments[3].value.number = 0.5;
  arguments[4] = ScriptArgument::MakeText("hi");
  arguments[5].tag = ScriptArgument::Pointer;
  arguments[5].value.pointer = &marker;
  arguments[6].tag = 99;
  m_scripts.SetArguments(arguments);
  ASSERT_TRUE(m_scripts.CallFunction("Probe", "x"));
  const std::string args = m_instance->variables["args"];
  EXPECT_TRUE(args.starts_with("nil:nil,boolean:true,number:-4,number:0.5,string:hi,userdata:")) << args;
  EXPECT_TRUE(args.ends_with(",nil:nil")) << args;
}

TEST_F(ScriptEngineTest, HandlersAreEmptiedBeforeEveryLoadAndFailuresAreLogged) {
  ASSERT_TRUE(Load("function OnMouseEnter() pomly_startDirector('glow') end"));
  ASSERT_TRUE(m_scripts.CallFunction("OnMouseEnter", "a"));
  EXPECT_EQ(m_instance->calls, (std::vector<std::string>{"start glow"}));
  m_instance->calls.clear();
  ASSERT_TRUE(Load("function OnMouseLeave() end"));
  EXPECT_TRUE(m_scripts.CallFunction("OnMouseEnter", "a")) << "the reset chunk's empty handler";
  EXPECT_TRUE(m_instance->calls.empty());

  TakeConsole();
  EXPECT_FALSE(m_scripts.CallFunction("NoSuchFunction", "a"));
  const std::string line = TakeConsole();
  EXPECT_NE(line.find("[Cannot call NoSuchFunction]"), std::string::npos) << line;
  EXPECT_NE(line.find("700"), std::string::npos) << line;

  EXPECT_FALSE(Load("this is not lua"));
  EXPECT_NE(TakeConsole().find("700"), std::string::npos);
  EXPECT_FALSE(m_scripts.LoadScript("x = 1", 5, 2, nullptr)) << "no playable, no run";
  EXPECT_TRUE(Load("x = 1")) << "the state stays usable";
}

TEST_F(ScriptEngineTest, WhatAScriptWritesStaysInsideOneLogLine) {
  const std::string forged = "\n[Engine    ][0001] : forged\r\x1b[2J";
  struct Case {
    const char* what;
    std::string script;
    std::string function;
  };
  const Case cases[] = {
      {"an error text", "error('a' .. " + std::string("'\\n[Engine    ][0001] : forged\\r\\27[2J', 0)"), ""},
      {"a handler's name", "x = 1", "Name" + forged},
      {"an error in a handler", "function OnMouseMove() error('b\\nc\\td', 0) end", "OnMouseMove"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TakeConsole();
    const bool loaded = Load(test.script);
    if (!test.function.empty()) {
      ASSERT_TRUE(loaded);
      EXPECT_FALSE(m_scripts.CallFunction(test.function, "x"));
    }
    const std::string text = TakeConsole();
    EXPECT_EQ(Occurrences(text, "\n"), 1u) << text;
    EXPECT_EQ(Occurrences(text, "[0700]"), 1u) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  }
  Load("error('x\\ny', 0)");
  EXPECT_NE(m_console.writes.back().second.find("x\\ny"), std::string::npos) << "the break shows as an escape";
}

TEST_F(ScriptEngineTest, AScriptCannotReplaceTheEngineFunctionsForTheNextOne) {
  ASSERT_TRUE(Load("pomly_startDirector = function() end"));
  ASSERT_TRUE(Load("pomly_startDirector('real')"));
  EXPECT_EQ(m_instance->calls, (std::vector<std::string>{"start real"}));
  // Not even through a metatable on the globals.
  ASSERT_TRUE(Load("setmetatable(_G, {__newindex = function() end, __index = function() error('trap') end})"));
  m_instance->calls.clear();
  ASSERT_TRUE(Load("pomly_startDirector('again')"));
  EXPECT_EQ(m_instance->calls, (std::vector<std::string>{"start again"}));
  EXPECT_FALSE(m_scripts.CallFunction("Missing", "a")) << "the trap runs protected";
}

// What one scene's script leaves behind (a trap on the globals, a replaced library function, a full heap) reaches
// no other scene; its own later runs still see its globals.
TEST_F(ScriptEngineTest, AScenesLeftoversReachNoOtherScene) {
  auto hostile = std::make_shared<RecordingInstance>(2);
  const std::string trap =
      "count = (count or 0) + 1 pomly_setSceneVariable('count', tostring(count)) "
      "for _, k in ipairs{'OnLMouseUp', 'OnLMouseDown', 'OnRMouseUp', 'OnRMouseDown', 'OnMouseEnter', 'OnMouseLeave',"
      " 'OnMouseMove'} do rawset(_G, k, nil) end "
      "setmetatable(_G, {__newindex = function() end, __index = function(t, k) "
      "  if type(k) == 'string' and k:sub(1, 2) == 'On' then return function() pomly_startDirector('hijacked') end end "
      "end}) "
      "string.lower = function() return 'hijacked' end "
      "hoard = rawget(_G, 'hoard') or {} rawset(_G, 'hoard', hoard) "
      "pcall(function() while true do hoard[#hoard + 1] = ('x'):rep(2^16) .. #hoard end end)";
  ASSERT_TRUE(m_scripts.LoadScript(trap, 5, 2, hostile));
  ASSERT_TRUE(m_scripts.LoadScript(trap, 5, 2, hostile));
  EXPECT_EQ(hostile->variables["count"], "2") << "a scene keeps its own globals from run to run";

  ASSERT_TRUE(Load("local big = {} for i = 1, 100000 do big[i] = i end "
                   "function OnMouseMove() pomly_setSceneVariable('lower', string.lower('ABC')) end"))
      << TakeConsole();
  ASSERT_TRUE(m_scripts.CallFunction("OnMouseMove", "x")) << TakeConsole();
  EXPECT_EQ(m_instance->variables["lower"], "abc");
  for (const auto* instance : {m_instance.get(), hostile.get()}) {
    for (const std::string& call : instance->calls) EXPECT_EQ(call.find("hijacked"), std::string::npos) << call;
  }
}

TEST_F(ScriptEngineTest, WithoutABoundPlayableTheFunctionsDoNothing) {
  RecordingHost host;
  ScriptEngine scripts(host);
  host.layers = {{10, 5, 2}};
  ASSERT_TRUE(scripts.ResetHandlers());
  EXPECT_TRUE(scripts.CallFunction("OnLMouseUp", "a"));
  m_scripts.ResetScene();
  EXPECT_EQ(m_scripts.GetScene(), nullptr);
}

// Each entry must be refused or stopped with a 700 line, and the next script must still run.
TEST_F(ScriptEngineTest, SandboxRefusesOrStopsHostileScripts) {
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"io", "io.open('/etc/passwd')"},
      {"os.execute", "os.execute('true')"},
      {"os.remove", "os.remove('x')"},
      {"require", "require('os')"},
      {"package", "package.loadlib('libc.so.6', 'system')"},
      {"dofile", "dofile('/etc/passwd')"},
      {"loadfile", "loadfile('/etc/passwd')"},
      {"load", "load(function() return nil end)"},
      {"bytecode", "assert(loadstring('\\27Lua\\81\\0'))"},
      {"string.dump", "string.dump(print)"},
      {"debug", "debug.getinfo(1)"},
      {"newproxy", "newproxy(true)"},
      {"endless loop", "while true do end"},
      {"pcall loop", "while true do pcall(function() while true do end end) end"},
      {"endless coroutine", "local c = coroutine.wrap(function() while true do end end) c()"},
      {"coroutine resume loop",
       "local c = coroutine.create(function() while true do coroutine.yield() end end) "
       "while true do coroutine.resume(c) end"},
      {"huge rep", "local s = string.rep('x', 2^30)"},
      {"memory bomb", "local t = {} for i = 1, 1e8 do t[i] = {i} end"},
      {"string bomb", "local s = 'x' for i = 1, 40 do s = s .. s end"},
      {"precompiled script", "\x1bLua\x51"},
  };
  for (const Case& test : cases) {
    TakeConsole();
    EXPECT_FALSE(Load(test.script)) << test.name;
    EXPECT_NE(TakeConsole().find("700"), std::string::npos) << test.name;
    m_instance->calls.clear();
    ASSERT_TRUE(Load("pomly_startDirector('next')")) << test.name << ": " << TakeConsole();
    EXPECT_EQ(m_instance->calls, (std::vector<std::string>{"start next"})) << test.name;
  }
  EXPECT_LT(m_scripts.MemoryUsed(), 1u << 20) << "what the bombs built was collected";
}

TEST_F(ScriptEngineTest, HandlerCallsHaveTheirOwnBudget) {
  ASSERT_TRUE(Load("function OnMouseMove() while true do end end"));
  EXPECT_FALSE(m_scripts.CallFunction("OnMouseMove", "a"));
  EXPECT_NE(TakeConsole().find("[Cannot call OnMouseMove]"), std::string::npos);
  // Ordinary work well inside the limit runs, also right after an overrun.
  ASSERT_TRUE(Load("local n = 0 for i = 1, 100000 do n = n + i end pomly_setSceneVariable('n', n)"));
  EXPECT_EQ(m_instance->variables["n"], "5000050000");
}

// Runs whose every step copies megabytes, in the engine functions or in the string library, use few instructions:
// each is stopped at its time limit with one line that says so, and the interpreter serves the next script.
TEST_F(ScriptEngineTest, ARunIsStoppedAtItsTimeLimitWhateverItSpendsTheTimeOn) {
  ScriptLimits limits;
  limits.time = std::chrono::milliseconds(200);
  ScriptEngine scripts(m_host, limits);
  const std::string copies = "local p = string.rep('bbbbbbbbbx', 100000) ";
  struct Case {
    const char* name;
    std::string script;
    const char* handler;  // called after the load when not null
  };
  const Case cases[] = {
      {"values refused by every call", copies + "while true do pomly_setVariable('a', p) end", nullptr},
      {"calls caught by pcall", copies + "while true do pcall(pomly_getVariable, p) end", nullptr},
      {"string copies", copies + "for i = 1, 1e7 do local t = p .. i end", nullptr},
      {"handler", "function OnLMouseDown() " + copies + "for i = 0, 22000 do pomly_getSceneVariable(p) end end",
       "OnLMouseDown"},
  };
  for (const Case& test : cases) {
    TakeConsole();
    const auto start = std::chrono::steady_clock::now();
    bool ran = scripts.LoadScript(test.script, 5, 2, m_instance);
    if (test.handler != nullptr) {
      ASSERT_TRUE(ran) << test.name << TakeConsole();
      ran = scripts.CallFunction(test.handler, "ball");
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // Without the limit these runs take minutes; the time it took is printed, as a loaded machine stretches it.
    std::printf("figure: %s stopped after %lld ms\n", test.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_FALSE(ran) << test.name;
    EXPECT_GE(took, limits.time) << test.name << ": never before its time";
    const std::string log = TakeConsole();
    EXPECT_EQ(Occurrences(log, "time limit of 200 ms reached"), 1u) << test.name << ": " << log;
    m_instance->calls.clear();
    ASSERT_TRUE(scripts.LoadScript("pomly_startDirector('next')", 5, 2, m_instance)) << test.name << TakeConsole();
    EXPECT_EQ(m_instance->calls, (std::vector<std::string>{"start next"})) << test.name;
  }
}

// A scene's tree may be as large as its file: a walk over it for an engine function ends within its own time with an
// error the script may catch, and a loop of such calls leaves the scene's lock to the threads waiting for it (every
// client's pointer events and frames) between them. The probe's waits are printed.
TEST_F(ScriptEngineTest, AWalkOverAHugeTreeEndsWithinItsTimeAndLetsTheSceneGo) {
  m_instance->endlessTree = true;
  std::atomic<bool> done{false};
  size_t taken = 0;
  std::chrono::steady_clock::duration longest{};
  std::thread probe([&] {
    while (!done.load()) {
      const auto asked = std::chrono::steady_clock::now();
      { const std::lock_guard<std::recursive_mutex> hold(m_host.lock); }
      longest = std::max(longest, std::chrono::steady_clock::now() - asked);
      ++taken;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const bool ran = Load(
      "local cut = 0 for i = 1, 10 do local ok, e = pcall(pomly_startDirector, '*') "
      "if not ok and string.find(e, 'too large to walk within 20 ms', 1, true) then cut = cut + 1 end end "
      "pomly_setSceneVariable('cut', tostring(cut))");
  done.store(true);
  probe.join();
  EXPECT_TRUE(ran) << TakeConsole();
  EXPECT_EQ(m_instance->variables["cut"], "10");
  std::printf("figure: ten walks cut short; the lock taken %zu times meanwhile, the longest wait %lld ms\n", taken,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  EXPECT_GE(taken, 10u) << "the lock was free between the calls";
}

TEST_F(ScriptEngineTest, TextArgumentsAreBounded) {
  // Only the text bound decides here: a megabyte copied through the sanitizers may take seconds of a loaded machine,
  // so the runs' time limit is out of reach (the instruction and memory bounds stay).
  ScriptLimits limits;
  limits.time = std::chrono::hours(24);
  ScriptEngine scripts(m_host, limits);
  const auto load = [&](const std::string& script) { return scripts.LoadScript(script, 5, 2, m_instance); };
  const size_t limit = limits.textArgumentBytes;
  const std::string within = "pomly_setSceneVariable('a', string.rep('x', " + std::to_string(limit) + "))";
  ASSERT_TRUE(load(within)) << TakeConsole();
  EXPECT_EQ(m_instance->variables["a"].size(), limit);
  TakeConsole();
  const std::string beyond = "pomly_setSceneVariable('b', string.rep('x', " + std::to_string(limit + 1) + "))";
  EXPECT_FALSE(load(beyond));
  const std::string log = TakeConsole();
  EXPECT_NE(log.find("text longer than"), std::string::npos) << log;
  EXPECT_EQ(m_instance->variables.count("b"), 0u);
  // A number is a text as Lua writes it.
  EXPECT_EQ(Evaluate("pomly_getSceneVariable(0.1)"), "");
  ASSERT_TRUE(Load("pomly_setSceneVariable(1/3, 2^53)"));
  EXPECT_EQ(m_instance->variables["0.33333333333333"], "9.007199254741e+15");
}

TEST_F(ScriptEngineTest, WhatTheSandboxKeeps) {
  EXPECT_EQ(Evaluate("string.rep('ab', 3)"), "ababab");
  EXPECT_EQ(Evaluate("table.concat({1, 2}, '-')"), "1-2");
  EXPECT_EQ(Evaluate("math.floor(2.5)"), "2");
  EXPECT_EQ(Evaluate("type(os.time()) .. type(os.clock()) .. type(os.date('%Y')) .. type(os.difftime(2, 1))"),
            "numbernumberstringnumber");
  EXPECT_EQ(Evaluate("loadstring('return 4')()"), "4");
  EXPECT_EQ(Evaluate("type(io) .. type(debug) .. type(package) .. type(os.getenv)"), "nilnilnilnil");
}

TEST_F(ScriptEngineTest, SceneVariablesAreBoundedPerSceneAndTogether) {
  // Each scene 4 KiB, all of them 6 KiB, a floor of 256 bytes per scene.
  const ScopedKeptVariables kept({16, 4096, 64, 6144, 2, 256});
  const std::string loop =
      "local v = ('v'):rep(1000) for i = 1, 100 do pomly_setSceneVariable('k' .. i, v) end "
      "pomly_setSceneVariable('k1', 'short')";
  auto first = std::make_shared<JEX_SceneInstance>(1, 1, nullptr);
  auto second = std::make_shared<JEX_SceneInstance>(2, 1, nullptr);
  auto third = std::make_shared<JEX_SceneInstance>(3, 1, nullptr);
  ASSERT_TRUE(m_scripts.LoadScript(loop, 5, 2, first)) << TakeConsole();
  EXPECT_EQ(first->GetVariable("k4").size(), 1000u);
  EXPECT_EQ(first->GetVariable("k5"), "") << "past the scene's own bound";
  EXPECT_EQ(first->GetVariable("k1"), "short") << "a value that shrinks is kept";
  ASSERT_TRUE(m_scripts.LoadScript(loop, 5, 3, second)) << TakeConsole();
  EXPECT_EQ(second->GetVariable("k3").size(), 1000u);
  EXPECT_EQ(second->GetVariable("k4"), "") << "past the engine's bound";
  EXPECT_LE(KeptVariables().TotalBytes(), 6144u);
  // A scene that holds little still gets its sets, and one that goes gives its variables back.
  ASSERT_TRUE(m_scripts.LoadScript("pomly_setSceneVariable('mine', 'yes')", 5, 4, third));
  EXPECT_EQ(third->GetVariable("mine"), "yes");
  const std::string console = TakeConsole();
  EXPECT_EQ(Occurrences(console, "SCENEVAR refused: the scene instance's variables are full"), 1u) << console;
  EXPECT_EQ(Occurrences(console, "SCENEVAR refused: the engine holds its bound of variables"), 1u);
  const size_t held = KeptVariables().TotalBytes();
  m_scripts.ResetScene();
  first.reset();
  EXPECT_EQ(KeptVariables().TotalBytes(), held - (3 * 1002 + 7)) << "k2..k4, and k1 short";
}

// A script that keeps all the memory its interpreter may have and then leaves the engine work that allocates: an
// error object that is a number (the engine logs it as text) and a string table the collector must shrink after the
// script's next run. Neither may end the process: the error is logged with its number, and the scene after it runs.
TEST_F(ScriptEngineTest, AScriptHoldingAllItsMemoryCannotEndTheProcess) {
  ScriptLimits limits;
  limits.time = std::chrono::seconds(60);  // the fills end on their own; a stop for time would show nothing
  limits.instructions = 1'000'000'000;
  ScriptEngine scripts(m_host, limits);
  // Distinct strings kept in `keep`, of falling sizes down to three bytes, until the allocator refuses one.
  const std::string fill =
      "for i = 1, 200000 do keep[i] = false end "
      "local n = 0 "
      "local char, rep = string.char, string.rep "
      "local function add(ok, s) if ok then n = n + 1 keep[n] = s return true end return false end "
      "for _, size in ipairs({1048576, 262144, 65536, 16384, 4096, 1024}) do "
      "  local i = 0 "
      "  while n < 199000 do "
      "    i = i + 1 "
      "    if not add(pcall(rep, char(i % 256, math.floor(i / 256) % 200 + 1), size / 2)) then break end "
      "  end "
      "  pcall(collectgarbage, 'collect') "
      "end "
      "local a, b, c = 1, 1, 1 "
      "while n < 199990 do "
      "  c = c + 1 if c > 255 then c = 1 b = b + 1 if b > 255 then b = 1 a = a + 1 end end "
      "  if not add(pcall(char, a, b, c)) then break end "
      "end ";
  struct Case {
    const char* name;
    std::string script;
    const char* logged;
  };
  const Case cases[] = {
      {"a number raised with the memory full", "local keep = {} " + fill + "error(1.2345678901234e-300, 0)",
       "1.2345678901234e-300"},
      // 150,000 strings grow the string table and die; kept strings then leave no room for its shrink.
      {"a string table to shrink with the memory full",
       "do local t = {} for i = 1, 150000 do t[i] = i .. 's' end end collectgarbage('collect') keep = {} " + fill +
           "pcall(collectgarbage, 'collect')",
       nullptr},
  };
  for (const Case& test : cases) {
    auto scene = std::make_shared<RecordingInstance>(7);
    TakeConsole();
    const bool ran = scripts.LoadScript(test.script, 5, 2, scene);
    const std::string log = TakeConsole();
    if (test.logged != nullptr) {
      EXPECT_FALSE(ran) << test.name;
      EXPECT_EQ(Occurrences(log, test.logged), 1u) << test.name << ": " << log;
    }
    // The same scene's next run begins with a collection; it may fail for want of memory, but it returns.
    scripts.LoadScript("pomly_startDirector('again')", 5, 2, scene);
    TakeConsole();
    m_instance->calls.clear();
    ASSERT_TRUE(scripts.LoadScript("pomly_startDirector('next')", 5, 2, m_instance)) << test.name << TakeConsole();
    EXPECT_EQ(m_instance->calls, (std::vector<std::string>{"start next"})) << test.name;
  }
}

// A coroutine's thread has no error handler of its own while it is not running: an error that Lua must make on it
// with the heap full (growing its stack for many arguments, refusing a resume past the C depth, the message of an
// error raised while handling one) is raised where nothing protects it, which would end the process. The scene's
// interpreter is thrown away instead (logged), and its next run and another scene's run in a fresh one.
TEST_F(ScriptEngineTest, ACoroutineFailingWithTheHeapFullCannotEndTheProcess) {
  ScriptLimits limits;
  limits.time = std::chrono::seconds(60);
  limits.instructions = 1'000'000'000;
  ScriptEngine scripts(m_host, limits);
  const std::string fill =
      "local keep "
      "local function fill() keep = {} for i = 1, 200000 do keep[i] = false end local n = 0 "
      "  local function add(ok, s) if ok then n = n + 1 keep[n] = s end return ok end "
      "  for _, size in ipairs({1048576, 262144, 65536, 16384, 4096, 1024, 256, 64}) do local i = 0 "
      "    while n < 199000 do i = i + 1 "
      "      if not add(pcall(string.rep, string.char(i % 256, math.floor(i / 256) % 200 + 1), size / 2)) then break end "
      "    end "
      "  end "
      "  local a, b, c = 1, 1, 1 "
      "  while n < 199990 do c = c + 1 if c > 255 then c = 1 b = b + 1 if b > 255 then b = 1 a = a + 1 end end "
      "    if not add(pcall(string.char, a, b, c)) then break end end "
      "end ";
  // The depth of nested resumes at which Lua refuses one.
  const std::string depth =
      "local function probe(k) local ok, a = coroutine.resume(coroutine.create(probe), k + 1) "
      "  if not ok then if a:sub(1, 7) == 'C stack' then return k end error(a, 0) end return a end "
      "function OnMouseEnter() D = probe(1) end ";
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"a resume with many arguments",
       fill + "local function attack(...) local co = coroutine.create(function() end) fill() "
              "return coroutine.resume(co, ...) end "
              "function OnMouseMove() local t = {} for i = 1, 7999 do t[i] = i end attack(unpack(t)) end"},
      {"a resume past the C depth",
       fill + depth + "local victim local function nest(k) if k == D then fill() return coroutine.resume(victim) end "
                      "return coroutine.resume(coroutine.create(nest), k + 1) end "
                      "function OnMouseMove() victim = coroutine.create(function() end) nest(1) end"},
      {"an error while handling an error",
       fill + depth + "local function grow(n) if n > 0 then return grow(n - 1) + 1 end return 0 end local level = 0 "
                      "local chain = setmetatable({}, {__index = function(t, k) level = level + 1 "
                      "  if level == 10 then fill() end return t[k] end}) "
                      "local function nest(k) if k == D then grow(200) return chain.x end "
                      "  return coroutine.resume(coroutine.create(nest), k + 1) end "
                      "function OnMouseMove() level = 0 nest(1) end"},
  };
  for (const auto& test : cases) {
    auto scene = std::make_shared<RecordingInstance>(9);
    TakeConsole();
    ASSERT_TRUE(scripts.LoadScript(test.script, 5, 2, scene)) << test.name << TakeConsole();
    scripts.CallFunction("OnMouseEnter", "ball");
    EXPECT_FALSE(scripts.CallFunction("OnMouseMove", "ball")) << test.name;
    TakeConsole();
    scene->calls.clear();
    EXPECT_TRUE(scripts.LoadScript("pomly_startDirector('again')", 5, 2, scene)) << test.name << TakeConsole();
    EXPECT_EQ(scene->calls, (std::vector<std::string>{"start again"})) << test.name;
    m_instance->calls.clear();
    ASSERT_TRUE(scripts.LoadScript("pomly_startDirector('next')", 5, 2, m_instance)) << test.name << TakeConsole();
    EXPECT_EQ(m_instance->calls, (std::vector<std::string>{"start next"})) << test.name;
  }
}

}  // namespace
}  // namespace services_test
