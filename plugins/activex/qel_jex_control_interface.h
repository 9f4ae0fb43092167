// IQelJEXControl, the control's dual interface, declared once by DISPID; its GUIDs and the events' DISPIDs.
// The abstract class (the vtable a container calls) and the method table that Invoke and GetIDsOfNames read are
// both made from the 120 rows below, so a DISPID, a name and a parameter list can never disagree.
#pragma once

#include "platform/com/method_macros.h"

// The control's identities (fixed values of our own).
constexpr platform::GUID LIBID_QelJEXXLib{0x6C1D5E2A, 0x3B7F, 0x4E19, {0x9A, 0x52, 0x1F, 0x0C, 0x7D, 0x84, 0x26, 0xB3}};
// The class identifier a container uses to ask COM for this control. It names the object to
// create, while the interface identifier below names a way of calling it, so the two are not
// interchangeable. Pages and registry entries refer to a class by this value, so a changed value
// is a different class to them. Being constexpr at namespace scope, it has internal linkage: each
// source file that includes the header gets its own copy, so compare these identifiers by value
// and not by address.
constexpr platform::CLSID CLSID_QelJEXControl{
    0x0E7A4C31, 0x95D2, 0x4B8F, {0xB6, 0x1E, 0x3A, 0x27, 0xC9, 0x50, 0xD4, 0x18}};
// Stands for one exact vtable: the order of the slots and the parameter list of each. By COM's
// rules a published interface does not change under the same identifier. A client compiled against
// the old layout would still get a pointer from QueryInterface and then call through the wrong
// slot, so a change of layout calls for a new value here.
constexpr platform::IID IID_IQelJEXControl{
    0x8F2B6D14, 0x7C0A, 0x4D53, {0x8E, 0x91, 0x5B, 0x62, 0xA7, 0x0F, 0x3C, 0xE5}};
// Identifies the outgoing interface, the one the control calls and the container implements. It is
// dispatch only, so no abstract class is declared for it in this header. Its contract is the event
// list further down, whose numbers reach the container's sink through IDispatch::Invoke. A sink
// asks for its connection point by this value.
constexpr platform::IID DIID__IQelJEXControlEvents{
    0x4A93E7B6, 0x12C8, 0x4F0D, {0xA3, 0x7C, 0x6E, 0xD1, 0x58, 0x2B, 0x90, 0x4F}};
// An AppID is separate from the class identifier: on Windows it is the registry key under which
// activation and security settings for one or more classes are kept. It is therefore typed as a
// plain GUID and takes no part in QueryInterface or in creating the object.
constexpr platform::GUID APPID_PomlyX{0xB35C08E9, 0x6F41, 0x4A27, {0x8D, 0x0B, 0x74, 0xE6, 0x1A, 0x95, 0xC2, 0x3D}};

// DISPIDs of the two start properties.
constexpr platform::DISPID kDispidFilename = 9001;
// The two properties are not rows of the method list, so their numbers are kept by hand here and
// their accessors by hand at the end of the interface. The rows run from 2002 to 3021, which
// leaves 9001 and 9002 free; a new row must not take either. In Automation the get and the put of
// a property share one DISPID, and the flags passed to Invoke tell them apart.
constexpr platform::DISPID kDispidServerURL = 9002;

// One row per method in interface (vtable) order: X(DISPID, name, parameters). A parameter is (In|Out, wire type,
// name); Out is the [out, retval] result and always last. Page-side "unsigned" is ULONG, "long" LONG, "float"
// FLOAT, "int64" LONGLONG, "byte" BYTE, "text" BSTR.
#define QEL_JEX_CONTROL_METHODS(X) \
  X(2002, Login, (In, BSTR, bstrServer), (Out, ULONG, puiStationId)) \
  X(2003, LoadConfigXML, (In, BSTR, bstrConfigFile)) \
  X(2004, Logout, (In, ULONG, stationID)) \
  X(2006, WaitBySecond, (In, FLOAT, fTime)) \
  X(2007, SetCommandPipeline, (In, ULONG, uiPipeNumber)) \
  X(2008, ClearCommandPipeline) \
  X(2009, SetUserProfile, (In, ULONG, uiStationId), (In, BSTR, bstrKey), (In, BSTR, bstrValue)) \
  X(2010, GetUserProfile, (In, ULONG, uiStationId), (In, BSTR, bstrKey), (Out, BSTR, pbstrValue)) \
  X(2011, ClearAllUserProfile, (In, ULONG, uiStationId)) \
  X(2012, CommitUserProfile, (In, ULONG, uiStationId)) \
  X(2013, SendMessageToJexCollector, (In, BSTR, bstrUrlList), (In, BSTR, bstrMessage)) \
  X(2101, CreateViewport, (In, ULONG, uiViewportCount)) \
  X(2102, SetViewportLeft, (In, ULONG, uiViewportId), (In, LONG, iLeft)) \
  X(2103, SetViewportTop, (In, ULONG, uiViewportId), (In, LONG, iTop)) \
  X(2104, SetViewportWidth, (In, ULONG, uiViewportId), (In, LONG, iWidth)) \
  X(2105, SetViewportHeight, (In, ULONG, uiViewportId), (In, LONG, iHeight)) \
  X(2106, SetViewportPercentLeft, (In, ULONG, uiViewportId), (In, FLOAT, fPercentLeft)) \
  X(2107, SetViewportPercentTop, (In, ULONG, uiViewportId), (In, FLOAT, fPercentTop)) \
  X(2108, SetViewportPercentWidth, (In, ULONG, uiViewportId), (In, FLOAT, fPercentWidth)) \
  X(2109, SetViewportPercentHeight, (In, ULONG, uiViewportId), (In, FLOAT, fPercentHeight)) \
  X(2110, SetViewportPriorityLevel, (In, ULONG, uiViewportId), (In, FLOAT, fPriorityLevel)) \
  X(2111, SetViewportCameraID, (In, ULONG, uiViewportId), (In, ULONG, uiLayer), (In, ULONG, uiCameraID)) \
  X(2112, SetViewportPositionAndSize, (In, ULONG, uiViewportId), (In, LONG, iLeft), (In, LONG, iTop), \
      (In, LONG, iWidth), (In, LONG, iHeight)) \
  X(2113, SetViewportPercentPositionAndSize, (In, ULONG, uiViewportId), (In, FLOAT, fPercentLeft), \
      (In, FLOAT, fPercentTop), (In, FLOAT, fPercentWidth), (In, FLOAT, fPercentHeight)) \
  X(2114, GetViewportLeft, (In, ULONG, uiViewportId), (Out, LONG, piLeft)) \
  X(2115, GetViewportTop, (In, ULONG, uiViewportId), (Out, LONG, piTop)) \
  X(2116, GetViewportWidth, (In, ULONG, uiViewportId), (Out, LONG, piWidth)) \
  X(2117, GetViewportHeight, (In, ULONG, uiViewportId), (Out, LONG, piHeight)) \
  X(2118, GetViewportPercentLeft, (In, ULONG, uiViewportId), (Out, FLOAT, pfPercentLeft)) \
  X(2119, GetViewportPercentTop, (In, ULONG, uiViewportId), (Out, FLOAT, pfPercentTop)) \
  X(2120, GetViewportPercentWidth, (In, ULONG, uiViewportId), (Out, FLOAT, pfPercentWidth)) \
  X(2121, GetViewportPercentHeight, (In, ULONG, uiViewportId), (Out, FLOAT, pfPercentHeight)) \
  X(2122, GetViewportPriorityLevel, (In, ULONG, uiViewportId), (Out, FLOAT, pfPriorityLevel)) \
  X(2123, GetViewportCameraID, (In, ULONG, uiViewportId), (In, ULONG, uiLayer), (Out, ULONG, puiCameraID)) \
  X(2124, SetViewportRemoveBackgroundFlag, (In, ULONG, uiViewportId), (In, ULONG, bFlag)) \
  X(2125, SetViewportAutoRemoveOverlayBackgroundFlag, (In, ULONG, uiViewportId), (In, ULONG, bFlag)) \
  X(2126, SetViewportActive, (In, ULONG, uiViewportId), (In, ULONG, bFlag)) \
  X(2127, SetViewportBorderActive, (In, ULONG, uiViewportId), (In, ULONG, bFlag)) \
  X(2128, SetViewportBorderColor, (In, ULONG, uiViewportId), (In, ULONG, uiRed), (In, ULONG, uiGreen), \
      (In, ULONG, uiBlue)) \
  X(2201, GenerateStationID, (In, BSTR, bstrSourceString), (Out, ULONG, puiStationId)) \
  X(2202, SetViewportStationID, (In, ULONG, uiViewportId), (In, ULONG, uiStationId)) \
  X(2203, SetViewportChannelID, (In, ULONG, uiViewportId), (In, ULONG, uiChannelId)) \
  X(2204, SetViewportStationAndChannelID, (In, ULONG, uiViewportId), (In, ULONG, uiStationId), \
      (In, ULONG, uiChannelId)) \
  X(2205, CommitAllViewportStationAndChannelChanges) \
  X(2206, GetViewportStationID, (In, ULONG, uiViewportId), (Out, ULONG, puiStationId)) \
  X(2207, GetViewportChannelID, (In, ULONG, uiViewportId), (Out, ULONG, puiChannelId)) \
  X(2301, SetViewportVideoInput, (In, ULONG, uiViewportId), (In, ULONG, uiVideoID), (In, BSTR, bstrVideoSRC)) \
  X(2302, CommitAllViewportVideoChanges) \
  X(2303, SetViewportAudioLevel, (In, ULONG, uiViewportId), (In, ULONG, uiVideoID), (In, LONG, iLevel)) \
  X(2304, GetVideoDuration, (In, BSTR, bstrClipName), (Out, ULONG, puiDuration)) \
  X(2305, GetVideoCurrentPosition, (In, BSTR, bstrClipName), (Out, ULONG, puiPosition)) \
  X(2306, PlayVideo, (In, BSTR, bstrClipName)) \
  X(2307, PauseVideo, (In, BSTR, bstrClipName)) \
  X(2308, SeekVideo, (In, BSTR, bstrClipName), (In, LONGLONG, llPosition)) \
  X(2309, IsVideoPlaying, (In, BSTR, bstrClipName), (Out, ULONG, pbPlaying)) \
  X(2310, VideoDecoderCommand, (In, ULONG, viewportID), (In, ULONG, videoID), (In, BSTR, bstrCommand), \
      (Out, BSTR, pbstrResult)) \
  X(2401, Import, (In, ULONG, uiStationId), (In, BSTR, bstrFilename), (Out, ULONG, puiExternalId)) \
  X(2402, Load, (In, ULONG, uiStationId), (In, ULONG, uiSceneID), (Out, ULONG, puiInstanceID)) \
  X(2403, TakeIn, (In, ULONG, uiStationId), (In, ULONG, uiChannelId), (In, ULONG, uiLayer), \
      (In, ULONG, uiInstanceID)) \
  X(2404, TakeOut, (In, ULONG, uiStationId), (In, ULONG, uiChannelId), (In, ULONG, uiLayer)) \
  X(2405, Unload, (In, ULONG, uiInstanceID)) \
  X(2406, GetInstanceIDByStationAndChannel, (In, ULONG, uiStationId), (In, ULONG, uiChannelId), \
      (In, ULONG, uiLayer), (Out, ULONG, puiInstanceID)) \
  X(2407, GetInstanceIDByViewport, (In, ULONG, uiViewportId), (In, ULONG, uiLayer), (Out, ULONG, puiInstanceID)) \
  X(2409, LoadToNewInstance, (In, ULONG, uiStationId), (In, ULONG, uiSceneID), (In, BSTR, bstrInstanceString), \
      (Out, ULONG, puiInstanceID)) \
  X(2410, GetInstanceIDBySceneID, (In, ULONG, uiStationId), (In, ULONG, uiSceneID), \
      (In, BSTR, bstrInstanceString), (Out, ULONG, puiInstanceID)) \
  X(2411, GetInstanceIDBySceneIDAndAdditionalString, (In, ULONG, uiStationId), (In, ULONG, uiSceneID), \
      (In, BSTR, bstrInstanceString), (Out, ULONG, puiInstanceID)) \
  X(2412, LoadExternalImage, (In, ULONG, uiStationId), (In, BSTR, bstrImageName), (In, BSTR, bstrFilename)) \
  X(2501, StartDirector, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName)) \
  X(2502, StopDirector, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName)) \
  X(2503, ContinueDirector, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName)) \
  X(2504, ResetDirector, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName)) \
  X(2505, ShowDirector, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (In, FLOAT, fTime)) \
  X(2506, ReverseDirector, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (In, ULONG, bFlag)) \
  X(2507, GetDirectorStartTime, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (Out, FLOAT, pfTime)) \
  X(2508, GetDirectorEndTime, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (Out, FLOAT, pfTime)) \
  X(2509, GetDirectorCurrentTime, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (Out, FLOAT, pfTime)) \
  X(2510, IsDirectorActive, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (Out, ULONG, pbFlag)) \
  X(2511, IsDirectorAutoStart, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (Out, ULONG, pbFlag)) \
  X(2512, ShowDirectorTag, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (In, BSTR, bstrTagName)) \
  X(2513, PlayDirectorToTag, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (In, BSTR, bstrTagName)) \
  X(2514, GetAllDirectorName, (In, ULONG, uiInstanceID), (Out, BSTR, pbstrNames)) \
  X(2515, PlayDirectorToTime, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (In, FLOAT, fTime)) \
  X(2516, SetDirectorTagData, (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (In, BSTR, bstrTagName), \
      (In, BSTR, bstrData)) \
  X(2601, GetInteractivityObject, (Out, BSTR, pbstrObject)) \
  X(2602, GetInteractivityFace, (Out, ULONG, puiFace)) \
  X(2603, GetInteractivityU, (Out, FLOAT, pfU)) \
  X(2604, GetInteractivityV, (Out, FLOAT, pfV)) \
  X(2701, SetControlChannelData, (In, ULONG, uiInstanceID), (In, BSTR, controlKey), (In, BSTR, controlValue)) \
  X(2702, GetControlChannelData, (In, ULONG, uiInstanceID), (In, BSTR, controlKey), (Out, BSTR, pbstrValue)) \
  X(2703, GetControlChannelNameList, (In, ULONG, uiInstanceID), (Out, BSTR, pbstrNames)) \
  X(2801, LoadPlaylist, (In, ULONG, uiStationId), (In, BSTR, bstrPath), (Out, ULONG, puiPlayableId)) \
  X(2802, PlaylistNext, (In, ULONG, uiPlayableId), (In, ULONG, uiTrackId)) \
  X(2803, PlaylistPrevious, (In, ULONG, uiPlayableId), (In, ULONG, uiTrackId)) \
  X(2901, Start, (In, ULONG, uiPlayableId)) \
  X(2902, Stop, (In, ULONG, uiPlayableId)) \
  X(2903, Continue, (In, ULONG, uiPlayableId)) \
  X(2904, Reset, (In, ULONG, uiPlayableId)) \
  X(2905, Show, (In, ULONG, uiPlayableId), (In, FLOAT, fTime)) \
  X(2906, SetReverse, (In, ULONG, uiPlayableId), (In, ULONG, bFlag)) \
  X(3001, SetPerformanceMeterActive, (In, ULONG, bFlag)) \
  X(3002, SetDisplayLoading, (In, ULONG, bFlag)) \
  X(3003, SetDisplayStreaming, (In, ULONG, bFlag)) \
  X(3004, GetVersion, (Out, BSTR, pbstrVersion)) \
  X(3005, GetActiveViewport, (Out, LONG, piViewport)) \
  X(3006, GetMouseX, (Out, LONG, piX)) \
  X(3007, GetMouseY, (Out, LONG, piY)) \
  X(3008, GetPercentMouseX, (Out, FLOAT, pfX)) \
  X(3009, GetPercentMouseY, (Out, FLOAT, pfY)) \
  X(3010, SetVariable, (In, ULONG, uiStationId), (In, ULONG, uiChannelId), (In, BSTR, bstrVarName), \
      (In, BSTR, bstrVarValue)) \
  X(3011, GetVariable, (In, ULONG, uiStationId), (In, ULONG, uiChannelId), (In, BSTR, bstrVarName), \
      (Out, BSTR, pbstrVarValue)) \
  X(3012, Log, (In, BSTR, bstrLogString)) \
  X(3013, SetConsoleActive, (In, ULONG, bFlag)) \
  X(3014, SetDisplayDownloading, (In, ULONG, bFlag)) \
  X(3015, GetDeviceCap, (Out, BSTR, pbstrDeviceCap)) \
  X(3016, SetWindowColor, (In, BYTE, red), (In, BYTE, green), (In, BYTE, blue)) \
  X(3017, SetDownloadingScene, (In, ULONG, uiInstanceID), (In, BSTR, bstrProgressDirectorName), \
      (In, BSTR, bstrInOutDirectorName), (In, BSTR, bstrNumberTextControlName)) \
  X(3018, SetStreamingScene, (In, ULONG, uiInstanceID), (In, BSTR, bstrProgressDirectorName), \
      (In, BSTR, bstrInOutDirectorName)) \
  X(3019, ShowCursor, (In, ULONG, bFlag)) \
  X(3020, GetFPS, (Out, ULONG, puiFps)) \
  X(3021, HiresSnapshot, (In, ULONG, w), (In, ULONG, h))

// A row's parameter list as the vtable declares it; methods without parameters take none.
#define QEL_JEX_PARAMS_DECL(...) __VA_OPT__(COM_FOR_EACH(COM_PARAM_DECL, __VA_ARGS__))
// Turns one row into one pure virtual method. The dispid argument is dropped, because a vtable
// call goes by position and not by number. Each parameter is a parenthesised group, so its inner
// commas do not split the row: Logout arrives with one group and GetUserProfile with three.
// ClearCommandPipeline arrives with none, and the __VA_OPT__ in the parameter macro then leaves an
// empty list. The return type is HRESULT for every row, which is why a result has to travel as a
// trailing Out parameter.
#define QEL_JEX_ABSTRACT_ROW(dispid, name, ...) virtual ::platform::HRESULT name(QEL_JEX_PARAMS_DECL(__VA_ARGS__)) = 0;

// The dual interface: IDispatch, the 120 methods in DISPID order, then the property accessors.
class IQelJEXControl : public platform::IDispatch {
 public:
  // Row order decides the slots. IUnknown and IDispatch take slots 0 to 6, so Login is slot 7,
  // LoadConfigXML 8 and Logout 9. The slot cannot be worked out from the DISPID, since the numbers
  // have gaps: Logout is 2004 in slot 9 and WaitBySecond is 2006 in slot 10. Inserting, removing
  // or moving a row shifts every slot after it, which breaks clients that were compiled against
  // the table, while callers that go through Invoke depend only on the DISPIDs.
  QEL_JEX_CONTROL_METHODS(QEL_JEX_ABSTRACT_ROW)
  // Reading a start property answers success and a null string: the stored text is not handed back.
  virtual platform::HRESULT get_filename(platform::BSTR* value) = 0;
  // Follows its get in the table: with 120 rows after the seven inherited entries, get_filename is
  // slot 127 and this is slot 128. Even a row added at the very end of the list moves all four
  // accessors. Under COM's rules an incoming BSTR stays the caller's, so an implementation that
  // keeps the text past the call needs a copy of its own.
  virtual platform::HRESULT put_filename(platform::BSTR value) = 0;
  // Slot 129, reached through Invoke as a get of DISPID 9002. Because a null BSTR counts as an
  // empty string in Automation, a script that reads the property sees empty text and no error, and
  // it cannot use the result to tell whether a value was ever put.
  virtual platform::HRESULT get_ServerURL(platform::BSTR* value) = 0;
  // The last slot of the table, 130. The accessors are written out and not generated, so renaming
  // or retyping one here has no effect on the method rows, and whatever answers Invoke for 9002
  // has to be kept in step by hand.
  virtual platform::HRESULT put_ServerURL(platform::BSTR value) = 0;

 protected:
  // Protected, so that nobody can delete the control through an interface pointer; lifetime
  // belongs to AddRef and Release. It is also deliberately not virtual: a virtual destructor would
  // add entries of its own to the vtable, and the slots would no longer be those COM clients
  // expect.
  ~IQelJEXControl() = default;
};

// Events of _IQelJEXControlEvents, dispatch only: X(DISPID, name, arguments). An argument is (wire type, name):
// "unsigned" is ULONG, "long" LONG, "text" BSTR.
#define QEL_JEX_CONTROL_EVENTS(X) \
  X(1, OnPomlyInit) \
  X(2, OnPomlyLMouseDown, (ULONG, X), (ULONG, Y)) \
  X(3, OnPomlyLMouseUp, (ULONG, X), (ULONG, Y)) \
  X(4, OnPomlyLMouseDbClick, (ULONG, X), (ULONG, Y)) \
  X(5, OnPomlyRMouseDown, (ULONG, X), (ULONG, Y)) \
  X(6, OnPomlyRMouseUp, (ULONG, X), (ULONG, Y)) \
  X(7, OnPomlyRMouseDbClick, (ULONG, X), (ULONG, Y)) \
  X(8, OnPomlyMMouseDown, (ULONG, X), (ULONG, Y)) \
  X(9, OnPomlyMMouseUp, (ULONG, X), (ULONG, Y)) \
  X(10, OnPomlyMMouseDbClick, (ULONG, X), (ULONG, Y)) \
  X(11, OnPomlyMouseMove, (ULONG, X), (ULONG, Y)) \
  X(12, OnPomlyMouseWheelUp, (ULONG, X), (ULONG, Y)) \
  X(13, OnPomlyMouseWheelDown, (ULONG, X), (ULONG, Y)) \
  X(14, OnPomlyLoadFinish, (BSTR, filename), (LONG, status)) \
  X(15, OnPomlyVarChange, (ULONG, uiStationId), (ULONG, uiChannelId), (BSTR, szVarName), (BSTR, szVarValue)) \
  X(16, OnPomlyKeyboard, (ULONG, KeyValue)) \
  X(17, OnPomlyUserScript, (BSTR, szFunctionName), (BSTR, szParameter)) \
  X(18, OnPomlyConnected, (ULONG, uiStationId)) \
  X(19, OnPomlyDisconnected, (ULONG, uiStationId)) \
  X(20, OnPomlyError, (ULONG, uiErrorCode), (BSTR, szErrorString), (BSTR, szAddString)) \
  X(21, OnPomlyStatus, (ULONG, uiStatusCode), (BSTR, szLogString)) \
  X(22, OnPomlyServerCommand, (ULONG, uiStationId), (ULONG, uiChannelId), (BSTR, szCommandString)) \
  X(23, OnPomlyPublish, (ULONG, uiStationId), (ULONG, uiChannelId), (ULONG, uiLayer), (BSTR, szURL), \
    (BSTR, szParam)) \
  X(24, OnPomlyVideoDecoderMetadata, (ULONG, uiViewportId), (ULONG, uiVideoNumber), (BSTR, szURL), \
    (BSTR, szParam)) \
  X(25, OnPomlyTimelineTrigger, (ULONG, uiPlayableId), (BSTR, szDirectorName), (BSTR, szTagName), (BSTR, szParam))

// Pastes the event name onto a prefix and keeps only the number, so the row for OnPomlyVarChange
// becomes kEvent_OnPomlyVarChange = 15. The argument groups fall into the variadic part and are
// dropped. The comma that ends each row also follows the last one, which an enumerator list
// allows.
#define QEL_JEX_EVENT_ENUM_ROW(dispid, name, ...) kEvent_##name = dispid,
// The underlying type is that of a DISPID, and the enum is unscoped, so an enumerator can be
// passed where a DISPID is wanted without a cast. Event numbers need to be unique only among the
// events, since they belong to another interface than the methods. The compiler rejects a repeated
// name but accepts a repeated number, so check new numbers by eye. Renumbering an event makes
// existing sinks run the wrong handler or none.
enum QelJEXEventDispid : platform::DISPID { QEL_JEX_CONTROL_EVENTS(QEL_JEX_EVENT_ENUM_ROW) };
#undef QEL_JEX_EVENT_ENUM_ROW
