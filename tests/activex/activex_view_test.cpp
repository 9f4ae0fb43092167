// The control's picture and the container's sinks: Draw into a memory bitmap (the engine's frame, or the fill and
// the centred text without an engine), the picture as data, quick activation, advise sinks told of saves and
// closes, and the enumerators over advises, verbs, connection points and connections.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "interfaces/ole_data.h"
#include "platform/gdi.h"
#include "platform/message_queue.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "tests/activex/scripted_engine.h"
#include "tests/activex/test_container.h"

namespace {

using activex_test::Ask;
using activex_test::AdviseSink;
using activex_test::Container;
using activex_test::EventSink;

// A copy of a bitmap's pixels, stored row by row from the top, with the two questions the tests
// ask of it.
struct Picture {
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  // The mask drops the top byte, so colours compare equal whatever it holds. The position is not
  // checked and must lie inside the picture.
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
  // The box around the pixels that are not white; right < left when all are white.
  platform::RECT Ink() const {
    // The box starts inside out, with left and top at the far edges and right and bottom at -1, so
    // the first coloured pixel sets all four sides.
    platform::RECT box{width, height, -1, -1};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (At(x, y) == 0xFFFFFF) continue;
        // All four sides are pixels that belong to the ink. Right and bottom are therefore
        // inclusive here, unlike in the rectangles handed to Draw.
        box = platform::RECT{std::min<int32_t>(box.left, x), std::min<int32_t>(box.top, y),
                             std::max<int32_t>(box.right, x), std::max<int32_t>(box.bottom, y)};
      }
    }
    return box;
  }
};

Picture PixelsOf(platform::HBITMAP bitmap) {
  Picture picture;
  EXPECT_TRUE(platform::GetBitmapPixels(bitmap, &picture.pixels, &picture.width, &picture.height));
  return picture;
}

// A memory context with a bitmap of the size selected; both go when it does.
class MemoryCanvas {
 public:
  // The bitmap is created from the context, so m_dc has to be declared before m_bitmap: members
  // are initialised in the order of their declaration.
  MemoryCanvas(int width, int height)
      : m_dc(platform::CreateCompatibleDC(0)), m_bitmap(platform::CreateCompatibleBitmap(m_dc, width, height)) {
    // The context's own bitmap is kept so that it can be selected again at the end.
    m_own = platform::SelectObject(m_dc, m_bitmap);
  }
  ~MemoryCanvas() {
    // A bitmap cannot be deleted while a context has it selected, so the old one goes back in
    // first; the context itself is deleted last.
    platform::SelectObject(m_dc, m_own);
    platform::DeleteObject(m_bitmap);
    platform::DeleteDC(m_dc);
  }
  platform::HDC Dc() const { return m_dc; }
  Picture Pixels() const { return PixelsOf(m_bitmap); }

 private:
  platform::HDC m_dc;
  platform::HBITMAP m_bitmap;
  platform::HBITMAP m_own = 0;
};

// Draws the whole content with no target device and no metafile bounds. The result is returned
// unchecked because some tests expect a refusal.
platform::HRESULT DrawInto(platform::IViewObjectEx* view, platform::HDC dc, const platform::RECT& bounds) {
  return view->Draw(platform::DVASPECT_CONTENT, -1, nullptr, nullptr, 0, dc, &bounds, nullptr, nullptr, 0);
}

class ViewTest : public ::testing::Test {
 protected:
  // No control is created here. Each test first decides whether an engine is there, and the
  // control looks for one when it starts.
  void SetUp() override {
    ASSERT_TRUE(m_library.Open());
    ASSERT_EQ(m_library.Register(), platform::S_OK);
  }
  // Takes a control from creation through an empty property bag to activation at the given place,
  // and requires that it has a window afterwards.
  void Start(const platform::RECT& pos) {
    ASSERT_EQ(m_container.Create(), platform::S_OK);
    activex_test::PropertyBag bag({});
    ASSERT_EQ(m_container.LoadBag(bag), platform::S_OK);
    ASSERT_EQ(m_container.Activate(pos), platform::S_OK);
    ASSERT_NE(m_container.ControlWindow(), 0u);
  }

  activex_test::ControlLibrary m_library;
  AdviseSink m_adviseSink;  // the sinks outlive the container, which releases them
  AdviseSink m_viewSink;
  EventSink m_eventSink;
  Container m_container;
};

TEST_F(ViewTest, DrawShowsTheEnginesFrameAsItsWindowHoldsItAndTheSameAsData) {
  // Comes before Start so that the control finds an engine when it is activated.
  activex_test::InProcessEngine engine;
  Start({0, 0, 120, 80});
  // The engine's drawing window inside the control's, with a frame of its own: four coloured quarters.
  platform::WNDCLASSEX viewClass;
  viewClass.lpfnWndProc = platform::DefWindowProc;
  viewClass.lpszClassName = "EngineViewTestClass";
  platform::RegisterClassEx(viewClass);
  const platform::HWND view = platform::CreateWindowEx(0, "EngineViewTestClass", "JEX_CHILD_WINDOW",
                                                       platform::WS_CHILD | platform::WS_VISIBLE, 0, 0, 120, 80,
                                                       m_container.ControlWindow());
  ASSERT_NE(view, 0u);
  std::vector<uint32_t> frame(120 * 80);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 120; ++x) {
      // Red on the left and green on the right, with a blue part of 0x40 above and 0xC0 below. The
      // top left pixel is FFFF0040 and the bottom right one FF00FFC0, so a flipped or mirrored
      // copy would differ.
      frame[y * 120 + x] = 0xFF000000u | (x < 60 ? 0xFF0000u : 0x00FF00u) | (y < 40 ? 0x40u : 0xC0u);
    }
  }
  // The last argument is the length of a row in bytes, 120 * 4 = 480.
  ASSERT_TRUE(platform::PresentWindowSurface(view, frame.data(), 120, 80, 120 * sizeof(uint32_t)));
  // The engine's process tells the control of its new child, as the window layer does across processes.
  ASSERT_TRUE(platform::PostMessage(m_container.ControlWindow(), platform::WM_PARENTNOTIFY,
                                    platform::MAKEWPARAM(platform::WM_CREATE, 0), static_cast<platform::LPARAM>(view)));
  // PostMessage has merely queued the notice; the control must handle it before it can know of the
  // child window that Draw is to show.
  m_container.Pump(std::chrono::milliseconds(50));

  // What is expected is read back from the window's surface rather than taken from frame, so Draw
  // is compared with what the window really holds.
  platform::SurfaceReader reader;
  Picture shown;
  ASSERT_TRUE(reader.Open(view));
  ASSERT_TRUE(reader.ReadFrame(&shown.pixels, &shown.width, &shown.height, nullptr));
  const auto drawer = Ask<platform::IViewObjectEx>(m_container.Object(), platform::IID_IViewObjectEx);
  MemoryCanvas canvas(120, 80);
  ASSERT_EQ(DrawInto(drawer.Get(), canvas.Dc(), {0, 0, 120, 80}), platform::S_OK);
  // The whole 32-bit values are compared here, top byte included, unlike in Picture::At.
  EXPECT_EQ(canvas.Pixels().pixels, shown.pixels);

  const auto data = Ask<platform::IDataObject>(m_container.Object(), platform::IID_IDataObject);
  platform::FORMATETC format;
  format.cfFormat = platform::CF_BITMAP;
  format.dwAspect = platform::DVASPECT_CONTENT;
  format.tymed = platform::TYMED_GDI;
  EXPECT_EQ(data->QueryGetData(&format), platform::S_OK);
  platform::STGMEDIUM medium;
  ASSERT_EQ(data->GetData(&format, &medium), platform::S_OK);
  EXPECT_EQ(medium.tymed, platform::TYMED_GDI);
  EXPECT_EQ(PixelsOf(medium.hBitmap).pixels, shown.pixels);
  EXPECT_TRUE(platform::DeleteObject(medium.hBitmap)) << "the receiver owns the bitmap";

  // A data advise is held with its format and listed until it is taken back.
  uint32_t connection = 0;
  ASSERT_EQ(data->DAdvise(&format, platform::ADVF_NODATA, &m_adviseSink, &connection), platform::S_OK);
  platform::IEnumSTATDATA* rawLinks = nullptr;
  ASSERT_EQ(data->EnumDAdvise(&rawLinks), platform::S_OK);
  const auto links = platform::ComPtr<platform::IEnumSTATDATA>::Attach(rawLinks);
  platform::STATDATA link;
  // The enumerator hands out the sink with a reference of its own, which is released below once
  // the entry has been checked.
  ASSERT_EQ(links->Next(1, &link, nullptr), platform::S_OK);
  EXPECT_EQ(link.dwConnection, connection);
  EXPECT_EQ(link.formatetc.cfFormat, platform::CF_BITMAP);
  EXPECT_EQ(link.advf, platform::ADVF_NODATA);
  link.pAdvSink->Release();
  EXPECT_EQ(data->DUnadvise(connection), platform::S_OK);
  // The connection is gone after the first call, so the same number is no longer known.
  EXPECT_EQ(data->DUnadvise(connection), platform::OLE_E_NOCONNECTION);

  // Formats the control does not give, and a drawing of another aspect.
  platform::FORMATETC other = format;
  // Only the clipboard format differs from the accepted request, so the refusal can come from
  // nothing else; below, the medium is changed alone in the same way.
  other.cfFormat = 8;
  EXPECT_EQ(data->QueryGetData(&other), platform::DV_E_FORMATETC);
  other = format;
  other.tymed = 1;
  EXPECT_EQ(data->GetData(&other, &medium), platform::DV_E_TYMED);
  // medium still held the handle from the successful call above, so a zero here shows that a
  // refused GetData clears it.
  EXPECT_EQ(medium.hBitmap, 0u);
  platform::RECT bounds{0, 0, 120, 80};
  EXPECT_EQ(drawer->Draw(4, -1, nullptr, nullptr, 0, canvas.Dc(), &bounds, nullptr, nullptr, 0),
            platform::DV_E_DVASPECT);
  platform::DestroyWindow(view);
}

TEST_F(ViewTest, WithoutAnEngineDrawShowsTheFillAndTheCentredText) {
  // No engine is registered: both tries fail and the control is left without one.
  Start({0, 0, 400, 100});
  const auto drawer = Ask<platform::IViewObjectEx>(m_container.Object(), platform::IID_IViewObjectEx);
  // The canvas is 20 pixels larger on each side than the bounds drawn into, so anything painted
  // outside them can be seen.
  MemoryCanvas canvas(440, 140);
  ASSERT_EQ(DrawInto(drawer.Get(), canvas.Dc(), {20, 20, 420, 120}), platform::S_OK);
  const Picture drawn = canvas.Pixels();
  // Right and bottom of the bounds are exclusive, so (20, 20) and (419, 119) are the first and
  // last pixels the fill must reach.
  EXPECT_EQ(drawn.At(20, 20), 0xFFFFFFu);
  EXPECT_EQ(drawn.At(419, 119), 0xFFFFFFu);
  EXPECT_EQ(drawn.At(5, 5), 0u) << "nothing outside the bounds";
  // The untouched margin is black and would count as ink, so it is painted white in a copy and the
  // box then encloses the text alone.
  Picture inside = drawn;
  for (int y = 0; y < inside.height; ++y) {
    for (int x = 0; x < inside.width; ++x) {
      if (x < 20 || y < 20 || x >= 420 || y >= 120) inside.pixels[y * inside.width + x] = 0xFFFFFFFFu;
    }
  }
  const platform::RECT ink = inside.Ink();
  ASSERT_GT(ink.right, ink.left) << "no text";
  // The middle of the bounds is (20 + 420) / 2 = 220 across and (20 + 120) / 2 = 70 down; four
  // pixels either way allow for the shapes of the letters.
  EXPECT_NEAR((ink.left + ink.right) / 2, 220, 4);
  EXPECT_NEAR((ink.top + ink.bottom) / 2, 70, 4);
  // The text has to span more than 250 of the 400 pixels, so a stray mark in the middle would not
  // pass.
  EXPECT_GT(ink.right - ink.left, 250);

  uint32_t status = 0;
  EXPECT_EQ(drawer->GetViewStatus(&status), platform::S_OK);
  EXPECT_EQ(status, platform::VIEWSTATUS_OPAQUE | platform::VIEWSTATUS_SOLIDBKGND);
  const platform::RECT area{0, 0, 400, 100};
  // Starts at a value that is neither of the expected answers, so a call that leaves it alone is
  // noticed.
  uint32_t hit = 99;
  // The right edge is exclusive: x = 399 is still a hit and x = 400 is already outside.
  EXPECT_EQ(drawer->QueryHitPoint(platform::DVASPECT_CONTENT, &area, platform::POINT{399, 50}, 0, &hit),
            platform::S_OK);
  EXPECT_EQ(hit, platform::HITRESULT_HIT);
  EXPECT_EQ(drawer->QueryHitPoint(platform::DVASPECT_CONTENT, &area, platform::POINT{400, 50}, 0, &hit),
            platform::S_OK);
  EXPECT_EQ(hit, platform::HITRESULT_OUTSIDE);
  // This rectangle shares 390 to 400 across and 90 to 100 down with the area. The next one merely
  // touches the edge at x = 400, and touching is no hit.
  const platform::RECT across{390, 90, 500, 200};
  const platform::RECT beyond{400, 0, 500, 100};
  EXPECT_EQ(drawer->QueryHitRect(platform::DVASPECT_CONTENT, &area, &across, 0, &hit), platform::S_OK);
  EXPECT_EQ(hit, platform::HITRESULT_HIT);
  EXPECT_EQ(drawer->QueryHitRect(platform::DVASPECT_CONTENT, &area, &beyond, 0, &hit), platform::S_OK);
  EXPECT_EQ(hit, platform::HITRESULT_OUTSIDE);
}

// A host may hand Draw bounds anywhere in the coordinate range, as wide as the range itself: the picture is
// placed at the bounds and clipped, never wrapped. Each case names the frame pixel that lands on the canvas's
// corner (x < 0: nothing of the frame), with the engine's frame and then with the fill of no engine.
TEST_F(ViewTest, DrawBoundsAtTheEndsOfTheRangeAreClipped) {
  // The picture is placed at the left top corner of the bounds and not stretched: with bounds from
  // (-60, -40) the canvas's corner shows frame pixel (60, 40). With left at INT_MIN the frame ends
  // far to the left of the canvas. Bounds turned inside out or without height are refused.
  const struct {
    platform::RECT bounds;
    platform::HRESULT answer;
    int frameX, frameY;
  } cases[] = {
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, platform::S_OK, -1, -1},
      {{0, 0, INT_MAX, INT_MAX}, platform::S_OK, 0, 0},
      {{-60, -40, INT_MAX, INT_MAX}, platform::S_OK, 60, 40},
      {{INT_MIN, 0, INT_MAX, 10}, platform::S_OK, -1, -1},
      {{INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX}, platform::S_OK, -1, -1},
      {{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, platform::VIEW_E_DRAW, -1, -1},
      {{0, INT_MIN, 10, INT_MIN}, platform::VIEW_E_DRAW, -1, -1},
  };
  // No engine exists in this test, so the first round draws the fill and the text.
  Start({0, 0, 120, 80});
  const auto drawer = Ask<platform::IViewObjectEx>(m_container.Object(), platform::IID_IViewObjectEx);
  MemoryCanvas canvas(16, 16);
  const platform::RECT all{0, 0, 16, 16};
  // This round checks the answers alone. Computing a width from INT_MIN to INT_MAX in 32 bits
  // would overflow, which is what the first case is for.
  for (const auto& item : cases) {
    SCOPED_TRACE(testing::Message() << "no engine: " << item.bounds.left << "," << item.bounds.top << " - "
                                    << item.bounds.right << "," << item.bounds.bottom);
    ASSERT_EQ(platform::FillRect(canvas.Dc(), &all, platform::GetStockObject(platform::GRAY_BRUSH)), 1);
    EXPECT_EQ(DrawInto(drawer.Get(), canvas.Dc(), item.bounds), item.answer);
  }

  // The engine's frame: each pixel tells where it came from.
  platform::WNDCLASSEX viewClass;
  viewClass.lpfnWndProc = platform::DefWindowProc;
  viewClass.lpszClassName = "EngineViewTestClass";
  platform::RegisterClassEx(viewClass);
  const platform::HWND view = platform::CreateWindowEx(0, "EngineViewTestClass", "JEX_CHILD_WINDOW",
                                                       platform::WS_CHILD | platform::WS_VISIBLE, 0, 0, 120, 80,
                                                       m_container.ControlWindow());
  ASSERT_NE(view, 0u);
  std::vector<uint32_t> frame(120 * 80);
  for (int y = 0; y < 80; ++y) {
    // The column goes into the green byte and the row into the blue one; at most 119 and 79, both
    // fit. Pixel (60, 40) is 0x3C28 below the top byte.
    for (int x = 0; x < 120; ++x) frame[y * 120 + x] = 0xFF000000u | (static_cast<uint32_t>(x) << 8) | y;
  }
  ASSERT_TRUE(platform::PresentWindowSurface(view, frame.data(), 120, 80, 120 * sizeof(uint32_t)));
  ASSERT_TRUE(platform::PostMessage(m_container.ControlWindow(), platform::WM_PARENTNOTIFY,
                                    platform::MAKEWPARAM(platform::WM_CREATE, 0), static_cast<platform::LPARAM>(view)));
  // Lets the control take in the posted notice, so that the second round draws the frame.
  m_container.Pump(std::chrono::milliseconds(50));
  for (const auto& item : cases) {
    SCOPED_TRACE(testing::Message() << "frame: " << item.bounds.left << "," << item.bounds.top << " - "
                                    << item.bounds.right << "," << item.bounds.bottom);
    // Grey is laid down anew for each case, so pixels left by the one before cannot pass for this
    // one's result.
    ASSERT_EQ(platform::FillRect(canvas.Dc(), &all, platform::GetStockObject(platform::GRAY_BRUSH)), 1);
    EXPECT_EQ(DrawInto(drawer.Get(), canvas.Dc(), item.bounds), item.answer);
    const uint32_t corner = canvas.Pixels().At(0, 0);
    // Grey must survive both when the bounds were refused and when they were accepted but put no
    // frame pixel on the corner.
    if (item.frameX < 0) {
      EXPECT_EQ(corner, 0x808080u);
    } else {
      EXPECT_EQ(corner, static_cast<uint32_t>(item.frameX << 8 | item.frameY));
    }
  }
  platform::DestroyWindow(view);
}

TEST_F(ViewTest, AdviseSinksHearOfSavesAndClosesAndTheEnumeratorsListWhatWasAdvised) {
  activex_test::InProcessEngine engine;
  ASSERT_EQ(m_container.Create(), platform::S_OK);
  const auto object = Ask<platform::IOleObject>(m_container.Object(), platform::IID_IOleObject);
  // This sink has two parts in the test: first it is the second advise sink of the object, later
  // the view's sink given by quick activation.
  AdviseSink& second = m_viewSink;
  uint32_t first = 0;
  uint32_t other = 0;
  ASSERT_EQ(object->Advise(&m_adviseSink, &first), platform::S_OK);
  ASSERT_EQ(object->Advise(&second, &other), platform::S_OK);
  EXPECT_NE(first, other);
  platform::IEnumSTATDATA* rawAdvises = nullptr;
  ASSERT_EQ(object->EnumAdvise(&rawAdvises), platform::S_OK);
  const auto advises = platform::ComPtr<platform::IEnumSTATDATA>::Attach(rawAdvises);
  platform::STATDATA links[3];
  uint32_t fetched = 0;
  // Three entries are asked for and two exist, so the answer is S_FALSE and fetched tells how many
  // entries are filled.
  EXPECT_EQ(advises->Next(3, links, &fetched), platform::S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(links[0].dwConnection, first);
  EXPECT_EQ(links[0].pAdvSink, &m_adviseSink);
  EXPECT_EQ(links[1].dwConnection, other);
  // Each entry came with a reference to its sink. Giving them back here is what lets the count
  // below come out at exactly one.
  for (uint32_t i = 0; i < fetched; ++i) links[i].pAdvSink->Release();
  EXPECT_EQ(object->Unadvise(other), platform::S_OK);
  EXPECT_EQ(object->Unadvise(other), platform::OLE_E_NOCONNECTION);
  EXPECT_EQ(second.Held(), 1u) << "the enumerator made before still holds its copy";
  // Goes back to the first entry. The two sinks are still listed although one has been unadvised,
  // because the enumerator works on its own copy.
  advises->Reset();
  EXPECT_EQ(advises->Next(2, links, &fetched), platform::S_OK);
  EXPECT_EQ(fetched, 2u) << "an enumerator lists what was advised when it was made";
  for (uint32_t i = 0; i < fetched; ++i) links[i].pAdvSink->Release();

  // Quick activation: the site, the event sink and the view's sink in one call.
  const auto quick = Ask<platform::IQuickActivate>(m_container.Object(), platform::IID_IQuickActivate);
  platform::QACONTAINER container;
  // The caller states the size of each structure before the call, here and for the answer below.
  container.cbSize = sizeof container;
  container.pClientSite = static_cast<platform::IOleClientSite*>(&m_container);
  container.pAdviseSink = &second;
  container.pUnkEventSink = &m_eventSink;
  platform::QACONTROL answer;
  answer.cbSize = sizeof answer;
  ASSERT_EQ(quick->QuickActivate(&container, &answer), platform::S_OK);
  // The cookie stands for the event sink's connection and is met again when the connections are
  // enumerated below.
  EXPECT_NE(answer.dwEventCookie, 0u);
  EXPECT_EQ(answer.dwMiscStatus, 131473u);
  EXPECT_EQ(answer.dwViewStatus, platform::VIEWSTATUS_OPAQUE | platform::VIEWSTATUS_SOLIDBKGND);
  // The extent is in hundredths of a millimetre, so this is one inch by half an inch: 96 by 48
  // pixels at 96 to the inch, the size activated below.
  platform::SIZEL extent{2540, 1270};
  EXPECT_EQ(quick->SetContentExtent(&extent), platform::S_OK);
  platform::SIZEL read;
  EXPECT_EQ(quick->GetContentExtent(&read), platform::S_OK);
  EXPECT_EQ(read.cx, 2540);
  EXPECT_EQ(read.cy, 1270);
  const auto drawer = Ask<platform::IViewObjectEx>(m_container.Object(), platform::IID_IViewObjectEx);
  // The aspects and flags are not wanted and passed as null. The sink comes back with a reference,
  // released after the comparison.
  platform::IAdviseSink* viewSink = nullptr;
  ASSERT_EQ(drawer->GetAdvise(nullptr, nullptr, &viewSink), platform::S_OK);
  EXPECT_EQ(viewSink, &second);
  if (viewSink != nullptr) viewSink->Release();
  // Neither the site nor the event sink is connected separately in this test, so the event below
  // has to arrive through the connection that quick activation made.
  ASSERT_EQ(m_container.Activate({0, 0, 96, 48}), platform::S_OK);
  EXPECT_EQ(m_eventSink.Of(kEvent_OnPomlyInit).size(), 1u) << "the quick-activated event sink hears the start";

  // The connection point and its connections, by enumerator.
  const auto points =
      Ask<platform::IConnectionPointContainer>(m_container.Object(), platform::IID_IConnectionPointContainer);
  platform::IEnumConnectionPoints* rawPoints = nullptr;
  ASSERT_EQ(points->EnumConnectionPoints(&rawPoints), platform::S_OK);
  const auto pointList = platform::ComPtr<platform::IEnumConnectionPoints>::Attach(rawPoints);
  platform::IConnectionPoint* point = nullptr;
  ASSERT_EQ(pointList->Next(1, &point, nullptr), platform::S_OK);
  platform::IID events;
  EXPECT_EQ(point->GetConnectionInterface(&events), platform::S_OK);
  EXPECT_EQ(events, DIID__IQelJEXControlEvents);
  // One entry has been read, so a step of one more runs past the end.
  EXPECT_EQ(pointList->Skip(1), platform::S_FALSE) << "one connection point only";
  platform::IEnumConnections* rawConnections = nullptr;
  ASSERT_EQ(point->EnumConnections(&rawConnections), platform::S_OK);
  const auto connections = platform::ComPtr<platform::IEnumConnections>::Attach(rawConnections);
  // The clone is taken before the original has moved, so it begins at the first connection.
  platform::IEnumConnections* rawClone = nullptr;
  ASSERT_EQ(connections->Clone(&rawClone), platform::S_OK);
  const auto clone = platform::ComPtr<platform::IEnumConnections>::Attach(rawClone);
  platform::CONNECTDATA connection;
  ASSERT_EQ(clone->Next(1, &connection, nullptr), platform::S_OK);
  EXPECT_EQ(connection.dwCookie, answer.dwEventCookie);
  connection.pUnk->Release();
  // The sink from quick activation is the one connection there is.
  EXPECT_EQ(clone->Next(1, &connection, nullptr), platform::S_FALSE);
  // Next handed the point out with a reference, which is given back after its last use.
  point->Release();

  // Verbs and the user type.
  platform::IEnumOLEVERB* rawVerbs = nullptr;
  ASSERT_EQ(object->EnumVerbs(&rawVerbs), platform::S_OK);
  const auto verbs = platform::ComPtr<platform::IEnumOLEVERB>::Attach(rawVerbs);
  std::vector<int32_t> listed;
  platform::OLEVERB verb;
  // One verb is taken at a time until the answer is no longer S_OK. The name in each entry is
  // allocated for the receiver, who frees it with CoTaskMemFree.
  while (verbs->Next(1, &verb, nullptr) == platform::S_OK) {
    listed.push_back(verb.lVerb);
    if (verb.lVerb == platform::OLEIVERB_PRIMARY) {
      EXPECT_EQ(std::u16string(verb.lpszVerbName), u"&Activate");
      EXPECT_EQ(verb.grfAttribs, platform::OLEVERBATTRIB_ONCONTAINERMENU);
    }
    platform::CoTaskMemFree(verb.lpszVerbName);
  }
  // The order counts as well as the contents, with the primary verb first.
  EXPECT_EQ(listed, (std::vector<int32_t>{0, -1, -5, -4, -3}));
  char16_t* userType = nullptr;
  // The text is allocated for the caller, so it is freed after the comparison; the call with the
  // unknown form 9 below is refused and leaves nothing to free.
  ASSERT_EQ(object->GetUserType(platform::USERCLASSTYPE_FULL, &userType), platform::S_OK);
  EXPECT_EQ(std::u16string(userType), u"PomlyControl Class");
  platform::CoTaskMemFree(userType);
  EXPECT_EQ(object->GetUserType(9, &userType), platform::E_INVALIDARG);

  // A change, then closing with saving: the site saves, and the sink hears of the save and then of the close.
  platform::BSTR file = platform::SysAllocString(u"a.jex");
  // The put makes the control dirty; without a change, closing with SAVEIFDIRTY would have nothing
  // to ask the site for.
  m_container.Control()->put_filename(file);
  platform::SysFreeString(file);
  EXPECT_EQ(object->Close(platform::OLECLOSE_SAVEIFDIRTY), platform::S_OK);
  EXPECT_EQ(m_container.saveRequests, 1);
  // The whole list is compared, so the activation and the change before the close must not have
  // told this sink anything.
  EXPECT_EQ(m_adviseSink.told, (std::vector<std::string>{"save", "close"}));
  EXPECT_TRUE(second.told.empty()) << "unadvised";
}

}  // namespace
