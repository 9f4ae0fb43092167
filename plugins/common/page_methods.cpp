// The page-method table: each row made from the EngineClient member it calls, so names, types and calls
// cannot drift apart.
#include "plugins/common/page_methods.h"

#include <tuple>
#include <utility>

namespace plugins {

namespace {

// Ties each C++ type in an EngineClient signature to its PageType and to the PageValue member that
// carries it; Row builds the table from these, and the hosts find a row and run it through its
// call pointer. Get reads an argument, Put stores a result. The general template has no body, so a
// member with a type not listed below fails to compile instead of being passed wrongly.
template <typename T>
struct ValueOf;
// A void result has a type tag but no value, so there is nothing to get or put.
template <>
struct ValueOf<void> {
  static constexpr PageType kType = PageType::Void;
};
template <>
struct ValueOf<uint32_t> {
  static constexpr PageType kType = PageType::U32;
  static uint32_t Get(const PageValue& v) { return v.u32; }
  static void Put(PageValue& v, uint32_t x) { v.u32 = x; }
};
template <>
struct ValueOf<int32_t> {
  static constexpr PageType kType = PageType::I32;
  static int32_t Get(const PageValue& v) { return v.i32; }
  static void Put(PageValue& v, int32_t x) { v.i32 = x; }
};
template <>
struct ValueOf<float> {
  static constexpr PageType kType = PageType::F32;
  static float Get(const PageValue& v) { return v.f32; }
  static void Put(PageValue& v, float x) { v.f32 = x; }
};
template <>
struct ValueOf<int64_t> {
  static constexpr PageType kType = PageType::I64;
  static int64_t Get(const PageValue& v) { return v.i64; }
  static void Put(PageValue& v, int64_t x) { v.i64 = x; }
};
// Without a Put a byte can be a parameter but not a result: a row for a member returning uint8_t
// would not compile.
template <>
struct ValueOf<uint8_t> {
  static constexpr PageType kType = PageType::U8;
  static uint8_t Get(const PageValue& v) { return v.u8; }
};
template <>
struct ValueOf<std::u16string_view> {
  static constexpr PageType kType = PageType::Text;
  // The view points into the argument's own text, so the args array must stay alive and unchanged
  // until the engine call returns.
  static std::u16string_view Get(const PageValue& v) { return v.text; }
};
template <>
struct ValueOf<std::u16string> {
  static constexpr PageType kType = PageType::Text;
  static void Put(PageValue& v, std::u16string x) { v.text = std::move(x); }
};

// Only the specialization below has a body. It matches non-const member functions of EngineClient;
// a const member or a data member named in the table does not compile.
template <auto Method>
struct Row;

// The result type R and the parameter types A are deduced from the member pointer itself, so a
// changed signature in EngineClient changes its row without an edit here.
template <typename R, typename... A, R (EngineClient::*Method)(A...)>
struct Row<Method> {
  // Make writes one entry of params for each parameter, so a longer signature would run past that
  // array.
  static_assert(sizeof...(A) <= kMaxPageParams);

  template <size_t... I>
  static void CallWith(EngineClient& client, const PageValue* args, PageValue* result, std::index_sequence<I...>) {
    // Only the tag is set for a void method; values already in result stay as they were, so
    // readers must go by the type.
    result->type = ValueOf<R>::kType;
    if constexpr (std::is_void_v<R>) {
      (client.*Method)(ValueOf<A>::Get(args[I])...);
    } else {
      ValueOf<R>::Put(*result, (client.*Method)(ValueOf<A>::Get(args[I])...));
    }
  }
  // This has the plain signature that PageMethod::call needs, the same for every row; the index
  // sequence 0, 1, ... is made here from the number of parameters.
  static void Call(EngineClient& client, const PageValue* args, PageValue* result) {
    CallWith(client, args, result, std::index_sequence_for<A...>{});
  }
  static constexpr PageMethod Make(int32_t dispid, std::string_view name, bool controlOnly) {
    std::array<PageType, kMaxPageParams> params{};
    // The extra Void keeps the array from having zero length when the method takes no parameters.
    // The loop does not copy it; unused places in params are Void already, from the value
    // initialisation.
    PageType types[] = {ValueOf<A>::kType..., PageType::Void};
    for (size_t i = 0; i < sizeof...(A); ++i) params[i] = types[i];
    return PageMethod{dispid, name, controlOnly, static_cast<uint32_t>(sizeof...(A)), params, ValueOf<R>::kType,
                      &Call};
  }
};

// The same token gives both the member pointer and the text, so the name a page uses is spelled
// exactly as the EngineClient member. An overloaded member cannot be named here, because its type
// could not be deduced.
#define PAGE_METHOD(dispid, name) Row<&EngineClient::name>::Make(dispid, #name, false)
// The flag is only recorded in the row. Neither the lookups nor Call test it, so a host that does
// not offer these methods has to check controlOnly itself.
#define CONTROL_METHOD(dispid, name) Row<&EngineClient::name>::Make(dispid, #name, true)

// DISPIDs 2005 and 2408 are not assigned.
const PageMethod kPageMethods[] = {
    PAGE_METHOD(2002, Login),
    PAGE_METHOD(2003, LoadConfigXML),
    PAGE_METHOD(2004, Logout),
    PAGE_METHOD(2006, WaitBySecond),
    PAGE_METHOD(2007, SetCommandPipeline),
    PAGE_METHOD(2008, ClearCommandPipeline),
    PAGE_METHOD(2009, SetUserProfile),
    PAGE_METHOD(2010, GetUserProfile),
    PAGE_METHOD(2011, ClearAllUserProfile),
    PAGE_METHOD(2012, CommitUserProfile),
    PAGE_METHOD(2013, SendMessageToJexCollector),
    PAGE_METHOD(2101, CreateViewport),
    PAGE_METHOD(2102, SetViewportLeft),
    PAGE_METHOD(2103, SetViewportTop),
    PAGE_METHOD(2104, SetViewportWidth),
    PAGE_METHOD(2105, SetViewportHeight),
    PAGE_METHOD(2106, SetViewportPercentLeft),
    PAGE_METHOD(2107, SetViewportPercentTop),
    PAGE_METHOD(2108, SetViewportPercentWidth),
    PAGE_METHOD(2109, SetViewportPercentHeight),
    PAGE_METHOD(2110, SetViewportPriorityLevel),
    PAGE_METHOD(2111, SetViewportCameraID),
    PAGE_METHOD(2112, SetViewportPositionAndSize),
    PAGE_METHOD(2113, SetViewportPercentPositionAndSize),
    PAGE_METHOD(2114, GetViewportLeft),
    PAGE_METHOD(2115, GetViewportTop),
    PAGE_METHOD(2116, GetViewportWidth),
    PAGE_METHOD(2117, GetViewportHeight),
    PAGE_METHOD(2118, GetViewportPercentLeft),
    PAGE_METHOD(2119, GetViewportPercentTop),
    PAGE_METHOD(2120, GetViewportPercentWidth),
    PAGE_METHOD(2121, GetViewportPercentHeight),
    PAGE_METHOD(2122, GetViewportPriorityLevel),
    PAGE_METHOD(2123, GetViewportCameraID),
    PAGE_METHOD(2124, SetViewportRemoveBackgroundFlag),
    PAGE_METHOD(2125, SetViewportAutoRemoveOverlayBackgroundFlag),
    PAGE_METHOD(2126, SetViewportActive),
    PAGE_METHOD(2127, SetViewportBorderActive),
    PAGE_METHOD(2128, SetViewportBorderColor),
    PAGE_METHOD(2201, GenerateStationID),
    PAGE_METHOD(2202, SetViewportStationID),
    PAGE_METHOD(2203, SetViewportChannelID),
    PAGE_METHOD(2204, SetViewportStationAndChannelID),
    PAGE_METHOD(2205, CommitAllViewportStationAndChannelChanges),
    PAGE_METHOD(2206, GetViewportStationID),
    PAGE_METHOD(2207, GetViewportChannelID),
    PAGE_METHOD(2301, SetViewportVideoInput),
    PAGE_METHOD(2302, CommitAllViewportVideoChanges),
    PAGE_METHOD(2303, SetViewportAudioLevel),
    PAGE_METHOD(2304, GetVideoDuration),
    PAGE_METHOD(2305, GetVideoCurrentPosition),
    PAGE_METHOD(2306, PlayVideo),
    PAGE_METHOD(2307, PauseVideo),
    PAGE_METHOD(2308, SeekVideo),
    PAGE_METHOD(2309, IsVideoPlaying),
    CONTROL_METHOD(2310, VideoDecoderCommand),
    PAGE_METHOD(2401, Import),
    PAGE_METHOD(2402, Load),
    PAGE_METHOD(2403, TakeIn),
    PAGE_METHOD(2404, TakeOut),
    PAGE_METHOD(2405, Unload),
    PAGE_METHOD(2406, GetInstanceIDByStationAndChannel),
    PAGE_METHOD(2407, GetInstanceIDByViewport),
    PAGE_METHOD(2409, LoadToNewInstance),
    PAGE_METHOD(2410, GetInstanceIDBySceneID),
    PAGE_METHOD(2411, GetInstanceIDBySceneIDAndAdditionalString),
    PAGE_METHOD(2412, LoadExternalImage),
    PAGE_METHOD(2501, StartDirector),
    PAGE_METHOD(2502, StopDirector),
    PAGE_METHOD(2503, ContinueDirector),
    PAGE_METHOD(2504, ResetDirector),
    PAGE_METHOD(2505, ShowDirector),
    PAGE_METHOD(2506, ReverseDirector),
    PAGE_METHOD(2507, GetDirectorStartTime),
    PAGE_METHOD(2508, GetDirectorEndTime),
    PAGE_METHOD(2509, GetDirectorCurrentTime),
    PAGE_METHOD(2510, IsDirectorActive),
    PAGE_METHOD(2511, IsDirectorAutoStart),
    PAGE_METHOD(2512, ShowDirectorTag),
    PAGE_METHOD(2513, PlayDirectorToTag),
    PAGE_METHOD(2514, GetAllDirectorName),
    PAGE_METHOD(2515, PlayDirectorToTime),
    PAGE_METHOD(2516, SetDirectorTagData),
    PAGE_METHOD(2601, GetInteractivityObject),
    PAGE_METHOD(2602, GetInteractivityFace),
    PAGE_METHOD(2603, GetInteractivityU),
    PAGE_METHOD(2604, GetInteractivityV),
    PAGE_METHOD(2701, SetControlChannelData),
    PAGE_METHOD(2702, GetControlChannelData),
    PAGE_METHOD(2703, GetControlChannelNameList),
    PAGE_METHOD(2801, LoadPlaylist),
    PAGE_METHOD(2802, PlaylistNext),
    PAGE_METHOD(2803, PlaylistPrevious),
    PAGE_METHOD(2901, Start),
    PAGE_METHOD(2902, Stop),
    PAGE_METHOD(2903, Continue),
    PAGE_METHOD(2904, Reset),
    PAGE_METHOD(2905, Show),
    PAGE_METHOD(2906, SetReverse),
    PAGE_METHOD(3001, SetPerformanceMeterActive),
    PAGE_METHOD(3002, SetDisplayLoading),
    PAGE_METHOD(3003, SetDisplayStreaming),
    PAGE_METHOD(3004, GetVersion),
    PAGE_METHOD(3005, GetActiveViewport),
    PAGE_METHOD(3006, GetMouseX),
    PAGE_METHOD(3007, GetMouseY),
    PAGE_METHOD(3008, GetPercentMouseX),
    PAGE_METHOD(3009, GetPercentMouseY),
    PAGE_METHOD(3010, SetVariable),
    PAGE_METHOD(3011, GetVariable),
    PAGE_METHOD(3012, Log),
    PAGE_METHOD(3013, SetConsoleActive),
    PAGE_METHOD(3014, SetDisplayDownloading),
    PAGE_METHOD(3015, GetDeviceCap),
    PAGE_METHOD(3016, SetWindowColor),
    PAGE_METHOD(3017, SetDownloadingScene),
    PAGE_METHOD(3018, SetStreamingScene),
    PAGE_METHOD(3019, ShowCursor),
    CONTROL_METHOD(3020, GetFPS),
    PAGE_METHOD(3021, HiresSnapshot),
};
// PageMethodsEnd is computed from kPageMethodCount, so a row added or removed without changing the
// count must not compile.
static_assert(sizeof(kPageMethods) / sizeof(kPageMethods[0]) == kPageMethodCount);

// Only A to Z are changed, whatever the locale; other bytes must match exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first, so the loop can index both texts by the length of a.
bool SameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

// Begin and end form a half-open range over a static table, so the row pointers stay valid while
// the library is loaded and are not to be freed.
const PageMethod* PageMethodsBegin() { return kPageMethods; }
const PageMethod* PageMethodsEnd() { return kPageMethods + kPageMethodCount; }

// A linear search over the rows; if a DISPID were entered twice, the first row would win. The
// unassigned 2005 gives null.
const PageMethod* FindPageMethod(int32_t dispid) {
  for (const PageMethod& method : kPageMethods) {
    if (method.dispid == dispid) return &method;
  }
  return nullptr;
}

// The whole name has to match: "start" finds Start (2901) although StartDirector (2501) stands
// earlier in the table.
const PageMethod* FindPageMethod(std::string_view name) {
  for (const PageMethod& method : kPageMethods) {
    if (SameWithoutCase(method.name, name)) return &method;
  }
  return nullptr;
}

}  // namespace plugins
