// The control in the test container with a scripted engine in process: start from the property bag, activation,
// events on the connection point, page handlers that unadvise or close mid-event, a window made again, the
// engine missing, and the library's registration.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "interfaces/engine_messages.h"
#include "platform/com/category_marks.h"
#include "platform/com/guid.h"
#include "platform/file.h"
#include "platform/gdi.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "plugins/activex/control_registration.h"
#include "tests/activex/scripted_engine.h"
#include "tests/activex/test_container.h"
#include "tests/support/temp_dir.h"

namespace {

using activex_test::Container;
using activex_test::EventSink;
using activex_test::PropertyBag;
using activex_test::Str;
using activex_test::U4;

class ControlTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so the tests can count on an
  // opened and registered library.
  void SetUp() override {
    ASSERT_TRUE(m_library.Open());
    ASSERT_EQ(m_library.Register(), platform::S_OK);
  }
  // Creates, loads the params, advises the sink and activates at 300 x 200.
  void Start(std::map<std::string, std::string> params = {}) {
    // The order matters: the bag goes in before activation, since the control acts on its params
    // when its window is made, and the sink is advised before it too, or OnPomlyInit would be
    // missed. Tests that need another order do these steps themselves. An ASSERT that fails here
    // leaves this helper alone; the calling test goes on.
    ASSERT_EQ(m_container.Create(), platform::S_OK);
    PropertyBag bag(std::move(params));
    ASSERT_EQ(m_container.LoadBag(bag), platform::S_OK);
    ASSERT_EQ(m_container.Advise(m_sink), platform::S_OK);
    ASSERT_EQ(m_container.Activate({0, 0, 300, 200}), platform::S_OK);
    // Kept as a number so that tests can still ask about the window, and match the engine's calls
    // for it, after it has been destroyed.
    m_hwnd = m_container.ControlWindow();
    ASSERT_NE(m_hwnd, 0u);
  }
  // The scripted engine records its calls as text with the window in decimal, so expected calls
  // are built from this.
  std::string Window() const { return std::to_string(m_hwnd); }
  // Posts an engine message to the control's window as the engine would and pumps until it is handled.
  void EngineSends(platform::UINT message, platform::WPARAM wParam = 0, platform::LPARAM lParam = 0) {
    ASSERT_TRUE(platform::PostMessage(m_hwnd, message, wParam, lParam));
    m_container.Pump(std::chrono::milliseconds(20));
  }

  // The order of these members is part of the set-up. They are destroyed in reverse, so the
  // container lets go of the control while the sink, the engine and the library holding the
  // control's code are still there.
  activex_test::ControlLibrary m_library;
  activex_test::InProcessEngine m_engine;
  EventSink m_sink;  // outlives the container, which releases it
  Container m_container;
  platform::HWND m_hwnd = 0;
};

// Without a Server param there is no login to give a station, and the window's own handle serves
// as the station: it appears twice in the calls below, once as window and once as station.
TEST_F(ControlTest, FileAndChannelParamsStartTheSceneAtTheWindowsStation) {
  Start({{"File", "scene.jex"}, {"Channel", "5"}});
  const std::string w = Window();
  EXPECT_EQ(platform::GetParent(m_hwnd), m_container.SiteWindow());
  EXPECT_EQ(m_engine.Engine().CallsOf("RegisterWindow"), std::vector<std::string>{w + " 300 200 0"});
  EXPECT_EQ(m_engine.Engine().CallsOf("SetViewportStationAndChannel"), std::vector<std::string>{w + " 0 " + w + " 5"});
  EXPECT_EQ(m_engine.Engine().CallsOf("Import"), std::vector<std::string>{w + " 0 " + w + " scene.jex"});
  EXPECT_EQ(m_engine.Engine().CallsOf("SceneTakeIn").size(), 1u);
  // rfind with position 0 is a "starts with" test. What follows the prefix in the recorded call is
  // left unchecked.
  EXPECT_EQ(m_engine.Engine().CallsOf("SceneTakeIn")[0].rfind(w + " 0 " + w + " 0 0 ", 0), 0u);
  EXPECT_TRUE(m_sink.Of(kEvent_OnPomlyInit).empty()) << "a page with start params is not told to begin";
}

// With an empty bag the page itself has to begin, so it is told once through OnPomlyInit and
// nothing is imported.
TEST_F(ControlTest, NoParamsRaiseInitOnceAndSizeFollowsTheSite) {
  Start();
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyInit).size(), 1u);
  EXPECT_EQ(m_sink.events[0].lcid, platform::LOCALE_USER_DEFAULT);
  EXPECT_EQ(m_sink.events[0].flags, platform::DISPATCH_METHOD);
  EXPECT_TRUE(m_engine.Engine().CallsOf("Import").empty());

  platform::IOleInPlaceObject* inPlace = nullptr;
  ASSERT_EQ(m_container.Object()->QueryInterface(platform::IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)),
            platform::S_OK);
  // The site passes corners, the engine gets a size: 410 - 10 = 400 and 320 - 20 = 300.
  const platform::RECT pos{10, 20, 410, 320};
  EXPECT_EQ(inPlace->SetObjectRects(&pos, &pos), platform::S_OK);
  inPlace->Release();
  EXPECT_EQ(m_engine.Engine().CallsOf("ResizeWindow").back(), Window() + " 400 300");
  platform::VARIANT percent;
  // The engine answers in pixels and the control turns them into a percentage: 100 of the new
  // width 400 is 25. With the width from activation, 300, it would be about 33.3, so the check
  // fails if the resize is not taken up.
  m_engine.Engine().Answer("GetViewportLeft", "100");
  ASSERT_EQ(m_container.CallByName(u"GetViewportPercentLeft", {U4(0)}, &percent), platform::S_OK);
  EXPECT_FLOAT_EQ(percent.fltVal, 25.0f) << "percentages follow the new width";
}

// In most of these cases the message just says that something happened: the control fetches the
// details from the engine as one text, splits it and fires the event with typed arguments. Hence
// the answer is scripted before the message is sent.
TEST_F(ControlTest, EventsReachTheSinksWithTheirDeclaredTypes) {
  Start();
  // The largest 32-bit unsigned number must arrive as such and not as -1. The answer has three
  // parts where the event has four arguments; the missing one arrives as an empty string.
  m_engine.Engine().Answer("GetLastTimelineTrigger", "4294967295|Main|hit");
  EngineSends(platform::WM_USER + 112);
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyTimelineTrigger), std::vector<std::string>{"4294967295,'Main','hit',''"});
  m_engine.Engine().Answer("GetLastPublish", "7|8|2|http://x|p");
  EngineSends(platform::WM_USER + 110);
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyPublish), std::vector<std::string>{"7,8,2,'http://x','p'"});
  // The error text is split at the first two bars and the remainder stays whole, so "a|b" is a
  // single argument.
  m_engine.Engine().Answer("GetLastError", "12|bad|a|b");
  EngineSends(platform::WM_USER + 107);
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyError), std::vector<std::string>{"12,'bad','a|b'"});
  // The coordinates are packed into 16 bits each. -5 goes in as 65531, must be sign-extended on
  // the way out, and shows as 4294967291, which is 2^32 - 5, because the event's argument is
  // unsigned.
  EngineSends(platform::WM_USER + 150, 0, platform::MAKELPARAM(static_cast<uint16_t>(-5), 400));
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyLMouseDown), std::vector<std::string>{"4294967291,400"});
  // Here the value comes in wParam itself, so no engine answer is scripted.
  EngineSends(platform::WM_USER + 105, 42);
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyConnected), std::vector<std::string>{"42"});
  // Metadata parts are separated by "|#@" and not by a bare bar, which is why the bar inside the
  // address survives.
  m_engine.Engine().Answer("GetLastDecoderMetadata", "3|#@1|#@rtp://a|b|#@k=v");
  EngineSends(platform::WM_USER + 111);
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyVideoDecoderMetadata), std::vector<std::string>{"3,1,'rtp://a|b','k=v'"});
  // Trigger, publish, metadata and the button: one unlock each; error and connect none.
  EXPECT_EQ(m_engine.Engine().CallsOf("UnlockCallbackEvent").size(), 4u);
  // No message for this event was sent, so an entry here would mean that another message had been
  // mapped to it.
  EXPECT_TRUE(m_sink.Of(kEvent_OnPomlyLoadFinish).empty());
}

// A page handler that unadvises itself and the next sink mid-event: this round still reaches both sinks, each
// held for the call; the next event reaches neither.
TEST_F(ControlTest, ASinkThatUnadvisesDuringAnEventDoesNotDisturbTheRound) {
  Start();
  // These sinks are locals and go before the fixture's container does, so both must be unadvised
  // by the end of the test; the handler below does that.
  EventSink first;
  EventSink second;
  uint32_t firstCookie = 0;
  uint32_t secondCookie = 0;
  ASSERT_EQ(m_container.Advise(first, &firstCookie), platform::S_OK);
  ASSERT_EQ(m_container.Advise(second, &secondCookie), platform::S_OK);
  // The handler runs inside the control's own loop over the sinks, so the list changes while it is
  // being walked. The control must not skip the second sink or call one that has already been let
  // go.
  first.onEvent = [&](const activex_test::FiredEvent&) {
    EXPECT_EQ(m_container.Unadvise(firstCookie), platform::S_OK);
    EXPECT_EQ(m_container.Unadvise(secondCookie), platform::S_OK);
  };
  EngineSends(platform::WM_USER + 105, 1);
  EXPECT_EQ(first.Of(kEvent_OnPomlyConnected).size(), 1u);
  // The second sink's connection was gone by the time its turn came, yet it still gets the event
  // of the round that had begun.
  EXPECT_EQ(second.Of(kEvent_OnPomlyConnected).size(), 1u);
  EngineSends(platform::WM_USER + 105, 2);
  EXPECT_EQ(first.Of(kEvent_OnPomlyConnected).size(), 1u);
  EXPECT_EQ(second.Of(kEvent_OnPomlyConnected).size(), 1u);
  // The fixture's sink stayed advised and saw both events, so the second one was really fired.
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyConnected).size(), 2u);
  // A cookie is used up by the first Unadvise; giving it again is an error and not a second
  // release.
  EXPECT_EQ(m_container.Unadvise(firstCookie), platform::CONNECT_E_NOCONNECTION);
}

// The page removes the control from inside an event: the event is unlocked once, the window goes after the
// handler returns and the engine hears of it.
TEST_F(ControlTest, ClosingTheControlInsideAnEventFinishesTheEventFirst) {
  Start();
  m_engine.Engine().Answer("GetLastVariableChanged", "1|2|colour|red");
  m_sink.onEvent = [&](const activex_test::FiredEvent& event) {
    // Close runs while the control's message handling is still on the stack beneath it. The
    // control has to outlive that call to unlock the event and leave its window procedure.
    if (event.dispid == kEvent_OnPomlyVarChange) m_container.Close();
  };
  EngineSends(platform::WM_USER + 102);
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyVarChange), std::vector<std::string>{"1,2,'colour','red'"});
  // The unlock must happen although the control was closed in between, and closing must not add a
  // second one.
  EXPECT_EQ(m_engine.Engine().CallsOf("UnlockCallbackEvent").size(), 1u);
  EXPECT_EQ(m_engine.Engine().CallsOf("UnregisterWindow"), std::vector<std::string>{Window()});
  EXPECT_FALSE(platform::IsWindow(m_hwnd));
  EXPECT_EQ(m_container.inPlaceDeactivations, 1);
  // S_OK means that no object of the library is left: the reference that kept the control alive
  // during the event has been given back too.
  EXPECT_EQ(m_library.CanUnloadNow(), platform::S_OK);
}

// The tie to the engine is made once in a control's life. Destroying the window ends it, and
// activating again yields a working window but no new binding, registration or OnPomlyInit.
TEST_F(ControlTest, AWindowMadeAgainAfterDestructionStaysWithoutTheEngine) {
  Start();
  platform::IOleInPlaceObject* inPlace = nullptr;
  ASSERT_EQ(m_container.Object()->QueryInterface(platform::IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)),
            platform::S_OK);
  ASSERT_EQ(inPlace->InPlaceDeactivate(), platform::S_OK);
  inPlace->Release();
  EXPECT_FALSE(platform::IsWindow(m_hwnd));
  EXPECT_EQ(m_engine.Engine().CallsOf("UnregisterWindow").size(), 1u);

  ASSERT_EQ(m_container.Activate({0, 0, 300, 200}), platform::S_OK);
  const platform::HWND again = m_container.ControlWindow();
  EXPECT_NE(again, 0u);
  // A different handle shows that the window is a new one and the old one was not kept.
  EXPECT_NE(again, m_hwnd);
  EXPECT_EQ(m_engine.Created(), 1u) << "no second binding";
  EXPECT_EQ(m_engine.Engine().CallsOf("RegisterWindow").size(), 1u);
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyInit).size(), 1u);
  // Without the engine the method still succeeds and puts the reason into its result, so a script
  // gets a readable text instead of an exception. The result owns a string, which VariantClear
  // frees.
  platform::VARIANT text;
  ASSERT_EQ(m_container.CallByName(u"GetVariable", {U4(1), U4(2), Str("x")}, &text), platform::S_OK);
  EXPECT_EQ(activex_test::Show(text), "'Error:Engine is not ready.'");
  platform::VariantClear(&text);
}

// The container has created the control but not activated it, so there is neither window nor
// engine behind it. The methods must still fill their out parameters, since callers read them
// whenever the result is S_OK.
TEST_F(ControlTest, OutValuesAreWrittenBeforeTheWindowExists) {
  ASSERT_EQ(m_container.Create(), platform::S_OK);
  IQelJEXControl* control = m_container.Control();
  // 77 is a marker that no default answer matches, so a method that leaves its out value alone is
  // caught.
  uint32_t fps = 77;
  EXPECT_EQ(control->GetFPS(&fps), platform::S_OK);
  EXPECT_EQ(fps, 0u);
  int32_t left = 77;
  EXPECT_EQ(control->GetViewportLeft(0, &left), platform::S_OK);
  EXPECT_EQ(left, -1);
  // A pointer that is neither null nor usable: the getter has to overwrite it without reading or
  // freeing it. The null string it answers is a valid empty BSTR.
  platform::BSTR text = reinterpret_cast<platform::BSTR>(1);
  EXPECT_EQ(control->get_filename(&text), platform::S_OK);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(control->GetUserProfile(1, nullptr, &text), platform::S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Error:Engine is not ready.");
  platform::SysFreeString(text);
  // The version comes from the control itself, so it is answered even now.
  EXPECT_EQ(control->GetVersion(&text), platform::S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"1.4.1.9");
  platform::SysFreeString(text);
  EXPECT_EQ(control->GetFPS(nullptr), platform::E_POINTER);
  // None of the answers above was obtained by asking the engine.
  EXPECT_TRUE(m_engine.Engine().Calls().empty());
  EXPECT_EQ(m_library.CanUnloadNow(), platform::S_FALSE) << "a control lives";
}

// Verbs the control does not list: a positive one is carried out as the primary verb (the control is activated
// in place) and answered OLEOBJ_S_INVALIDVERB; a negative one is not carried out.
TEST_F(ControlTest, UnknownVerbsAreAnsweredAsTheComponentModelSays) {
  ASSERT_EQ(m_container.Create(), platform::S_OK);
  PropertyBag bag({});
  ASSERT_EQ(m_container.LoadBag(bag), platform::S_OK);
  const auto object = activex_test::Ask<platform::IOleObject>(m_container.Object(), platform::IID_IOleObject);
  // Activation is driven through DoVerb here and not through the container's Activate, so the
  // client site is set by hand first.
  ASSERT_EQ(object->SetClientSite(&m_container), platform::S_OK);
  const platform::RECT pos{0, 0, 300, 200};
  // The order of the cases counts. The negative verbs come first, while there is no window yet, so
  // that "no window afterwards" can be checked; verb 1 then activates the control, and the window
  // stays for the remaining cases.
  const struct {
    int32_t verb;
    platform::HRESULT answer;
    bool windowAfter;
  } cases[] = {
      {platform::OLEIVERB_OPEN, platform::E_NOTIMPL, false},
      {-7, platform::E_NOTIMPL, false},
      {INT32_MIN, platform::E_NOTIMPL, false},
      {1, platform::OLEOBJ_S_INVALIDVERB, true},
      {INT32_MAX, platform::OLEOBJ_S_INVALIDVERB, true},
      {platform::OLEIVERB_PRIMARY, platform::S_OK, true},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(object->DoVerb(item.verb, nullptr, &m_container, 0, m_container.SiteWindow(), &pos), item.answer)
        << item.verb;
    EXPECT_EQ(m_container.ControlWindow() != 0, item.windowAfter) << item.verb;
  }
  // Three of the verbs ask for activation, but a control that is already active in place is not
  // activated a second time.
  EXPECT_EQ(m_container.inPlaceActivations, 1);
}

// A host may place the control anywhere in the coordinate range, its rectangle as wide as the range or turned
// inside out: the control's window takes the extent, held in the range (none for an inverted one), and the
// control goes on answering.
TEST_F(ControlTest, RectanglesAtTheEndsOfTheRangePlaceTheWindowWithoutWrapping) {
  // The first case is 4294967295 wide, beyond INT_MAX, and is held there; plain int subtraction
  // would overflow. The second is inverted and gives 0. The third fits exactly: INT_MAX - 1 - (-1)
  // and 0 - (INT_MIN + 1) are both INT_MAX. The last is an ordinary rectangle, showing that the
  // window recovers from the extremes.
  const struct {
    platform::RECT pos;
    int32_t width, height;
  } cases[] = {
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, INT_MAX, INT_MAX},
      {{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, 0, 0},
      {{-1, INT_MIN + 1, INT_MAX - 1, 0}, INT_MAX, INT_MAX},
      {{10, 20, 410, 320}, 400, 300},
  };
  ASSERT_EQ(m_container.Create(), platform::S_OK);
  PropertyBag bag({});
  ASSERT_EQ(m_container.LoadBag(bag), platform::S_OK);
  // Activating with the widest rectangle takes the path that creates the window through the same
  // arithmetic; the loop then covers moving an existing one.
  ASSERT_EQ(m_container.Activate(cases[0].pos), platform::S_OK);
  m_hwnd = m_container.ControlWindow();
  ASSERT_NE(m_hwnd, 0u);
  const auto inPlace =
      activex_test::Ask<platform::IOleInPlaceObject>(m_container.Object(), platform::IID_IOleInPlaceObject);
  for (const auto& item : cases) {
    SCOPED_TRACE(testing::Message() << item.pos.left << "," << item.pos.top << " - " << item.pos.right << ","
                                    << item.pos.bottom);
    EXPECT_EQ(inPlace->SetObjectRects(&item.pos, &item.pos), platform::S_OK);
    m_container.Pump(std::chrono::milliseconds(20));
    platform::RECT client{};
    ASSERT_TRUE(platform::GetClientRect(m_hwnd, &client));
    // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
    EXPECT_EQ(client.right, item.width);
    EXPECT_EQ(client.bottom, item.height);
  }
}

// While the container has frozen events none reaches the sinks; they arrive in order once the last freeze is
// undone, and a handler that freezes again holds back the rest.
TEST_F(ControlTest, FrozenEventsAreHeldUntilTheLastFreezeIsUndone) {
  ASSERT_EQ(m_container.Create(), platform::S_OK);
  const auto control = activex_test::Ask<platform::IOleControl>(m_container.Object(), platform::IID_IOleControl);
  // Frozen before activation, so that the OnPomlyInit raised by activating is held back too.
  ASSERT_EQ(control->FreezeEvents(true), platform::S_OK);
  PropertyBag bag({});
  ASSERT_EQ(m_container.LoadBag(bag), platform::S_OK);
  ASSERT_EQ(m_container.Advise(m_sink), platform::S_OK);
  ASSERT_EQ(m_container.Activate({0, 0, 300, 200}), platform::S_OK);
  m_hwnd = m_container.ControlWindow();
  ASSERT_NE(m_hwnd, 0u);
  // Freezes are counted. With this second one open, the first undo below must release nothing.
  ASSERT_EQ(control->FreezeEvents(true), platform::S_OK);
  EngineSends(platform::WM_USER + 105, 1);
  EngineSends(platform::WM_USER + 106, 2);
  EXPECT_TRUE(m_sink.events.empty()) << "nothing while frozen, not even the start";
  ASSERT_EQ(control->FreezeEvents(false), platform::S_OK);
  EXPECT_TRUE(m_sink.events.empty()) << "one freeze is still open";

  bool frozeAgain = false;
  // The handler freezes again at the first connected event. The flag limits this to one time;
  // otherwise the connected event delivered later would freeze once more and hold back the rest of
  // the test.
  m_sink.onEvent = [&](const activex_test::FiredEvent& event) {
    if (event.dispid == kEvent_OnPomlyConnected && !frozeAgain) {
      frozeAgain = true;
      control->FreezeEvents(true);
    }
  };
  // The last freeze is undone and the held events start to flow: init, then connected with 1,
  // whose handler freezes again. Disconnected with 2 has to stay in the queue.
  ASSERT_EQ(control->FreezeEvents(false), platform::S_OK);
  std::vector<platform::DISPID> order;
  for (const auto& event : m_sink.events) order.push_back(event.dispid);
  EXPECT_EQ(order, (std::vector<platform::DISPID>{kEvent_OnPomlyInit, kEvent_OnPomlyConnected}));
  // Arrives while 2 is still held and must line up behind it. The next undo delivers 2 and then 3.
  EngineSends(platform::WM_USER + 105, 3);
  ASSERT_EQ(control->FreezeEvents(false), platform::S_OK);
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyDisconnected), std::vector<std::string>{"2"});
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyConnected), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(control->FreezeEvents(false), platform::S_OK) << "an unfreeze too many is harmless";
  // After the surplus undo a new event has to come through at once, which shows that the freeze
  // count was left in order.
  EngineSends(platform::WM_USER + 105, 4);
  EXPECT_EQ(m_sink.Of(kEvent_OnPomlyConnected).back(), "4");
}

TEST_F(ControlTest, ContainerInterfacesAnswer) {
  ASSERT_EQ(m_container.Create(), platform::S_OK);
  // A container picks its way of hosting by what it can query, so dropping an interface from the
  // control may change how a host treats it, or keep it from loading.
  const platform::IID answered[] = {
      platform::IID_IDispatch,         IID_IQelJEXControl,
      platform::IID_IPersistStreamInit, platform::IID_IPersistStorage,
      platform::IID_IPersistPropertyBag, platform::IID_IOleControl,
      platform::IID_IOleObject,         platform::IID_IOleInPlaceObjectWindowless,
      platform::IID_IOleInPlaceActiveObject, platform::IID_IViewObjectEx,
      platform::IID_IDataObject,        platform::IID_IQuickActivate,
      platform::IID_ISpecifyPropertyPages, platform::IID_IConnectionPointContainer,
      platform::IID_IProvideClassInfo2, platform::IID_ISupportErrorInfo};
  for (const platform::IID& iid : answered) {
    platform::IUnknown* unknown = nullptr;
    EXPECT_EQ(m_container.Object()->QueryInterface(iid, reinterpret_cast<void**>(&unknown)), platform::S_OK)
        << platform::GuidToString(iid);
    // A successful QueryInterface adds a reference; without this release the control would outlive
    // the test.
    if (unknown != nullptr) unknown->Release();
  }
  platform::IOleObject* object = nullptr;
  ASSERT_EQ(m_container.Object()->QueryInterface(platform::IID_IOleObject, reinterpret_cast<void**>(&object)),
            platform::S_OK);
  platform::SIZEL extent;
  EXPECT_EQ(object->GetExtent(platform::DVASPECT_CONTENT, &extent), platform::S_OK);
  // Extents are in hundredths of a millimetre, so 5080 is two inches, the size before a host gives
  // another.
  EXPECT_EQ(extent.cx, 5080);
  EXPECT_EQ(extent.cy, 5080);
  uint32_t misc = 0;
  EXPECT_EQ(object->GetMiscStatus(platform::DVASPECT_CONTENT, &misc), platform::S_OK);
  // Compared as a whole, so an extra flag fails as well as a missing one. The five flags add up to
  // 131473, the number the registration test expects under MiscStatus\1; a change has to be made
  // in both places.
  EXPECT_EQ(misc, platform::OLEMISC_SETCLIENTSITEFIRST | platform::OLEMISC_ACTIVATEWHENVISIBLE |
                      platform::OLEMISC_INSIDEOUT | platform::OLEMISC_CANTLINKINSIDE |
                      platform::OLEMISC_RECOMPOSEONRESIZE);
  object->Release();
  platform::IProvideClassInfo2* info = nullptr;
  ASSERT_EQ(m_container.Object()->QueryInterface(platform::IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)),
            platform::S_OK);
  platform::GUID source;
  EXPECT_EQ(info->GetGUID(platform::GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), platform::S_OK);
  // Hosts that connect handlers without naming an interface find the event interface through this
  // id.
  EXPECT_EQ(source, DIID__IQelJEXControlEvents);
  info->Release();
}

// Saving goes by the getters and not by the bag that was loaded. Channel comes back as 9, but File
// and Server have null answers here and are written as null although the bag had values for them.
TEST_F(ControlTest, SavingTheBagWritesWhatTheGettersAnswer) {
  ASSERT_EQ(m_container.Create(), platform::S_OK);
  PropertyBag in({{"File", "a.jex"}, {"Server", "http://s"}, {"Channel", "9"}});
  ASSERT_EQ(m_container.LoadBag(in), platform::S_OK);
  platform::IPersistPropertyBag* persist = nullptr;
  ASSERT_EQ(m_container.Object()->QueryInterface(platform::IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist)),
            platform::S_OK);
  PropertyBag out({});
  EXPECT_EQ(persist->Save(&out, true, true), platform::S_OK);
  persist->Release();
  EXPECT_EQ(out.written, (std::map<std::string, std::string>{{"Channel", "9"}, {"File", "<null>"}, {"Server", "<null>"}}));
}

TEST_F(ControlTest, ServerParamLogsInAndLeavesTheFileAlone) {
  // Scripted before Start, because the control logs in during activation.
  m_engine.Engine().Answer("Login", "31");
  Start({{"Server", "http://svc"}, {"File", "scene.jex"}, {"Channel", "4"}});
  EXPECT_EQ(m_engine.Engine().CallsOf("Login"), std::vector<std::string>{Window() + " http://svc"});
  // The station is the login's answer, 31, in place of the window's handle that is used without a
  // server.
  EXPECT_EQ(m_engine.Engine().CallsOf("SetViewportStationAndChannel"), std::vector<std::string>{Window() + " 0 31 4"});
  // With a Server param the File param is not acted on: what to show is left to the server.
  EXPECT_TRUE(m_engine.Engine().CallsOf("Import").empty());
}

// ---- Registration ----

struct RegistryEntry {
  // A key that is empty or begins with a backslash is relative to the control's CLSID key; others
  // are taken from the root of the hive. A null value means that the entry has to exist, whatever
  // it holds.
  const char* key;
  const char* name;
  const char* value;
};

TEST(ControlRegistration, WritesTheScriptAndCategoryMarksAndRemovesThem) {
  activex_test::ControlLibrary library;
  ASSERT_TRUE(library.Open());
  ASSERT_EQ(library.Register(), platform::S_OK);
  const std::string clsid = "CLSID\\" + platform::GuidToString(CLSID_QelJEXControl);
  const std::string module = activex_test::ControlLibraryPath();
  char resolved[4096];
  // The registered path is absolute with links resolved, so the library's path is resolved the
  // same way before comparing. realpath needs room for the longest path, which is 4096 bytes on
  // Linux.
  ASSERT_NE(realpath(module.c_str(), resolved), nullptr);
  const std::string path = resolved;
  const RegistryEntry entries[] = {
      {"QelJEXX.QelJEXControl.1", "", "PomlyControl Class"},
      {"QelJEXX.QelJEXControl\\CurVer", "", "QelJEXX.PomlyControl.1"},
      {"QelJEXX.QelJEXControl\\CLSID", "", nullptr},
      {"", "", "PomlyControl Class"},
      {"\\ProgID", "", "QelJEXX.PomlyControl.1"},
      {"\\VersionIndependentProgID", "", "QelJEXX.PomlyControl"},
      {"\\InprocServer32", "ThreadingModel", "Apartment"},
      {"\\MiscStatus", "", "0"},
      {"\\MiscStatus\\1", "", "131473"},
      {"\\Version", "", "1.0"},
      {"\\TypeLib", "", nullptr},
      {"AppID\\PomlyX.DLL", "AppID", nullptr},
  };
  for (const RegistryEntry& e : entries) {
    // "\\ProgID" is looked up below the class's key, while "AppID\\PomlyX.DLL" is used as it
    // stands.
    const std::string key = (e.key[0] == '\\' || e.key[0] == '\0') ? clsid + e.key : e.key;
    std::optional<platform::RegValue> value = platform::RegGetValue(platform::Hive::ClassesRoot, key, e.name);
    // Fatal, because the value is read next and an absent one must not be dereferenced.
    ASSERT_TRUE(value.has_value()) << key;
    if (e.value != nullptr) {
      EXPECT_EQ(value->text, e.value) << key;
    }
  }
  EXPECT_EQ(platform::RegGetValue(platform::Hive::ClassesRoot, clsid + "\\InprocServer32", "")->text, path);
  // This entry holds the module's path followed by the number of the bitmap resource in it.
  EXPECT_EQ(platform::RegGetValue(platform::Hive::ClassesRoot, clsid + "\\ToolboxBitmap32", "")->text, path + ", 102");
  EXPECT_TRUE(platform::RegKeyExists(platform::Hive::ClassesRoot, clsid + "\\Control"));
  EXPECT_TRUE(platform::RegKeyExists(platform::Hive::ClassesRoot, clsid + "\\Programmable"));

  // The standard component categories by which a control declares itself usable by scripts and
  // loadable from persistent data. Hosts look for these exact ids, so they are spelled out here
  // instead of being taken from the library under test.
  const platform::GUID scripting{0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
  const platform::GUID initializing{0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
  EXPECT_TRUE(platform::ClassImplementsCategory(CLSID_QelJEXControl, scripting));
  EXPECT_TRUE(platform::ClassImplementsCategory(CLSID_QelJEXControl, initializing));
  // "409" is the hexadecimal locale id of US English, under which a category keeps its
  // description.
  EXPECT_EQ(platform::RegGetValue(platform::Hive::ClassesRoot,
                                  "Component Categories\\" + platform::GuidToString(scripting), "409")->text,
            "Controls safely  scriptable!");
  EXPECT_EQ(platform::RegGetValue(platform::Hive::ClassesRoot,
                                  "Component Categories\\" + platform::GuidToString(initializing), "409")->text,
            "Controls safely initializable from persistent data!");

  // Unregistering must take away what belongs to this class and no more: its CLSID key, its
  // program ids and its category marks.
  ASSERT_EQ(library.Unregister(), platform::S_OK);
  EXPECT_FALSE(platform::RegKeyExists(platform::Hive::ClassesRoot, clsid));
  EXPECT_FALSE(platform::RegKeyExists(platform::Hive::ClassesRoot, "QelJEXX.QelJEXControl"));
  EXPECT_FALSE(platform::RegKeyExists(platform::Hive::ClassesRoot, "QelJEXX.QelJEXControl.1"));
  EXPECT_FALSE(platform::ClassImplementsCategory(CLSID_QelJEXControl, scripting));
  EXPECT_TRUE(platform::RegKeyExists(platform::Hive::ClassesRoot,
                                     "Component Categories\\" + platform::GuidToString(scripting)))
      << "other classes may carry the category";
}

// The registry cannot be written (its classes file is in the way as a folder): the failure is the result.
TEST(ControlRegistration, AFailingRegistrationIsReported) {
  activex_test::ControlLibrary library;
  ASSERT_TRUE(library.Open());
  const std::string hive = platform::RegHiveFilePath(platform::Hive::ClassesRoot);
  // The file has to go first, or no folder of that name could be made. It may not exist, so the
  // result is not checked.
  platform::DeleteFile(hive);
  ASSERT_TRUE(platform::CreateDirectories(hive, 0700));
  // The exact code is checked, so a failed write that was passed over, or reported as some other
  // error, fails here.
  EXPECT_EQ(library.Register(), activex::SELFREG_E_CLASS);
}

}  // namespace
