// The control's persistence: the property bag (the page's param tags), and streams and storages in the layout of
// property_stream.h. All three keep File, Server and Channel; a record that does not read changes nothing.
#include <algorithm>

#include "plugins/activex/property_stream.h"
#include "plugins/activex/qel_jex_control.h"

namespace activex {

using platform::HRESULT;

namespace {

// The stream a storage keeps the control in.
constexpr const char16_t* kContentsStream = u"Contents";

// The reader captures the bare pointer and adds no reference, so the stream must outlive it.
ReadExactly FromStream(platform::IStream* stream) {
  return [stream](uint8_t* buffer, size_t size) {
    // A stream may return fewer bytes than asked for, so reading goes on until the whole size has
    // arrived.
    while (size > 0) {
      uint32_t done = 0;
      // One request is at most 1048576 bytes, which also keeps the cast to 32 bits lossless. A
      // size of 3000000 is asked for as 1048576, 1048576 and 902848.
      const uint32_t ask = static_cast<uint32_t>(std::min<size_t>(size, 1u << 20));
      // Zero bytes means the stream has ended, and without this test the loop would never finish.
      // A count above the request would push the pointer past the buffer and wrap the remaining
      // size.
      if (platform::FAILED(stream->Read(buffer, ask, &done)) || done == 0 || done > ask) return false;
      buffer += done;
      size -= done;
    }
    return true;
  };
}

// Writes once without retrying; a short write becomes an error, so callers never take a partial
// record for a saved one.
HRESULT WriteAll(platform::IStream* stream, const std::vector<uint8_t>& bytes) {
  uint32_t done = 0;
  const HRESULT hr = stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  if (platform::FAILED(hr)) return hr;
  return done == bytes.size() ? platform::S_OK : platform::STG_E_MEDIUMFULL;
}

}  // namespace

ControlProperties CQelJEXControl::SavedProperties() const {
  return ControlProperties{m_client.StartFile(), m_client.StartServer(), m_client.Channel()};
}

// The channel is kept both in the client and in m_channel, and the two must be set together:
// stream saves read the client's, property bag saves read m_channel.
void CQelJEXControl::TakeProperties(const ControlProperties& properties) {
  m_client.SetStartFile(properties.file);
  m_client.SetStartServer(properties.server);
  m_client.SetChannel(properties.channel);
  m_channel = properties.channel;
}

HRESULT CQelJEXControl::GetClassID(platform::CLSID* clsid) {
  if (clsid == nullptr) return platform::E_POINTER;
  *clsid = CLSID_QelJEXControl;
  return platform::S_OK;
}

// ---- Property bag: "File" and "Server" through their properties, "Channel" into the channel ----

HRESULT CQelJEXControl::InitNew() {
  m_dirty = false;
  return platform::S_OK;
}

// Each param is read on its own, so one that is missing or cannot be converted does not stop the
// others, and the result is still S_OK.
HRESULT CQelJEXControl::Load(platform::IPropertyBag* bag, platform::IErrorLog* errorLog) {
  if (bag == nullptr) return platform::E_POINTER;
  // A param the page leaves out keeps its initial value.
  platform::VARIANT value;
  // The type set before Read tells the bag which type is wanted; VariantChangeType then covers a
  // bag that answers with another.
  value.vt = platform::VT_BSTR;
  if (platform::SUCCEEDED(bag->Read(u"File", &value, errorLog)) &&
      platform::SUCCEEDED(platform::VariantChangeType(&value, &value, platform::VT_BSTR))) {
    put_filename(value.bstrVal);
  }
  // Frees the text before the same VARIANT is used for the next param.
  platform::VariantClear(&value);
  value.vt = platform::VT_BSTR;
  if (platform::SUCCEEDED(bag->Read(u"Server", &value, errorLog)) &&
      platform::SUCCEEDED(platform::VariantChangeType(&value, &value, platform::VT_BSTR))) {
    put_ServerURL(value.bstrVal);
  }
  platform::VariantClear(&value);
  value.vt = platform::VT_UI4;
  if (platform::SUCCEEDED(bag->Read(u"Channel", &value, errorLog)) &&
      platform::SUCCEEDED(platform::VariantChangeType(&value, &value, platform::VT_UI4))) {
    m_channel = value.ulVal;
    m_client.SetChannel(m_channel);
  }
  platform::VariantClear(&value);
  // Comes after the property setters, so the control ends up unmodified whatever they did to the
  // flag.
  m_dirty = false;
  return platform::S_OK;
}

// What the getters answer is what is saved: the start texts are not handed back, so "File" and "Server" are saved
// empty; "Channel" keeps its number.
HRESULT CQelJEXControl::Save(platform::IPropertyBag* bag, bool clearDirty, bool) {
  if (bag == nullptr) return platform::E_POINTER;
  platform::VARIANT value;
  value.vt = platform::VT_BSTR;
  get_filename(&value.bstrVal);
  HRESULT hr = bag->Write(u"File", &value);
  // Cleared before the result is tested, so the text is freed on the failure path as well.
  platform::VariantClear(&value);
  if (platform::FAILED(hr)) return hr;
  value.vt = platform::VT_BSTR;
  get_ServerURL(&value.bstrVal);
  hr = bag->Write(u"Server", &value);
  platform::VariantClear(&value);
  if (platform::FAILED(hr)) return hr;
  value.vt = platform::VT_UI4;
  value.ulVal = m_channel;
  hr = bag->Write(u"Channel", &value);
  // Reached only when both texts were written, so a save that fails partway leaves the control
  // dirty.
  if (platform::SUCCEEDED(hr) && clearDirty) m_dirty = false;
  return hr;
}

// ---- Streams ----

HRESULT CQelJEXControl::IsDirty() { return m_dirty ? platform::S_OK : platform::S_FALSE; }

HRESULT CQelJEXControl::Load(platform::IStream* stream) {
  if (stream == nullptr) return platform::E_POINTER;
  // Read into a local first, so the control is touched only once the whole record has been
  // accepted.
  ControlProperties loaded;
  const HRESULT hr = ReadPropertyStream(FromStream(stream), &loaded);
  if (platform::FAILED(hr)) return hr;
  TakeProperties(loaded);
  m_dirty = false;
  return platform::S_OK;
}

HRESULT CQelJEXControl::Save(platform::IStream* stream, bool clearDirty) {
  if (stream == nullptr) return platform::E_POINTER;
  const HRESULT hr = WriteAll(stream, WritePropertyStream(SavedProperties()));
  if (platform::SUCCEEDED(hr) && clearDirty) m_dirty = false;
  return hr;
}

// Worked out from the current properties, so the answer changes when the file or server text does.
HRESULT CQelJEXControl::GetSizeMax(uint64_t* size) {
  if (size == nullptr) return platform::E_POINTER;
  *size = PropertyStreamSize(SavedProperties());
  return platform::S_OK;
}

// ---- Storages: the record in the storage's "Contents" stream ----

HRESULT CQelJEXControl::InitNew(platform::IStorage* storage) {
  if (storage == nullptr) return platform::E_POINTER;
  // The control holds one storage at a time; a second InitNew or Load is refused until
  // HandsOffStorage lets go of the first.
  if (m_storage) return platform::CO_E_ALREADYINITIALIZED;
  storage->AddRef();
  m_storage = platform::ComPtr<platform::IStorage>::Attach(storage);
  m_handsOff = false;
  m_dirty = false;
  return platform::S_OK;
}

HRESULT CQelJEXControl::Load(platform::IStorage* storage) {
  if (storage == nullptr) return platform::E_POINTER;
  if (m_storage) return platform::CO_E_ALREADYINITIALIZED;
  platform::IStream* raw = nullptr;
  HRESULT hr = storage->OpenStream(kContentsStream, nullptr, platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE, 0,
                                   &raw);
  if (platform::FAILED(hr)) return hr;
  // Attach takes over the reference from OpenStream, so the stream is released on every return
  // below.
  const auto stream = platform::ComPtr<platform::IStream>::Attach(raw);
  hr = Load(stream.Get());
  if (platform::FAILED(hr)) return hr;
  // The storage is kept only after its record has loaded, so a failed Load can be tried again
  // without CO_E_ALREADYINITIALIZED.
  storage->AddRef();
  m_storage = platform::ComPtr<platform::IStorage>::Attach(storage);
  m_handsOff = false;
  return platform::S_OK;
}

HRESULT CQelJEXControl::Save(platform::IStorage* storage, bool) {
  if (storage == nullptr) return platform::E_POINTER;
  platform::IStream* raw = nullptr;
  // STGM_CREATE replaces a "Contents" stream left by an earlier save, so no old bytes remain
  // behind a shorter record.
  HRESULT hr = storage->CreateStream(
      kContentsStream, platform::STGM_CREATE | platform::STGM_WRITE | platform::STGM_SHARE_EXCLUSIVE, 0, 0, &raw);
  if (platform::FAILED(hr)) return hr;
  const auto stream = platform::ComPtr<platform::IStream>::Attach(raw);
  // The object stays dirty until the container says the save is complete.
  return WriteAll(stream.Get(), WritePropertyStream(SavedProperties()));
}

// A null storage means the control goes on with the one it holds, which is possible only if
// HandsOffStorage was not called before.
HRESULT CQelJEXControl::SaveCompleted(platform::IStorage* storage) {
  if (storage != nullptr) {
    storage->AddRef();
    m_storage = platform::ComPtr<platform::IStorage>::Attach(storage);
  } else if (m_handsOff) {
    return platform::E_UNEXPECTED;  // after HandsOffStorage the container must hand a storage back
  }
  m_handsOff = false;
  m_dirty = false;
  // Sent last, so a sink that calls IsDirty from the notification already gets S_FALSE.
  m_advise.SendOnSave();
  return platform::S_OK;
}

// Drops the reference so the container can replace the storage; the flag makes SaveCompleted
// insist on a new one.
HRESULT CQelJEXControl::HandsOffStorage() {
  m_storage.Reset();
  m_handsOff = true;
  return platform::S_OK;
}

}  // namespace activex
