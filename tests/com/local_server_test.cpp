// The engine's class served by a real local server process.
// Auto-start, sharing, races, stale sockets, the 126 rows over the wire, window posts, dropped clients and
// servers, and hostile peers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/frame.h"
#include "platform/com/unix_socket.h"
#include "platform/com/wire.h"
#include "platform/file.h"
#include "platform/message_queue.h"
#include "platform/window.h"
#include "tests/com/com_test_env.h"
#include "tests/com_fake/fake_values.h"
#include "tests/com_fake/test_classes.h"

namespace {

using namespace platform;
using namespace com_test;

// The journal text the fake writes for a value sent as the given wire type.
std::string ExpectedText(WireType type, const VARIANT& v) {
  // The choice goes by wire type, not by v.vt, because BYTE and BYTE_REF both travel as VT_UI1 and
  // differ only in the leading star. Handles share the ulVal branch since ArgumentFor stores a
  // window as VT_UI4.
  switch (type) {
    case WireType::OLE_HANDLE:
    case WireType::ULONG: return fake_values::Text(v.ulVal);
    case WireType::LONG: return fake_values::Text(v.lVal);
    case WireType::BYTE: return fake_values::Text(v.bVal);
    case WireType::BYTE_REF: return "*" + fake_values::Text(v.bVal);
    case WireType::FLOAT: return fake_values::Text(v.fltVal);
    case WireType::LONGLONG: return fake_values::Text(v.llVal);
    case WireType::BSTR: return fake_values::Text(v.bstrVal);
  }
  return "?";
}

// Argument k of a row: the variant values of fake_values.h, shifted per position so neighbours differ.
VARIANT ArgumentFor(WireType type, uint32_t k, platform::HWND window) {
  VARIANT v;
  switch (type) {
    // k plays no part for a handle: it is the window the caller passed in, while the other types
    // take the k-th value of their kind.
    case WireType::OLE_HANDLE: v.vt = VT_UI4; v.ulVal = window; break;
    case WireType::ULONG: v.vt = VT_UI4; v.ulVal = fake_values::U32(k); break;
    case WireType::LONG: v.vt = VT_I4; v.lVal = fake_values::I32(k); break;
    case WireType::BYTE:
    case WireType::BYTE_REF: v.vt = VT_UI1; v.bVal = fake_values::U8(k); break;
    case WireType::FLOAT: v.vt = VT_R4; v.fltVal = fake_values::F32(k); break;
    case WireType::LONGLONG: v.vt = VT_I8; v.llVal = fake_values::I64(k); break;
    // This string is a fresh allocation that belongs to the variant, so the caller has to
    // VariantClear it.
    case WireType::BSTR: v.vt = VT_BSTR; v.bstrVal = fake_values::NewBstr(k); break;
  }
  return v;
}

// Checks both the type tag and the value of an Invoke result. Here k is the round of calls, not a
// parameter position: the fake answers the first call of a method with value 0, the next with
// value 1, and so on.
void ExpectOutValue(WireType type, uint32_t k, const VARIANT& result, std::string_view name) {
  switch (type) {
    case WireType::OLE_HANDLE:
    case WireType::ULONG:
      EXPECT_EQ(result.vt, VT_UI4) << name;
      EXPECT_EQ(result.ulVal, fake_values::U32(k)) << name;
      break;
    case WireType::LONG:
      EXPECT_EQ(result.vt, VT_I4) << name;
      EXPECT_EQ(result.lVal, fake_values::I32(k)) << name;
      break;
    case WireType::FLOAT:
      EXPECT_EQ(result.vt, VT_R4) << name;
      // Comparing bit patterns is stricter than comparing floats, where a NaN never equals itself
      // and -0 equals 0.
      EXPECT_EQ(std::bit_cast<uint32_t>(result.fltVal), fake_values::FloatBits(k)) << name;
      break;
    case WireType::LONGLONG:
      EXPECT_EQ(result.vt, VT_I8) << name;
      EXPECT_EQ(result.llVal, fake_values::I64(k)) << name;
      break;
    case WireType::BSTR: {
      EXPECT_EQ(result.vt, VT_BSTR) << name;
      BSTR expected = fake_values::NewBstr(k);
      // The two strings are separate allocations, so their contents are compared through Text and
      // not their pointers.
      EXPECT_EQ(fake_values::Text(result.bstrVal), fake_values::Text(expected)) << name;
      SysFreeString(expected);
      break;
    }
    // BYTE and BYTE_REF land here and fail the test, so an out parameter of a new type can't pass
    // unchecked.
    default: ADD_FAILURE() << name << " has an out type the interface does not use";
  }
}

using LocalServer = ComTest;

// Walks the interface table for four rounds, calls each row by dispid, and compares what the
// server process journalled and returned with values worked out on this side from the same table
// and fake_values.
TEST_F(LocalServer, EveryRowRoundTripsThroughInvokeAndTheWire) {
  WindowThread window;
  HRESULT hr = S_OK;
  IJEXEngineServer* engine = CreateEngine(&hr);
  ASSERT_EQ(hr, S_OK);
  // The method is GetFPS; the lower-case spelling shows that name lookup ignores case.
  const char16_t* name = u"getfps";
  DISPID id = 0;
  EXPECT_EQ(engine->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 2019);
  const InterfaceDesc& desc = EngineServerInterface();
  // Index of the first journal line the next call will write. It has to be taken before the loop,
  // because the journal may already hold lines from the server's start.
  size_t lines = Journal().size();
  for (uint32_t k = 0; k < 4; ++k) {
    for (size_t m = 0; m < desc.methodCount; ++m) {
      const MethodInfo& method = desc.methods[m];
      std::vector<VARIANT> args;
      std::string expected(method.name);
      for (uint32_t p = 0; p < method.paramCount; ++p) {
        // Out parameters are not passed as arguments: their value comes back in the result
        // variant.
        if (method.params[p].dir != ParamDir::In) continue;
        // The value index is the round plus the position. In round 2 a row with two in parameters
        // sends values 2 and 3, so swapped neighbours would show up in the journal text.
        args.push_back(ArgumentFor(method.params[p].type, k + p, window.Handle()));
        expected.append(" ").append(ExpectedText(method.params[p].type, args.back()));
      }
      // DISPPARAMS takes arguments last first: (a, b, c) is handed over as c, b, a.
      std::vector<VARIANT> reversed(args.rbegin(), args.rend());
      DISPPARAMS params{reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
      VARIANT result;
      uint32_t argError = 0;
      // The fake returns S_OK in rounds 0 and 2 and S_FALSE in rounds 1 and 3, so a success code
      // other than S_OK must cross the wire unchanged, together with any out value.
      EXPECT_EQ(engine->Invoke(method.dispid, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argError),
                (k % 2) ? S_FALSE : S_OK)
          << method.name;
      const std::vector<JournalLine> journal = Journal();
      // This must stop the test on failure, since the next check indexes journal[lines].
      ASSERT_GT(journal.size(), lines) << method.name;
      // SubmitMessage journals its post after the call's line.
      EXPECT_EQ(journal[lines].text, expected);
      EXPECT_TRUE(journal[lines].onMain) << method.name;
      // Skips to the end of the journal instead of adding one, because a call may write more than
      // one line.
      lines = journal.size();
      // Relies on two rules of the table: a row has at least one parameter, or this index would
      // fall outside the array, and an out parameter comes last.
      const ParamInfo& last = method.params[method.paramCount - 1];
      if (last.dir == ParamDir::Out) {
        ExpectOutValue(last.type, k, result, method.name);
      } else {
        EXPECT_EQ(result.vt, VT_EMPTY) << method.name;
      }
      VariantClear(&result);
      // Strings are released through args only. The reversed vector holds copies of the same
      // variants, so it is not cleared as well.
      for (VARIANT& v : args) VariantClear(&v);
    }
  }
  engine->Release();
}

TEST_F(LocalServer, TypedCallsKeepNullAndEmptyStringsApart) {
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  Text empty(u"");
  // A non-null start value makes the null check below prove that the call wrote to answer.
  BSTR answer = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(engine->GetUserProfile(5, nullptr, &answer), S_OK);
  EXPECT_EQ(answer, nullptr);
  // The second call has to give back an empty string that is a real allocation of length 0, not
  // null, and which the caller then frees.
  EXPECT_EQ(engine->GetUserProfile(5, empty.bstr, &answer), S_FALSE);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(SysStringLen(answer), 0u);
  SysFreeString(answer);
  const std::vector<JournalLine> journal = Journal();
  ASSERT_GE(journal.size(), 2u);
  // Each of the two calls wrote one line, so the null key is second from the end and the empty key
  // is last. The texts differ, which shows the server saw the difference too.
  EXPECT_EQ(journal[journal.size() - 2].text, "GetUserProfile 5 null");
  EXPECT_EQ(journal.back().text, "GetUserProfile 5 s0:00000000");
  // 0xAB is 171 in decimal, hence b171 in the journal; the star marks a byte passed by reference.
  uint8_t byte = 0xAB;
  EXPECT_EQ(engine->ReleaseSceneGraphicResource(&byte), S_OK);
  EXPECT_EQ(Journal().back().text, "ReleaseSceneGraphicResource *b171");
  EXPECT_EQ(engine->GetFPS(nullptr), E_POINTER);
  engine->Release();
}

TEST_F(LocalServer, TwoClientsShareOneServerAndItsMainThreadInOrder) {
  IJEXEngineServer* a = CreateEngine();
  IJEXEngineServer* b = CreateEngine();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The second client calls from its own thread so that the two streams of calls can interleave at
  // the server.
  std::thread second([b] {
    for (uint32_t i = 0; i < 20; ++i) b->Logout(1000 + i);
  });
  for (uint32_t i = 0; i < 20; ++i) a->Logout(i);
  second.join();
  const std::vector<JournalLine> journal = Journal();
  int pid = 0;
  uint32_t nextA = 0, nextB = 1000;
  for (const JournalLine& line : journal) {
    // The prefix "Logout " is 7 characters long, which is also where the station number starts for
    // substr(7) below.
    if (line.text.rfind("Logout ", 0) != 0) continue;
    if (pid == 0) pid = line.pid;
    EXPECT_EQ(line.pid, pid);
    EXPECT_TRUE(line.onMain);
    const uint32_t station = static_cast<uint32_t>(std::stoul(line.text.substr(7)));
    // Each client's calls run in the order it made them.
    EXPECT_EQ(station, station >= 1000 ? nextB++ : nextA++);
  }
  // Both counters must have moved by exactly 20, from 0 to 20 and from 1000 to 1020; a lost or
  // repeated call would leave them elsewhere.
  EXPECT_EQ(nextA, 20u);
  EXPECT_EQ(nextB, 1020u);
  a->Release();
  b->Release();
}

TEST_F(LocalServer, TwoStartingAtOnceGiveOneServer) {
  IJEXEngineServer* engines[2] = {};
  std::atomic<int> ready{0};
  auto start = [&](int i) {
    ++ready;
    // Each thread spins until both have counted themselves in, so that the two CreateEngine calls
    // start as close together as possible.
    while (ready.load() < 2) {
    }
    engines[i] = CreateEngine();
  };
  std::thread first(start, 0), second(start, 1);
  first.join();
  second.join();
  ASSERT_NE(engines[0], nullptr);
  ASSERT_NE(engines[1], nullptr);
  engines[0]->Logout(1);
  engines[1]->Logout(2);
  const JournalLine one = WaitForJournal("Logout 1");
  const JournalLine two = WaitForJournal("Logout 2");
  // Needed beside the next check, since two pids of 0 would also compare equal.
  EXPECT_NE(one.pid, 0);
  EXPECT_EQ(one.pid, two.pid);
  size_t serving = 0;
  // Equal pids alone would not rule out a second server that started and went unused. Counting the
  // "serving" lines does: each match adds 1 and the sum must be 1.
  for (const JournalLine& line : Journal()) serving += line.text == "serving";
  EXPECT_EQ(serving, 1u);
  engines[0]->Release();
  engines[1]->Release();
}

TEST_F(LocalServer, StaleSocketOfAKilledServerIsReplaced) {
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  engine->Logout(1);
  const std::vector<ProcessId> started = TakeStartedServers();
  ASSERT_EQ(started.size(), 1u);
  KillProcess(started[0]);
  int code = 0;
  EXPECT_EQ(WaitProcess(started[0], 10000, &code), WaitResult::Exited);
  // A killed process has no chance to remove its socket file. This confirms that the stale file is
  // really there, because the rebind below is meant to run into it.
  EXPECT_TRUE(FileExists(ClassSocketPath(CLSID_JEXEngineServer)));
  // The old proxy does not reconnect by itself. It stays disconnected, and the client must release
  // it and create a new one.
  EXPECT_EQ(engine->Logout(2), RPC_E_DISCONNECTED);
  engine->Release();

  engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->Logout(3), S_OK);
  const JournalLine line = WaitForJournal("Logout 3");
  EXPECT_NE(line.pid, started[0]);
  engine->Release();
}

TEST_F(LocalServer, PostsReachOnlyTheWindowBoundThroughTheirConnection) {
  WindowThread windowA, windowB;
  IJEXEngineServer* a = CreateEngine();
  IJEXEngineServer* b = CreateEngine();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(SUCCEEDED(a->RegisterWindow(windowA.Handle(), 10, 10, 0)));
  ASSERT_TRUE(SUCCEEDED(b->RegisterWindow(windowB.Handle(), 10, 10, 0)));
  // While A's connection lives, B may neither take A's window, nor let it go, nor act on it.
  const size_t before = Journal().size();
  EXPECT_EQ(b->RegisterWindow(windowA.Handle(), 10, 10, 0), E_ACCESSDENIED);
  EXPECT_EQ(b->UnregisterWindow(windowA.Handle()), E_ACCESSDENIED);
  EXPECT_EQ(b->SubmitMessage(windowA.Handle(), 1300, 0, 0), E_ACCESSDENIED);
  EXPECT_EQ(b->SetViewportLeft(windowA.Handle(), 1, 5), E_ACCESSDENIED);
  EXPECT_EQ(Journal().size(), before);  // none of them reached the object
  // The negative lParam checks that the sign survives the trip: the call with i = 3 must arrive as
  // wParam 3 and lParam -3.
  for (uint32_t i = 0; i < 10; ++i) a->SubmitMessage(windowA.Handle(), 1200, i, -static_cast<int32_t>(i));
  // The server posts to B's window on A's call; B's connection carries them.
  const std::string command = "flood:" + std::to_string(windowB.Handle()) + ":10";
  Text flood(std::u16string(command.begin(), command.end()));
  EXPECT_TRUE(SUCCEEDED(a->ConsoleLog(flood.bstr)));
  const std::vector<Received> gotA = windowA.WaitFor(10);
  const std::vector<Received> gotB = windowB.WaitFor(10);
  ASSERT_EQ(gotA.size(), 10u);
  ASSERT_EQ(gotB.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(gotA[i].message, 1200u);
    EXPECT_EQ(gotA[i].wParam, i);
    EXPECT_EQ(gotA[i].lParam, -static_cast<LPARAM>(i));
    EXPECT_EQ(gotB[i].message, WM_USER + 1);
    EXPECT_EQ(gotB[i].wParam, i);
  }
  a->Release();
  // Waiting for this line orders the steps: only after the server has closed A's connection is A's
  // window no longer bound, which the next post depends on.
  EXPECT_EQ(WaitForJournal("closed " + std::to_string(windowA.Handle())).text,
            "closed " + std::to_string(windowA.Handle()));
  b->SubmitMessage(windowA.Handle(), 1400, 0, 0);
  b->SubmitMessage(windowB.Handle(), 1401, 0, 0);
  const std::vector<JournalLine> journal = Journal();
  ASSERT_GE(journal.size(), 2u);
  // Each SubmitMessage writes its call line and then its post line, so the last four lines are
  // call 1400, post 1400, call 1401, post 1401. Third from the end is therefore the post to A's
  // window, which ends in 0 as nothing carries it any more.
  EXPECT_EQ(journal[journal.size() - 3].text, "post " + std::to_string(windowA.Handle()) + " 1400 0 -> 0");
  EXPECT_EQ(journal.back().text, "post " + std::to_string(windowB.Handle()) + " 1401 0 -> 1");
  // WaitFor counts everything received since the window was made: the 10 flood posts plus message
  // 1401. A's window must stay at 10, so its wait is expected to run out and is kept to 100.
  EXPECT_EQ(windowB.WaitFor(11).size(), 11u);
  EXPECT_EQ(windowA.WaitFor(11, 100).size(), 10u);
  b->Release();
}

TEST_F(LocalServer, ClientKilledMidCallLeavesTheServerServingOthers) {
  IJEXEngineServer* b = CreateEngine();
  ASSERT_NE(b, nullptr);
  const std::vector<ProcessId> started = TakeStartedServers();
  ASSERT_EQ(started.size(), 1u);
  ProcessId client = 0;
  ASSERT_TRUE(SpawnProcess(ToolPath("pomly_com_test_client"), {"800"}, &client));
  const JournalLine bound = WaitForJournal("RegisterWindow ");
  ASSERT_FALSE(bound.text.empty());
  // The window belongs to the other process, so its handle is read from the journal.
  // "RegisterWindow " is 15 characters, and the handle runs from there to the next space.
  const std::string handle = bound.text.substr(15, bound.text.find(' ', 15) - 15);
  // The server must have begun this call before the client is killed, or the kill would not land
  // in the middle of it.
  ASSERT_FALSE(WaitForJournal("GetUserProfile 7 ").text.empty());
  KillProcess(client);
  int code = 0;
  EXPECT_EQ(WaitProcess(client, 10000, &code), WaitResult::Exited);
  // The call already received still runs to its end; then the closing names the client's window.
  EXPECT_EQ(WaitForJournal("closed").text, "closed " + handle);
  EXPECT_EQ(b->Logout(9), S_OK);
  b->Release();
  // With the killed client gone and b released, no client remains, and the server has to end by
  // itself with code 0.
  EXPECT_EQ(WaitProcess(started[0], 10000, &code), WaitResult::Exited);
  EXPECT_EQ(code, 0);
  const std::vector<JournalLine> journal = Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[journal.size() - 2].text, "exit");
  EXPECT_EQ(journal.back().text, "release 0");  // every reference the clients held was given back
}

TEST_F(LocalServer, ServerKilledMidCallFailsTheCallAndTheNextBindStartsAnew) {
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  const std::vector<ProcessId> started = TakeStartedServers();
  ASSERT_EQ(started.size(), 1u);
  HRESULT hr = S_OK;
  BSTR answer = reinterpret_cast<BSTR>(1);
  // The call blocks until the server answers or dies, so it runs on a thread of its own while this
  // one does the killing. The key makes the fake stay in the call long enough for that.
  std::thread call([&] {
    Text key(u"sleep:5000");
    hr = engine->GetUserProfile(1, key.bstr, &answer);
  });
  ASSERT_FALSE(WaitForJournal("GetUserProfile 1 ").text.empty());
  KillProcess(started[0]);
  // hr and answer are written by the other thread and may be read only after this join.
  call.join();
  int code = 0;
  WaitProcess(started[0], 10000, &code);
  EXPECT_EQ(hr, RPC_E_DISCONNECTED);
  // A failed call clears its out pointer, so the caller is not left with the start value 1 and has
  // nothing to free.
  EXPECT_EQ(answer, nullptr);
  uint32_t fps = 7;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(engine->GetFPS(&fps), RPC_E_DISCONNECTED);
  // Once the connection is known to be lost, a call must fail at once and not wait for a server.
  // It still clears its out value, from 7 to 0.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(fps, 0u);
  engine->Release();
  IJEXEngineServer* again = CreateEngine();
  ASSERT_NE(again, nullptr);
  again->Logout(4);
  EXPECT_NE(WaitForJournal("Logout 4").pid, started[0]);
  again->Release();
}

TEST_F(LocalServer, HostileFramesAreRefusedOrDroppedAndTheServerLives) {
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  {
    RawClient peer;
    ASSERT_EQ(peer.Create(), S_OK);
    EXPECT_EQ(peer.Call(1, CallBody(4242, {})), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(peer.Call(2, CallBody(1004, {})), DISP_E_BADPARAMCOUNT);      // Logout without its station
    EXPECT_EQ(peer.Call(3, CallBody(1004, {1, 2})), DISP_E_BADPARAMCOUNT);  // one argument too many
    WireWriter badText;
    badText.PutU32(2006);  // ConsoleLog with a string longer than its frame
    badText.PutU8(1);
    // The claimed length is 0x40000000, yet no text follows it. The server has to check the length
    // against what is left of the frame before it reads or allocates.
    badText.PutU32(0x40000000);
    EXPECT_EQ(peer.Call(4, badText.Bytes()), DISP_E_BADPARAMCOUNT);
    // The four refused calls came in well-formed frames, so the connection outlives them and a
    // correct call still works.
    EXPECT_EQ(peer.Call(5, CallBody(1004, {77})), S_OK);
    // The length is read low byte first: 01 00 00 01 gives 0x01000001, or 16777217. Unlike a bad
    // call body this ends the connection, so the read below finds no frame.
    std::vector<uint8_t> oversize = {0x01, 0x00, 0x00, 0x01, 3};  // 16 MiB + 1
    peer.SendBytes(oversize);
    Frame frame;
    EXPECT_FALSE(peer.Read(frame));
  }
  {
    RawClient early;
    EXPECT_EQ(early.Call(1, CallBody(1004, {1})), 1);  // a call before the object was made
  }
  {
    RawClient twice;
    ASSERT_EQ(twice.Create(), S_OK);
    WireWriter body;
    body.PutGuid(IID_IJEXEngineServer);
    // A connection carries one object; a second Create on it is answered by dropping the
    // connection, not with an error reply.
    twice.Send(FrameKind::Create, 0, body.Bytes());
    Frame frame;
    EXPECT_FALSE(twice.Read(frame));
  }
  // The ordinary client connected all along must still be served after the three bad peers.
  EXPECT_TRUE(SUCCEEDED(engine->Logout(78)));
  EXPECT_FALSE(WaitForJournal("Logout 78").text.empty());
  engine->Release();
}

TEST_F(LocalServer, APeerThatStopsReadingIsDroppedWithoutStallingTheServer) {
  WindowThread window;
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  RawClient sleeper;
  ASSERT_EQ(sleeper.Create(), S_OK);
  WireWriter bind;
  // The body is the dispid followed by the arguments in order without type tags: window, 10, 10
  // and a single byte 0. Binding through the sleeper's connection makes that connection, not the
  // engine's, carry the window's posts.
  bind.PutU32(1001);
  bind.PutU32(window.Handle());
  bind.PutU32(10);
  bind.PutU32(10);
  bind.PutU8(0);
  ASSERT_EQ(sleeper.Call(1, bind.Bytes()), S_OK);
  // From here the peer reads nothing; the server queues its posts until the bound, then lets go of it.
  const std::string command = "flood:" + std::to_string(window.Handle()) + ":250000";
  Text text(std::u16string(command.begin(), command.end()));
  EXPECT_TRUE(SUCCEEDED(engine->ConsoleLog(text.bstr)));
  const JournalLine flooded = WaitForJournal("flood ");
  // The flood line ends with the number of posts that were accepted, so the text after the last
  // space is parsed. It must fall short of 250000, as posts stop being taken once the peer is
  // dropped.
  const uint32_t delivered = static_cast<uint32_t>(std::stoul(flooded.text.substr(flooded.text.rfind(' ') + 1)));
  EXPECT_LT(delivered, 250000u) << flooded.text;
  EXPECT_EQ(WaitForJournal("closed").text, "closed " + std::to_string(window.Handle()));
  EXPECT_EQ(engine->Logout(5), S_OK);
  engine->Release();
}

// The server end of one connection, played by hand: frames in from the client, bytes out as one write each.
class HandServer {
 public:
  // Takes the next connection on the listener and owns its descriptor until destruction. Copying
  // is deleted because two owners would close the same descriptor.
  explicit HandServer(int listener) : m_fd(com_socket::Accept(listener)) {}
  ~HandServer() { com_socket::Close(m_fd); }
  HandServer(const HandServer&) = delete;
  HandServer& operator=(const HandServer&) = delete;

  // The client's next whole frame; false once it has gone.
  bool Next(Frame& frame) {
    // The parser is asked before the socket is read, because one read may bring several frames.
    // Reading first could block while a whole frame is already waiting in the parser.
    while (m_parser.Next(frame) != FrameParser::Result::Frame) {
      const int64_t got = com_socket::Receive(m_fd, m_buffer, sizeof(m_buffer));
      if (got <= 0) return false;
      m_parser.Feed(m_buffer, static_cast<size_t>(got));
    }
    return true;
  }
  // Sends the bytes as they are, so a caller can join several frames into one buffer and send them
  // together.
  void Send(const std::vector<uint8_t>& bytes) { com_socket::SendAll(m_fd, bytes.data(), bytes.size()); }
  void Send(FrameKind kind, uint32_t callId, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes;
    AppendFrame(bytes, kind, callId, body.data(), body.size());
    Send(bytes);
  }

 private:
  int m_fd;
  FrameParser m_parser;
  uint8_t m_buffer[4096];
};

// A server that posts to a window its client never bound through the connection: the client drops that post.
TEST_F(LocalServer, PostsForWindowsNotBoundThroughTheConnectionAreDropped) {
  WindowThread bound, other;
  ASSERT_TRUE(CreateDirectories(ComRuntimeFolder(), 0700));
  // The test itself listens on the class's socket, so CreateEngine connects to the thread below
  // and has no need to start a server process. Listening begins before the thread and the client
  // exist, so neither can come too early.
  const int listener = com_socket::Listen(ClassSocketPath(CLSID_JEXEngineServer));
  ASSERT_GE(listener, 0);
  std::thread server([&] {
    HandServer peer(listener);
    Frame frame;
    if (peer.Next(frame)) peer.Send(FrameKind::CreateReply, 0, {0, 0, 0, 0});
    if (peer.Next(frame)) {  // RegisterWindow(bound): posts to both windows before answering
      // The unbound window's post goes first. Once the bound window has received its own, the
      // client has already read the other one, and the check that it was dropped means something.
      for (HWND target : {other.Handle(), bound.Handle()}) {
        WireWriter post;
        // A post body is four 32-bit values: window, message, wParam, lParam.
        for (uint32_t value : {target, 1500u, 1u, 2u}) post.PutU32(value);
        peer.Send(FrameKind::Post, 0, post.Bytes());
      }
      peer.Send(FrameKind::Reply, frame.callId, {0, 0, 0, 0, 0});
    }
    // Keeps the connection open until the client leaves; returning earlier would close it under a
    // client still using it.
    while (peer.Next(frame)) {
    }
  });
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->RegisterWindow(bound.Handle(), 1, 1, 0), S_OK);
  ASSERT_EQ(bound.WaitFor(1).size(), 1u);
  EXPECT_TRUE(other.WaitFor(1, 200).empty());
  // The release must come before the join: it closes the client's end, which makes Next return
  // false and lets the server thread finish.
  engine->Release();
  server.join();
  com_socket::Close(listener);
}

// A post the server sends right behind a reply often comes in the same read as the reply. It reaches its window
// by the time the call returns, not whenever the server next happens to send something.
TEST_F(LocalServer, PostsThatComeWithAReplyAreThereWhenTheCallReturns) {
  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = &DefWindowProc;
  windowClass.lpszClassName = "ComTestCallerWindow";
  RegisterClassEx(windowClass);
  // The window is made on the test's own thread, so its posts go to this thread's queue, where
  // PeekMessage can look for them straight after a call.
  const HWND window = CreateWindowEx(0, "ComTestCallerWindow", "", 0, 0, 0, 10, 10, 0);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(CreateDirectories(ComRuntimeFolder(), 0700));
  const int listener = com_socket::Listen(ClassSocketPath(CLSID_JEXEngineServer));
  ASSERT_GE(listener, 0);
  // Every answer goes out as one write: the reply, then a post naming the call it followed.
  std::thread server([&] {
    HandServer peer(listener);
    const std::vector<uint8_t> reply{0, 0, 0, 0, 0};  // S_OK, no out values
    Frame frame;
    if (peer.Next(frame)) peer.Send(FrameKind::CreateReply, 0, {0, 0, 0, 0});
    // The counter starts after the Create frame, so it matches the client's loop: 0 for
    // RegisterWindow, then n for Logout(n).
    for (uint32_t call = 0; peer.Next(frame); ++call) {
      std::vector<uint8_t> bytes;
      AppendFrame(bytes, FrameKind::Reply, frame.callId, reply.data(), reply.size());
      WireWriter post;
      for (uint32_t value : {window, 1500u, call, 0u}) post.PutU32(value);
      AppendFrame(bytes, FrameKind::Post, 0, post.Bytes().data(), post.Bytes().size());
      peer.Send(bytes);
    }
  });
  // The first call binds the window; the others are plain calls.
  IJEXEngineServer* engine = CreateEngine();
  // A plain if instead of ASSERT_NE, because returning from the test with the thread not yet
  // joined would end the whole program.
  if (engine != nullptr) {
    for (uint32_t call = 0; call <= 20; ++call) {
      EXPECT_EQ(call == 0 ? engine->RegisterWindow(window, 1, 1, 0) : engine->Logout(call), S_OK);
      MSG msg;
      // PeekMessage does not wait, so a post that turns up any later than the return of the call
      // counts as missing.
      if (!PeekMessage(&msg, window, 0, 0, PM_REMOVE)) {
        ADD_FAILURE() << "the post behind reply " << call << " is not there";
        break;
      }
      EXPECT_EQ(msg.message, 1500u);
      EXPECT_EQ(msg.wParam, call);
    }
    engine->Release();
  }
  EXPECT_NE(engine, nullptr);
  server.join();
  com_socket::Close(listener);
  DestroyWindow(window);
}

TEST_F(LocalServer, AServerThatNeverListensFailsTheBindAfterTheBound) {
  // /bin/true starts and exits without ever listening, so the bind can only end by giving up. The
  // shorter limit of 300 ms keeps the test quick.
  ClassRegistration silent = EngineServerRegistration("/bin/true");
  ASSERT_TRUE(RegisterComClass(silent));
  SetServerStartTimeoutMs(300);
  HRESULT hr = S_OK;
  EXPECT_EQ(CreateEngine(&hr), nullptr);
  EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
  // A program that cannot be started at all must give the same error as one that starts but never
  // listens.
  ASSERT_TRUE(RegisterComClass(EngineServerRegistration("/no/such/Pomly")));
  EXPECT_EQ(CreateEngine(&hr), nullptr);
  EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
}

TEST_F(LocalServer, InprocClassComesFromItsLibrary) {
  ClassRegistration inproc;
  inproc.clsid = kTestInprocClsid;
  inproc.className = "Test inproc";
  inproc.progId = "Pomly.TestInproc.1";
  inproc.inprocServerPath = ToolPath("libpomly_com_test_inproc.so");
  ASSERT_TRUE(RegisterComClass(inproc));
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID("Pomly.TestInproc.1", &clsid), S_OK);
  IJEXEngineServer* engine = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IJEXEngineServer, reinterpret_cast<void**>(&engine)),
            S_OK);
  int64_t duration = 1;
  // Two calls in a row show the fake's counting: the first gives value 0 with S_OK, the second
  // value 1 with S_FALSE, just as over the wire.
  EXPECT_EQ(engine->GetVideoDuration(nullptr, &duration), S_OK);
  EXPECT_EQ(duration, fake_values::I64(0));
  EXPECT_EQ(engine->GetVideoDuration(nullptr, &duration), S_FALSE);
  EXPECT_EQ(duration, fake_values::I64(1));
  engine->Release();
  // No server process may have been started, which shows that the object came from the library.
  EXPECT_TRUE(TakeStartedServers().empty());
  // Registering a relative library path succeeds; it is the later creation that refuses it,
  // reporting the class as not registered.
  inproc.inprocServerPath = "relative/lib.so";
  ASSERT_TRUE(RegisterComClass(inproc));
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IJEXEngineServer, reinterpret_cast<void**>(&engine)),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
