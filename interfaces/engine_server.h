// IJEXEngineServer, the engine's component interface, declared once with its GUIDs.
// The abstract class, the method table (Invoke, GetIDsOfNames), the proxy and the stubs are all made from the
// 126 rows below.
#pragma once

#include "platform/com/method_macros.h"
#include "platform/com/registration.h"

// The type library's identity.
constexpr platform::GUID LIBID_JEXEngineServerLib{
    0x147B1B85, 0xC724, 0x46C2, {0xA8, 0x44, 0xAE, 0xDD, 0x32, 0x9B, 0xA0, 0x3C}};
// The class id a client passes to create an engine object, while IID_IJEXEngineServer names the
// interface it then talks through. EngineServerRegistration stores it beside both ProgIDs, so
// creation by name and creation by id lead to the same class. Keep the value for as long as a
// client or a registry entry holds it: with another one, existing clients would ask for a class
// that this registration no longer lists.
constexpr platform::CLSID CLSID_JEXEngineServer{
    0xDF06B3D0, 0x51C9, 0x4BB6, {0xA6, 0x9D, 0x1C, 0x6E, 0x10, 0xB8, 0x44, 0x46}};
// Stands for the exact shape of the interface: the order of the rows, their DISPIDs and the wire
// type of each parameter. The proxy's QueryInterface compares against it, kEngineServerInterface
// carries it beside the method table, and the registration lists it. Two programs built from
// different rows would still accept each other by this id and then disagree about what a call
// means. Under COM's rules a published interface therefore does not change; an altered set of rows
// calls for a new IID.
constexpr platform::IID IID_IJEXEngineServer{
    0x427B841C, 0x62E2, 0x434A, {0xBF, 0x50, 0x48, 0xB5, 0xA1, 0x9C, 0xF6, 0xEB}};
// COM keeps the settings of a server process, such as its launch and access permissions, under an
// AppID and not under the class. EngineServerRegistration files this one with the name
// JEXEngineServer and the executable name JEXEngineServer.EXE, which links the program file to the
// class. It is a third identity next to the class id and the interface id, and the three are not
// interchangeable: a client creates by CLSID, queries by IID and has no need of this value for
// either.
constexpr platform::GUID APPID_JEXEngineServer{
    0xF90C1319, 0xE1C7, 0x442D, {0xAB, 0xD6, 0x76, 0x1E, 0x57, 0x39, 0x1F, 0xFB}};

inline constexpr const char* kEngineServerProgId = "JEXEngineServer.JEXEngineServer.1";
// The same name without the version number, for clients that want whichever version is current.
// Keep the two in step: the versioned name is this one plus a dot and the number, here
// JEXEngineServer.JEXEngineServer plus .1. If the number goes up, this string stays as it is, and
// clients that create by it move to the newer class without being changed.
inline constexpr const char* kEngineServerVersionIndependentProgId = "JEXEngineServer.JEXEngineServer";

// One row per method in interface order: X(DISPID, name, help string, window mark, parameters). A parameter is
// (In|Out, wire type, name); Out is the [out, retval] pointer and always last. UINT_PTR and LONG_PTR travel as
// ULONG and LONG (32 bits); ReleaseSceneGraphicResource's BYTE* carries one byte.
#define JEX_ENGINE_SERVER_METHODS(X) \
  X(1001, RegisterWindow, "method RegisterWindow", BindWindow, (In, OLE_HANDLE, hwnd), (In, ULONG, width), \
      (In, ULONG, height), (In, BYTE, mode)) \
  X(1002, Login, "method Login", None, (In, OLE_HANDLE, hwnd), (In, BSTR, ServiceURL), (Out, ULONG, puiStationId)) \
  X(1003, LoadConfigXML, "method LoadConfigXML", None, (In, OLE_HANDLE, hwnd), (In, BSTR, fileURL)) \
  X(1004, Logout, "method Logout", None, (In, ULONG, stationID)) \
  X(1005, WaitBySecond, "method WaitBySecond", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, FLOAT, fSecond)) \
  X(1006, UnregisterWindow, "method UnregisterWindow", UnbindWindow, (In, OLE_HANDLE, hwnd)) \
  X(1007, ClearCommandPipeline, "method ClearCommandPipeline", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, pipeNumber)) \
  X(1008, SetUserProfile, "method SetUserProfile", None, (In, ULONG, uiStationID), (In, BSTR, bstrKey), \
      (In, BSTR, bstrValue)) \
  X(1009, GetUserProfile, "method GetUserProfile", None, (In, ULONG, uiStationID), (In, BSTR, bstrKey), \
      (Out, BSTR, _retval)) \
  X(1010, ClearAllUserProfile, "method ClearAllUserProfile", None, (In, ULONG, uiStationID)) \
  X(1011, CommitUserProfile, "method CommitUserProfile", None, (In, ULONG, uiStationID)) \
  X(1012, SendMessageToJexCollector, "method SendMessageToJexCollector", None, (In, BSTR, bstrUrlList), \
      (In, BSTR, bstrMessage)) \
  X(1101, CreateViewport, "method CreateViewport", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportCount)) \
  X(1102, SetViewportLeft, "method SetViewportLeft", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (In, LONG, left)) \
  X(1103, SetViewportTop, "method SetViewportTop", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (In, LONG, top)) \
  X(1104, SetViewportWidth, "method SetViewportWidth", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (In, ULONG, width)) \
  X(1105, SetViewportHeight, "method SetViewportHeight", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (In, ULONG, height)) \
  X(1106, SetViewportZIndex, "method SetViewportZIndex", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (In, FLOAT, zindex)) \
  X(1107, SetViewportCameraID, "method SetViewportCameraID", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (In, ULONG, layer), (In, ULONG, id)) \
  X(1108, SetViewportPositionAndSize, "method SetViewportPositionAndSize", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, viewportID), (In, LONG, left), (In, LONG, top), (In, ULONG, width), (In, ULONG, height)) \
  X(1109, GetViewportLeft, "method GetViewportLeft", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (Out, LONG, pViewportLeft)) \
  X(1110, GetViewportTop, "method GetViewportTop", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (Out, LONG, pViewportTop)) \
  X(1111, GetViewportWidth, "method GetViewportWidth", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (Out, LONG, pViewportWidth)) \
  X(1112, GetViewportHeight, "method GetViewportHeight", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (Out, LONG, pViewportHeight)) \
  X(1113, GetViewportZIndex, "method GetViewportZIndex", None, (In, OLE_HANDLE, hwnd), (In, ULONG, uiViewportId), \
      (Out, FLOAT, pfZindex)) \
  X(1114, GetViewportCameraId, "method GetViewportCameraId", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, uiViewportId), (In, ULONG, uiLayer), (Out, ULONG, puiCameraId)) \
  X(1115, SetViewportRemoveBackgroundFlag, "method SetViewportRemoveBackgroundFlag", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, viewportID), (In, ULONG, flag)) \
  X(1116, SetViewportAutoRemoveOverlayBackgroundFlag, "method SetViewportAutoRemoveOverlayBackgroundFlag", None, \
      (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), (In, ULONG, flag)) \
  X(1117, SetViewportActive, "method SetViewportActive", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (In, ULONG, flag)) \
  X(1118, SetViewportBorder, "method SetViewportBorder", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (In, LONG, bShow)) \
  X(1119, SetViewportBorderColor, "method SetViewportBorderColor", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, viewportID), (In, FLOAT, fRed), (In, FLOAT, fBlue), (In, FLOAT, fGreen)) \
  X(1201, GenerateStationID, "method GenerateStationID", None, (In, BSTR, bstrSourceString), \
      (Out, ULONG, puiOutput)) \
  X(1202, SetViewportStationID, "method SetViewportStationID", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, viewportID), (In, ULONG, id)) \
  X(1203, SetViewportChannelID, "method SetViewportChannelID", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, viewportID), (In, ULONG, id)) \
  X(1204, SetViewportStationAndChannel, "method SetViewportStationAndChannel", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, viewportID), (In, ULONG, stationID), (In, ULONG, channelID)) \
  X(1205, CommitViewportChanges, "method CommitViewportChanges", None, (In, OLE_HANDLE, hwnd)) \
  X(1206, GetViewportStationId, "method GetViewportStationId", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, uiViewportId), (Out, ULONG, puiStationId)) \
  X(1207, GetViewportChannelId, "method GetViewportChannelID", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, uiViewportId), (Out, ULONG, puiChannelId)) \
  X(1301, SetViewportVideoInput, "method SetViewportVideoInput", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, viewportID), (In, ULONG, videoID), (In, BSTR, video)) \
  X(1302, CommitViewportVideoChanges, "method CommitViewportVideoChanges", None, (In, OLE_HANDLE, hwnd)) \
  X(1303, SetViewportAudioLevel, "method SetViewportAudioLevel", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, viewportID), (In, ULONG, videoID), (In, LONG, level)) \
  X(1304, GetVideoDuration, "method GetVideoDuration", None, (In, BSTR, bstrClipName), (Out, LONGLONG, pllDuration)) \
  X(1305, GetVideoCurrentPosition, "method GetVideoCurrentPosition", None, (In, BSTR, bstrClipName), \
      (Out, LONGLONG, pllDuration)) \
  X(1306, PlayVideo, "method PlayVideo", None, (In, BSTR, bstrClipName)) \
  X(1307, PauseVideo, "method PauseVideo", None, (In, BSTR, bstrClipName)) \
  X(1308, SeekVideo, "method SeekVideo", None, (In, BSTR, bstrClipName), (In, LONGLONG, llPosition)) \
  X(1309, IsVideoPlaying, "method IsVideoPlaying", None, (In, BSTR, bstrClipName), (Out, ULONG, plIsVideoPlaying)) \
  X(1310, VideoDecoderCommand, "method VideoDecoderCommand", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (In, ULONG, videoID), (In, BSTR, bstrCommand), (Out, BSTR, bstrRet)) \
  X(1401, Import, "method Import", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), (In, ULONG, uiStationID), \
      (In, BSTR, filename), (Out, ULONG, puiExtId)) \
  X(1402, Load, "method Load", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), (In, ULONG, uiStationID), \
      (In, ULONG, uiSceneId), (In, BSTR, bstrInstanceString), (Out, ULONG, puiInstanceId)) \
  X(1403, SceneTakeIn, "method SceneTakeIn", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, stationID), (In, ULONG, channelID), (In, ULONG, uiLayer), (In, ULONG, uiInstanceID)) \
  X(1404, SceneTakeOut, "method SceneTakeOut", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, stationID), (In, ULONG, channelID), (In, ULONG, layer)) \
  X(1405, Unload, "method Unload", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), (In, ULONG, additionalID)) \
  X(1406, GetInstanceIDByStationAndChannel, "method GetInstanceIDByStationAndChannel", None, \
      (In, ULONG, uiStationID), (In, ULONG, uiChannelId), (In, ULONG, uiLayer), (Out, ULONG, puiInstanceId)) \
  X(1407, GetInstanceIDByViewport, "method GetInstanceIDByViewport", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, uiViewportId), (In, ULONG, uiLayer), (Out, ULONG, puiInstanceId)) \
  X(1408, IsSceneExist, "method IsSceneExist", None, (In, ULONG, uiStationID), (In, ULONG, uiSceneId), \
      (Out, ULONG, bFlag)) \
  X(1409, GenerateInstanceID, "method GenerateInstanceID", None, (In, ULONG, uiStationID), (In, ULONG, uiSceneId), \
      (In, BSTR, bstrInstanceString), (Out, ULONG, puiInstanceId)) \
  X(1410, LoadExternalImage, "method LoadExternalImage", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiStationID), (In, BSTR, bstrImageName), (In, BSTR, bstrFilename)) \
  X(1501, StartDirector, "method StartDirector", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName)) \
  X(1502, StopDirector, "method StopDirector", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName)) \
  X(1503, ContinueDirector, "method ContinueDirector", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName)) \
  X(1504, ResetDirector, "method ResetDirector", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName)) \
  X(1505, ShowDirector, "method ShowDirector", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (In, FLOAT, fTime)) \
  X(1506, ReverseDirector, "method ReverseDirector", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiSceneId), (In, BSTR, bstrDirectorName), (In, ULONG, bFlag)) \
  X(1507, GetDirectorStartTime, "method GetDirectorStartTime", None, (In, ULONG, uiInstanceID), \
      (In, BSTR, bstrDirectorName), (Out, FLOAT, pfTime)) \
  X(1508, GetDirectorEndTime, "method GetDirectorEndTime", None, (In, ULONG, uiInstanceID), \
      (In, BSTR, bstrDirectorName), (Out, FLOAT, pfTime)) \
  X(1509, GetDirectorCurrentTime, "method GetDirectorCurrentTime", None, (In, ULONG, uiInstanceID), \
      (In, BSTR, bstrDirectorName), (Out, FLOAT, pfTime)) \
  X(1510, IsDirectorActive, "method IsDirectorActive", None, (In, ULONG, uiInstanceID), \
      (In, BSTR, bstrDirectorName), (Out, ULONG, pbActiveFlag)) \
  X(1511, IsDirectorAutoStart, "method IsDirectorAutoStart", None, (In, ULONG, uiInstanceID), \
      (In, BSTR, bstrDirectorName), (Out, ULONG, pbAutoStartFlag)) \
  X(1512, ShowDirectorTag, "method ShowDirectorTag", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (In, BSTR, bstrTagName)) \
  X(1513, PlayDirectorToTag, "method PlayDirectorToTag", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (In, BSTR, bstrTagName)) \
  X(1514, GetAllDirectorName, "method GetAllDirectorName", None, (In, ULONG, uiInstanceID), \
      (Out, BSTR, bstrAllDirectorName)) \
  X(1515, PlayDirectorToTime, "method PlayDirectorToTime", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (In, FLOAT, fTime)) \
  X(1516, SetDirectorTagData, "method SetDirectorTagData", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiInstanceID), (In, BSTR, bstrDirectorName), (In, BSTR, bstrTagName), \
      (In, BSTR, bstrFunctionName)) \
  X(1601, GetInteractivityObject, "method GetInteractivityObject", None, (In, OLE_HANDLE, hwnd), \
      (Out, BSTR, bstrID)) \
  X(1602, GetInteractivityFace, "method GetInteractivityFace", None, (In, OLE_HANDLE, hwnd), (Out, ULONG, bstrID)) \
  X(1603, GetInteractivityU, "method GetInteractivityU", None, (In, OLE_HANDLE, hwnd), (Out, FLOAT, u)) \
  X(1604, GetInteractivityV, "method GetInteractivityV", None, (In, OLE_HANDLE, hwnd), (Out, FLOAT, v)) \
  X(1701, SetControlChannelData, "method SetControlChannelData", None, (In, OLE_HANDLE, hwnd), \
      (In, ULONG, pipeNumber), (In, ULONG, uiInstanceID), (In, BSTR, controlKey), (In, BSTR, controlValue)) \
  X(1702, GetControlChannelData, "method GetControlChannelData", None, (In, ULONG, uiInstanceID), \
      (In, BSTR, controlKey), (Out, BSTR, controlValue)) \
  X(1703, GetControlChannelNameList, "method GetControlChannelNameList", None, (In, ULONG, uiInstanceID), \
      (Out, BSTR, controlNameList)) \
  X(1801, LoadPlaylist, "method LoadPlaylist", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, stationID), (In, BSTR, bstrPath), (Out, ULONG, puiPlayableId)) \
  X(1802, PlaylistNext, "method PlaylistNext", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiPlayableID), (In, ULONG, uiTrackId)) \
  X(1803, PlaylistPrevious, "method PlaylistPrevious", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiPlayableID), (In, ULONG, uiTrackId)) \
  X(1901, Start, "method Start", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), (In, ULONG, uiPlayableID)) \
  X(1902, Stop, "method Stop", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), (In, ULONG, uiPlayableID)) \
  X(1903, Continue, "method Continue", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiPlayableID)) \
  X(1904, Reset, "method Reset", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), (In, ULONG, uiPlayableID)) \
  X(1905, Show, "method Show", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), (In, ULONG, uiPlayableID), \
      (In, FLOAT, fTime)) \
  X(1906, SetReverse, "method SetRevese", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiPlayableID), (In, ULONG, bFlag)) \
  X(2001, TogglePerformanceMeter, "method TogglePerformanceMeter", None, (In, OLE_HANDLE, hwnd), (In, LONG, bOn)) \
  X(2002, SetDisplayLoading, "method SetDisplayLoading", None, (In, OLE_HANDLE, hwnd), (In, ULONG, flag)) \
  X(2003, SetDisplayStreaming, "method SetDisplayStreaming", None, (In, OLE_HANDLE, hwnd), (In, ULONG, flag)) \
  X(2004, SetVariable, "method SetVariable", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, stationID), (In, ULONG, channelID), (In, BSTR, varName), (In, BSTR, varValue)) \
  X(2005, GetVariable, "method GetVariable", None, (In, ULONG, stationID), (In, ULONG, channelID), \
      (In, BSTR, varName), (Out, BSTR, varValue)) \
  X(2006, ConsoleLog, "method ConsoleLog", None, (In, BSTR, bstrLogString)) \
  X(2007, SetConsoleActive, "method SetConsoleActive", None, (In, ULONG, bFlag)) \
  X(2008, SetDisplayDownloading, "method SetDisplayDownloading", None, (In, OLE_HANDLE, hwnd), (In, ULONG, flag)) \
  X(2009, GetDeviceCap, "method GetDeviceCap", None, (Out, BSTR, bstrDeviceCap)) \
  X(2010, SubmitMessage, "method SubmitMessage", None, (In, OLE_HANDLE, hwnd), (In, ULONG, uiMsg), \
      (In, ULONG, wParam), (In, LONG, lParam)) \
  X(2011, GetLastVariableChanged, "method GetLastVariableChange", None, (Out, BSTR, varValue)) \
  X(2012, GetJScriptNameCallByLua, "method GetJScriptNameCallByLua", None, (Out, BSTR, varValue)) \
  X(2013, GetLastError, "method GetLastError", None, (Out, BSTR, varValue)) \
  X(2014, UnlockCallbackEvent, "method UnlockCallbackEvent", None, (In, OLE_HANDLE, hwnd)) \
  X(2015, UnlockVarChange, "method UnlockVarChange", None, (In, OLE_HANDLE, hwnd)) \
  X(2016, SetWindowColor, "method SetWindowColor", None, (In, OLE_HANDLE, hwnd), (In, BYTE, red), (In, BYTE, green), \
      (In, BYTE, blue)) \
  X(2017, SetDownloadingScene, "method SetDownloadingScene", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiInstanceID), (In, BSTR, bstrProgressDirectorName), (In, BSTR, bstrInOutDirectorName), \
      (In, BSTR, bstrNumberTextControlName)) \
  X(2018, SetStreamingScene, "method SetStreamingScene", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, uiInstanceID), (In, BSTR, bstrProgressDirectorName), (In, BSTR, bstrInOutDirectorName)) \
  X(2019, GetFPS, "method GetFPS", None, (Out, ULONG, varValue)) \
  X(2020, GetLastServerCommand, "method GetLastServerCommand", None, (Out, BSTR, varValue)) \
  X(2021, GetLastPublish, "method GetLastPublish", None, (Out, BSTR, varValue)) \
  X(2022, GetLastDecoderMetadata, "method GetLastDecoderMetadata", None, (Out, BSTR, varValue)) \
  X(2023, TakeSnapshot, "method TakeSnapshot", None, (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), \
      (In, BSTR, pwszFilename)) \
  X(2024, TakeHiresSnapshot, "method TakeHiresSnapshot", None, (In, OLE_HANDLE, hwnd), (In, ULONG, w), \
      (In, ULONG, h)) \
  X(2025, GetLastTimelineTrigger, "method GetLastTimelineTrigger", None, (Out, BSTR, varValue)) \
  X(3001, SetWorkingDirectory, "method SetWorkingDirectory", None, (In, BSTR, directory)) \
  X(9001, ReleaseSceneGraphicResource, "method ReleaseSceneGraphicResource", None, (In, BYTE_REF, pScene)) \
  X(9002, ResizeWindow, "method ResizeWindow", None, (In, OLE_HANDLE, hwnd), (In, LONG, width), (In, LONG, height)) \
  X(9003, SetViewportPerformanceMeterActive, "method SetViewportPerformanceMeterActive", None, \
      (In, OLE_HANDLE, hwnd), (In, ULONG, viewportID), (In, ULONG, flag)) \
  X(9004, SetWindowFocus, "method SetWindowFocus", None, (In, OLE_HANDLE, hwnd), (In, LONG, flag)) \
  X(9005, GetViewportId, "method GetViewportId", None, (In, OLE_HANDLE, hwnd), (In, LONG, fX), (In, LONG, fY), \
      (Out, LONG, lViewportId)) \
  X(9006, SceneStart, "method SceneStart", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, stationID), (In, ULONG, channelID), (In, ULONG, layer)) \
  X(9007, SceneStop, "method SceneStop", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, stationID), (In, ULONG, channelID), (In, ULONG, layer)) \
  X(9008, SceneContinue, "method SceneContinue", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, stationID), (In, ULONG, channelID), (In, ULONG, layer)) \
  X(9009, SceneReset, "method SceneReset", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, stationID), (In, ULONG, channelID), (In, ULONG, layer)) \
  X(9010, SceneShow, "method SceneShow", None, (In, OLE_HANDLE, hwnd), (In, ULONG, pipeNumber), \
      (In, ULONG, stationID), (In, ULONG, channelID), (In, ULONG, layer), (In, FLOAT, f))

// The interface as a C++ class, which the client's proxy and an engine object both implement by
// way of JEXEngineServerDispatch. Code that holds a pointer of this type therefore calls the same
// methods whether the object lives in its own process or behind a connection. Deriving from
// IDispatch makes the interface dual: C++ callers use the virtual methods directly, and script
// callers reach the same methods by name and DISPID. A method is added as a row of the macro, not
// by hand here, or the method table and the proxy would know nothing of it.
class IJEXEngineServer : public platform::IDispatch {
 public:
  // Declares one pure virtual per row, in row order, after the methods of IDispatch. The position
  // is part of the contract for callers that use the virtual methods: a row put in between moves
  // all later ones, so that a client built earlier would call the neighbour of the method it
  // meant. The DISPID does not follow the position; it is the number written in the row, and the
  // numbers have gaps, as from 1012 to 1101. An implementation that leaves out a row stays
  // abstract and cannot be created.
  JEX_ENGINE_SERVER_METHODS(COM_ABSTRACT_METHOD_ROW)

 protected:
  // Protected and not virtual, so delete through an interface pointer does not compile. Holders
  // end their use with Release, and the object destroys itself when its count reaches zero. The
  // proxy shows the pattern: its Release runs delete this inside the final class, where the full
  // type is known, so no virtual destructor is needed. A virtual one would also add entries to the
  // table of virtual functions, which COM callers expect to hold the interface methods alone.
  ~IJEXEngineServer() = default;
};

// The method table of IJEXEngineServer and its proxy; a program lists it with platform::CoRegisterInterface
// before it creates or serves engine objects.
const platform::InterfaceDesc& EngineServerInterface();

// IDispatch of an implementation, from the method table: GetIDsOfNames (names without regard to case) and
// Invoke. An engine object derives from this and implements IUnknown and the 126 methods.
class JEXEngineServerDispatch : public IJEXEngineServer {
 public:
  // Answers 0, which is how an IDispatch object says that it has no type information. Automation
  // clients then fall back on GetIDsOfNames and Invoke, and both work from the method table alone.
  // A null count gives E_POINTER and nothing is written. The answer has to agree with GetTypeInfo:
  // if this ever reported 1, clients would go on to ask for index 0 and would have to get a real
  // ITypeInfo there.
  platform::HRESULT GetTypeInfoCount(uint32_t* count) override;
  // Refuses every index with DISP_E_BADINDEX, which fits a count of 0: no index can be in range.
  // The index and the locale are not looked at. *info is set to null before the refusal, so a
  // caller that releases whatever it received finds no stale pointer there. A null info is caught
  // first and gives E_POINTER.
  platform::HRESULT GetTypeInfo(uint32_t index, platform::LCID lcid, platform::ITypeInfo** info) override;
  // Turns names into the numbers that Invoke takes, by looking them up in the method table;
  // "playvideo" and "PlayVideo" both give 1306. The interface id and the locale are ignored, so a
  // name means the same in every language setting. Only the table is needed, not the object, so a
  // proxy answers this in the client's process without a call over the connection. Since
  // late-bound clients hold on to these names and numbers, renaming a row breaks their scripts
  // even where its DISPID stays the same.
  platform::HRESULT GetIDsOfNames(platform::REFIID iid, const char16_t* const* names, uint32_t count,
                                  platform::LCID lcid, platform::DISPID* ids) override;
  // Finds the row by DISPID, calls its method on this object and hands back the outcome. By the
  // IDispatch convention positional arguments lie in params in reverse: for SeekVideo(clip, 500)
  // entry 0 is 500 and entry 1 is the clip name. An Out parameter is not among them but comes back
  // through result, so GetVariable, id 2005, is passed three arguments and its varValue is the
  // return value a script sees. The interface id, the locale and exceptionInfo are ignored, so a
  // failure shows in the HRESULT, with argError for the argument at fault.
  platform::HRESULT Invoke(platform::DISPID id, platform::REFIID iid, platform::LCID lcid, uint16_t flags,
                           platform::DISPPARAMS* params, platform::VARIANT* result, void* exceptionInfo,
                           uint32_t* argError) override;

 protected:
  // Protected for the same reason as in the interface: this class is a base to derive from and is
  // never deleted by its own type. It holds no fields and no reference count, so the derived class
  // has to supply both AddRef and Release and the delete at zero. A derived class that is meant to
  // be final can keep its own destructor private, as EngineServerProxy does, which leaves Release
  // as the one way to end the object.
  ~JEXEngineServerDispatch() = default;
};

// What the engine program writes into the registry for its class (the server's path given).
platform::ClassRegistration EngineServerRegistration(const std::string& serverPath);
