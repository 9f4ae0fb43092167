// Class registration in the registry store and ProgID lookup.
// The entries: ProgIDs, the class key with its servers, AppID, type library and interfaces.
#pragma once

#include <string>
#include <vector>

#include "platform/com/unknown.h"

namespace platform {

struct InterfaceRegistration {
  IID iid;
  std::string name;  // "IJEXEngineServer"
};

// What one server writes about one class. Empty texts and GUID_NULL leave their entries out.
struct ClassRegistration {
  CLSID clsid;
  std::string className;               // default value of the class key and of both ProgIDs
  std::string progId;                  // with version: "JEXEngineServer.JEXEngineServer.1"
  std::string versionIndependentProgId;  // "JEXEngineServer.JEXEngineServer", its CurVer naming progId
  std::string localServerPath;         // absolute path of the serving program (LocalServer32)
  std::string inprocServerPath;        // absolute path of the library (InprocServer32)
  GUID appId = GUID_NULL;
  std::string appIdName;               // default value of the AppID key
  std::string executableName;          // "JEXEngineServer.EXE": key under AppID naming the AppID
  GUID typeLib = GUID_NULL;
  std::string typeLibVersion = "1.0";
  std::string typeLibHelp;             // "JEXEngineServer 1.0 Type Library"
  std::vector<InterfaceRegistration> interfaces;
};

// Writes every entry; false when the registry cannot be written.
bool RegisterComClass(const ClassRegistration& registration);
// Removes the ProgIDs, the class key, the type library and the interfaces and the entries under AppID; the
// roots "CLSID" and "AppID" themselves stay. False when the registry cannot be written.
bool UnregisterComClass(const ClassRegistration& registration);

// The class of a ProgID ("<ProgID>\CLSID", following "CurVer" once when the ProgID has no CLSID of its own).
// CO_E_CLASSSTRING when the ProgID is unknown or names no valid CLSID; REGDB_E_READREGDB when the registry cannot
// be read.
HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* clsid);
HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid);

// The class's server paths as registered; empty when missing.
std::string RegisteredLocalServer(REFCLSID clsid);
std::string RegisteredInprocServer(REFCLSID clsid);

}  // namespace platform
