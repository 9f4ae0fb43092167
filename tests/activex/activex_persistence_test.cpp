// The control saved to and loaded from a container's stream and storage: File, Server and Channel go round, the
// dirty state follows puts, loads and saves, damaged records are refused with nothing changed, and the storage
// protocol (hands off, save completed) with the advise sinks told of the save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/activex/scripted_engine.h"
#include "tests/activex/test_container.h"

namespace {

using activex_test::Ask;
using activex_test::AdviseSink;
using activex_test::Container;
using activex_test::MemoryStorage;
using activex_test::MemoryStream;
using activex_test::PropertyBag;

// The record as the layout beside the control describes it, written here by hand: mark, version, reserved, two
// counted UTF-16 texts and the channel.
std::vector<uint8_t> Record(const std::u16string& file, const std::u16string& server, uint32_t channel,
                            uint16_t version = 1) {
  // The header takes eight bytes with the version low byte first, so File's length starts at byte
  // 8, which is where the damaged cases below patch it.
  std::vector<uint8_t> out = {'Q', 'J', 'X', 'P', static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
                              0, 0};
  // Numbers go out as four bytes, lowest first: 5 becomes 05 00 00 00.
  const auto number = [&](uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
  };
  // The length counts UTF-16 units, not bytes, and no terminator follows the text.
  // Record(u"a.jex", u"", 7) comes to 8 + 4 + 10 + 4 + 0 + 4 = 30 bytes.
  for (const std::u16string* text : {&file, &server}) {
    number(static_cast<uint32_t>(text->size()));
    for (char16_t unit : *text) {
      out.push_back(static_cast<uint8_t>(unit));
      out.push_back(static_cast<uint8_t>(unit >> 8));
    }
  }
  number(channel);
  return out;
}

class PersistenceTest : public ::testing::Test {
 protected:
  // The library is opened and registered before either control is created; an ASSERT that fails
  // here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(m_library.Open());
    ASSERT_EQ(m_library.Register(), platform::S_OK);
    ASSERT_EQ(m_first.Create(), platform::S_OK);
    ASSERT_EQ(m_second.Create(), platform::S_OK);
  }
  platform::ComPtr<platform::IPersistStreamInit> Streams(Container& container) {
    return Ask<platform::IPersistStreamInit>(container.Object(), platform::IID_IPersistStreamInit);
  }
  platform::ComPtr<platform::IPersistStorage> Storages(Container& container) {
    return Ask<platform::IPersistStorage>(container.Object(), platform::IID_IPersistStorage);
  }
  // What the control saves to a fresh stream.
  std::vector<uint8_t> Saved(Container& container) {
    // Saving without clearing leaves the dirty state as it was, so a test can look at the record
    // between two checks of IsDirty.
    MemoryStream stream;
    EXPECT_EQ(Streams(container)->Save(&stream, false), platform::S_OK);
    return stream.bytes;
  }

  activex_test::ControlLibrary m_library;
  activex_test::InProcessEngine m_engine;
  AdviseSink m_sink;  // outlives the containers, which release it
  // Members are destroyed in reverse order, so both containers go before the sink, the engine and
  // the library they use.
  Container m_first;
  Container m_second;
};

TEST_F(PersistenceTest, AStreamCarriesFileServerAndChannelAndTheDirtyStateFollows) {
  const auto persist = Streams(m_first);
  EXPECT_EQ(persist->InitNew(), platform::S_OK);
  EXPECT_EQ(persist->IsDirty(), platform::S_FALSE);
  // Channel is given as the text "5" but the record must hold the number 5, so the comparison
  // below also covers the conversion.
  PropertyBag bag({{"File", "scene.jex"}, {"Server", "http://svc/"}, {"Channel", "5"}});
  ASSERT_EQ(m_first.LoadBag(bag), platform::S_OK);
  EXPECT_EQ(persist->IsDirty(), platform::S_FALSE) << "loading is no change";
  platform::BSTR file = platform::SysAllocString(u"other.jex");
  m_first.Control()->put_filename(file);
  // The string still belongs to the caller after the put, so it is freed at once; the record saved
  // below shows that the control kept the text for itself.
  platform::SysFreeString(file);
  EXPECT_EQ(persist->IsDirty(), platform::S_OK);

  MemoryStream stream;
  uint64_t size = 0;
  // The size is asked before the save and compared with the bytes written afterwards. Nine units
  // of File and eleven of Server make 8 + 4 + 18 + 4 + 22 + 4 = 60.
  EXPECT_EQ(persist->GetSizeMax(&size), platform::S_OK);
  EXPECT_EQ(persist->Save(&stream, false), platform::S_OK);
  EXPECT_EQ(persist->IsDirty(), platform::S_OK) << "saved without clearing";
  EXPECT_EQ(stream.bytes, Record(u"other.jex", u"http://svc/", 5));
  EXPECT_EQ(size, stream.bytes.size());
  // Emptied and rewound, the stream gets the second save from its start, so the load below finds
  // one record and not two.
  stream.bytes.clear();
  stream.position = 0;
  EXPECT_EQ(persist->Save(&stream, true), platform::S_OK);
  EXPECT_EQ(persist->IsDirty(), platform::S_FALSE);

  // A second control loaded from the stream saves the same record; bytes after it are the container's.
  stream.bytes.push_back(0xEE);
  stream.position = 0;
  EXPECT_EQ(Streams(m_second)->Load(&stream), platform::S_OK);
  // The record is 60 bytes and the extra one makes 61, so the load has to stop at position 60 and
  // leave the last byte unread.
  EXPECT_EQ(stream.position, stream.bytes.size() - 1);
  EXPECT_EQ(Streams(m_second)->IsDirty(), platform::S_FALSE);
  EXPECT_EQ(Saved(m_second), Record(u"other.jex", u"http://svc/", 5));
}

TEST_F(PersistenceTest, DamagedStreamsAreRefusedAndChangeNothing) {
  // A sound record comes first, so the control has known values that a refused load could spoil.
  MemoryStream good(Record(u"a.jex", u"", 7));
  ASSERT_EQ(Streams(m_first)->Load(&good), platform::S_OK);
  const std::vector<uint8_t> before = Saved(m_first);
  // The patched length claims 32769 units while 8 bytes follow it. The expected answer is a bad
  // header and not a read fault, so the bound has to be checked before the text is read.
  std::vector<uint8_t> longText = Record(u"", u"", 0);
  longText[8] = 0x01;  // File's length 0x8001 units, beyond the bound
  longText[9] = 0x80;
  struct Damaged {
    const char* label;
    std::vector<uint8_t> bytes;
    platform::HRESULT error;
  };
  // This record is 48 bytes long. The server's text starts at byte 26, so a cut at 30 leaves two
  // of its nine units, and a cut one byte before the end leaves three of the channel's four bytes.
  const std::vector<uint8_t> whole = Record(u"b.jex", u"http://x/", 9);
  const Damaged cases[] = {
      {"another mark", [&] { auto b = whole; b[0] = 'X'; return b; }(), platform::STG_E_INVALIDHEADER},
      {"a later version", Record(u"b.jex", u"", 9, 2), platform::STG_E_OLDFORMAT},
      {"cut inside the server text", std::vector<uint8_t>(whole.begin(), whole.begin() + 30),
       platform::STG_E_READFAULT},
      {"cut before the channel", std::vector<uint8_t>(whole.begin(), whole.end() - 1), platform::STG_E_READFAULT},
      {"a text longer than any param", longText, platform::STG_E_INVALIDHEADER},
      {"empty", {}, platform::STG_E_READFAULT},
  };
  // What the control saves is compared after each refusal. In the case cut before the channel both
  // texts are readable by the time the load fails, so a control that stored them as it read would
  // be caught here.
  for (const Damaged& c : cases) {
    MemoryStream stream(c.bytes);
    EXPECT_EQ(Streams(m_first)->Load(&stream), c.error) << c.label;
    EXPECT_EQ(Saved(m_first), before) << c.label;
  }
}

TEST_F(PersistenceTest, AStorageKeepsTheRecordAndTheHandsOffProtocolHolds) {
  const auto first = Storages(m_first);
  uint32_t connection = 0;
  const auto object = Ask<platform::IOleObject>(m_first.Object(), platform::IID_IOleObject);
  ASSERT_EQ(object->Advise(&m_sink, &connection), platform::S_OK);

  MemoryStorage storage;
  // The first call initialises the control with this storage; a second one, even with the same
  // storage, is refused.
  EXPECT_EQ(first->InitNew(&storage), platform::S_OK);
  EXPECT_EQ(first->InitNew(&storage), platform::CO_E_ALREADYINITIALIZED);
  PropertyBag bag({{"File", "scene.jex"}, {"Channel", "3"}});
  ASSERT_EQ(m_first.LoadBag(bag), platform::S_OK);
  platform::BSTR server = platform::SysAllocString(u"http://svc/");
  m_first.Control()->put_ServerURL(server);
  platform::SysFreeString(server);
  EXPECT_EQ(first->IsDirty(), platform::S_OK);

  // The flag says that this is the storage the control already holds. Writing the record does not
  // end the save: the dirty state and the sinks wait for SaveCompleted.
  EXPECT_EQ(first->Save(&storage, true), platform::S_OK);
  // This has to hold before the next line, which follows the pointer found under that name.
  ASSERT_EQ(storage.streams.count(u"Contents"), 1u);
  EXPECT_EQ(storage.streams[u"Contents"]->bytes, Record(u"scene.jex", u"http://svc/", 3));
  EXPECT_EQ(first->IsDirty(), platform::S_OK) << "dirty until the save is completed";
  EXPECT_TRUE(m_sink.told.empty());
  EXPECT_EQ(first->HandsOffStorage(), platform::S_OK);
  EXPECT_EQ(first->SaveCompleted(nullptr), platform::E_UNEXPECTED) << "after hands-off a storage must come back";
  // With a storage given back the save is finished: the dirty state clears and the sink is told
  // once.
  EXPECT_EQ(first->SaveCompleted(&storage), platform::S_OK);
  EXPECT_EQ(first->IsDirty(), platform::S_FALSE);
  EXPECT_EQ(m_sink.told, std::vector<std::string>{"save"});

  EXPECT_EQ(Storages(m_second)->Load(&storage), platform::S_OK);
  EXPECT_EQ(Saved(m_second), Record(u"scene.jex", u"http://svc/", 3));
  MemoryStorage empty;
  // The answer is about the control and not about the missing stream, so an initialised control
  // refuses before it looks into the storage.
  EXPECT_EQ(Storages(m_first)->Load(&empty), platform::CO_E_ALREADYINITIALIZED);
  Container third;
  ASSERT_EQ(third.Create(), platform::S_OK);
  EXPECT_EQ(Storages(third)->Load(&empty), platform::STG_E_FILENOTFOUND);
  // Ten bytes hold the header and half of File's length, so the load runs out of data inside that
  // number.
  storage.streams[u"Contents"]->bytes.resize(10);
  EXPECT_EQ(Storages(third)->Load(&storage), platform::STG_E_READFAULT);
  EXPECT_EQ(Storages(third)->InitNew(&empty), platform::S_OK) << "a refused load leaves the control uninitialised";
  // The storages go before the controls that hold them.
  EXPECT_EQ(Storages(m_first)->HandsOffStorage(), platform::S_OK);
  EXPECT_EQ(Storages(m_second)->HandsOffStorage(), platform::S_OK);
  EXPECT_EQ(Storages(third)->HandsOffStorage(), platform::S_OK);
}

}  // namespace
