// The browser plug-in interface as this plug-in speaks it: instance and window records, script values and
// objects, the browser's and the plug-in's function tables, error codes and value numbers.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using NPError = int16_t;
using NPBool = uint8_t;
using NPReason = int16_t;
using NPMIMEType = char*;

constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
// The numbers are part of the contract with the browser, so the gap before 8 stays: renumbering
// these codes in sequence would change what the browser reads.
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;

// The interface version this plug-in is written for (minor number; the major number is 0).
constexpr uint16_t NP_VERSION_MINOR = 16;
constexpr uint16_t NP_VERSION_MAJOR = 0;

// A plug-in writes this through the stype argument of its newstream function to have the finished
// file's path delivered to asfile, with no data passed through write.
constexpr uint16_t NP_ASFILEONLY = 4;

// One embed: the plug-in's data and the browser's.
struct NPP_t {
  // pdata belongs to the plug-in and ndata to the browser; neither side touches the other's
  // pointer.
  void* pdata;
  void* ndata;
};
using NPP = NPP_t*;

// Edges, not a size, and top comes before left: {0, 0, 100, 200} is an area 200 wide and 100 high.
struct NPRect {
  uint16_t top;
  uint16_t left;
  uint16_t bottom;
  uint16_t right;
};

enum NPWindowType { NPWindowTypeWindow = 1, NPWindowTypeDrawable = 2 };

// What a browser on X11 puts behind NPWindow::ws_info.
struct NPSetWindowCallbackStruct {
  int32_t type;
  // Behind these two are an X11 Display* and Visual*, held untyped so that this header needs no
  // X11 header; a user of them has to cast.
  void* display;
  void* visual;
  unsigned long colormap;
  unsigned int depth;
};

// The window given to a windowed plug-in: on X11 an X window id with ws_info describing the display; a host
// without a display gives a window handle of the platform layer and no ws_info.
struct NPWindow {
  // The pointer's value is itself the window id or handle, not the address of one, so it is cast
  // to an integer and not dereferenced.
  void* window;
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
  NPRect clipRect;
  // CPlugin::Init chooses by this field: set, it makes a window of its own and binds it to the X
  // window; null, it uses the given window directly.
  void* ws_info;
  NPWindowType type;
};

// Carries state from one instance to the next: the plug-in hands it out through the save argument
// of destroy, and the browser passes it to a later newp. The browser frees buf, so it has to come
// from memalloc.
struct NPSavedData {
  int32_t len;
  void* buf;
};

struct NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  // Length of the stream in bytes, or 0 when the browser does not know it, so 0 does not prove an
  // empty stream.
  uint32_t end;
  uint32_t lastmodified;
  // The value the plug-in gave to geturlnotify or posturlnotify, returned unchanged so that the
  // stream can be matched with its request.
  void* notifyData;
  const char* headers;
};

// Only pointers to these two types are passed, so a declaration is enough.
struct NPPrint;
struct NPByteRange;

// ---- Script values and objects ----

using NPIdentifier = void*;

// UTF8Length counts bytes without a terminator, and text from the browser need not end in a zero
// byte: read exactly that many bytes, not up to a null.
struct NPString {
  const char* UTF8Characters;
  uint32_t UTF8Length;
};

enum NPVariantType {
  NPVariantType_Void = 0,
  NPVariantType_Null = 1,
  NPVariantType_Bool = 2,
  NPVariantType_Int32 = 3,
  NPVariantType_Double = 4,
  NPVariantType_String = 5,
  NPVariantType_Object = 6,
};

struct NPObject;

// type says which union member is valid, and reading another is an error. Void and Null use none
// of them. A string or object received from the browser holds a resource until it is given to
// releasevariantvalue.
struct NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject* objectValue;
  } value;
};

using NPAllocateFunctionPtr = NPObject* (*)(NPP npp, struct NPClass* aClass);
using NPDeallocateFunctionPtr = void (*)(NPObject* npobj);
using NPInvalidateFunctionPtr = void (*)(NPObject* npobj);
using NPHasMethodFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPInvokeFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                     NPVariant* result);
using NPInvokeDefaultFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                            NPVariant* result);
using NPHasPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPGetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, NPVariant* result);
using NPSetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* value);
using NPRemovePropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);

constexpr uint32_t NP_CLASS_STRUCT_VERSION = 1;

// Objects keep only a pointer to their class table, so the table must outlive the last of them.
// allocate and deallocate form a pair: memory has to be freed in the way it was obtained.
struct NPClass {
  uint32_t structVersion;
  NPAllocateFunctionPtr allocate;
  NPDeallocateFunctionPtr deallocate;
  NPInvalidateFunctionPtr invalidate;
  NPHasMethodFunctionPtr hasMethod;
  NPInvokeFunctionPtr invoke;
  NPInvokeDefaultFunctionPtr invokeDefault;
  NPHasPropertyFunctionPtr hasProperty;
  NPGetPropertyFunctionPtr getProperty;
  NPSetPropertyFunctionPtr setProperty;
  NPRemovePropertyFunctionPtr removeProperty;
};

// The common head of every scriptable object. A larger object must begin with it, because the
// browser handles the object through this pointer. The count is changed through retainobject and
// releaseobject, not by hand.
struct NPObject {
  NPClass* _class;
  uint32_t referenceCount;
};

// ---- Values asked of the plug-in and of the browser ----

enum NPPVariable {
  NPPVpluginNameString = 1,
  NPPVpluginDescriptionString = 2,
  // Equal in number to NPNVWindowNPObject but asked in the other direction: this one is put to the
  // plug-in's getvalue, that one to the browser's. For both, value points to an NPObject* that
  // receives the answer.
  NPPVpluginScriptableNPObject = 15,
};

enum NPNVariable {
  NPNVWindowNPObject = 15,
};

// ---- The browser's functions, in the order of its table ----

struct NPNetscapeFuncs {
  // Size in bytes of the table as the browser built it; an older browser's may end early, so it is
  // compared with kBrowserTableMinimumSize before later entries are relied on.
  uint16_t size;
  uint16_t version;
  NPError (*geturl)(NPP instance, const char* url, const char* window);
  NPError (*posturl)(NPP instance, const char* url, const char* window, uint32_t len, const char* buf, NPBool file);
  NPError (*requestread)(NPStream* stream, NPByteRange* rangeList);
  NPError (*newstream)(NPP instance, NPMIMEType type, const char* window, NPStream** stream);
  int32_t (*write)(NPP instance, NPStream* stream, int32_t len, void* buffer);
  NPError (*destroystream)(NPP instance, NPStream* stream, NPReason reason);
  void (*status)(NPP instance, const char* message);
  const char* (*uagent)(NPP instance);
  // Memory that changes owner between browser and plug-in comes from memalloc and goes back
  // through memfree; the C++ heap must not be mixed in.
  void* (*memalloc)(uint32_t size);
  void (*memfree)(void* ptr);
  uint32_t (*memflush)(uint32_t size);
  void (*reloadplugins)(NPBool reloadPages);
  void* (*getJavaEnv)();
  void* (*getJavaPeer)(NPP instance);
  NPError (*geturlnotify)(NPP instance, const char* url, const char* target, void* notifyData);
  NPError (*posturlnotify)(NPP instance, const char* url, const char* target, uint32_t len, const char* buf,
                           NPBool file, void* notifyData);
  // An object obtained here arrives with a reference that the caller owns; CPlugin gives its
  // window object back in ReleaseBrowserObjects.
  NPError (*getvalue)(NPP instance, NPNVariable variable, void* value);
  NPError (*setvalue)(NPP instance, NPPVariable variable, void* value);
  void (*invalidaterect)(NPP instance, NPRect* rect);
  void (*invalidateregion)(NPP instance, void* region);
  void (*forceredraw)(NPP instance);
  NPIdentifier (*getstringidentifier)(const char* name);
  void (*getstringidentifiers)(const char** names, int32_t nameCount, NPIdentifier* identifiers);
  NPIdentifier (*getintidentifier)(int32_t intid);
  bool (*identifierisstring)(NPIdentifier identifier);
  // The returned text belongs to the caller, who frees it with memfree.
  char* (*utf8fromidentifier)(NPIdentifier identifier);
  int32_t (*intfromidentifier)(NPIdentifier identifier);
  NPObject* (*createobject)(NPP npp, NPClass* aClass);
  NPObject* (*retainobject)(NPObject* obj);
  void (*releaseobject)(NPObject* obj);
  bool (*invoke)(NPP npp, NPObject* obj, NPIdentifier methodName, const NPVariant* args, uint32_t argCount,
                 NPVariant* result);
  // Calls the object itself as a function, where invoke calls a named method of it.
  // CPlugin::RaiseEvent uses this form because it already holds the page's function object.
  bool (*invokeDefault)(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount, NPVariant* result);
  bool (*evaluate)(NPP npp, NPObject* obj, NPString* script, NPVariant* result);
  bool (*getproperty)(NPP npp, NPObject* obj, NPIdentifier propertyName, NPVariant* result);
  bool (*setproperty)(NPP npp, NPObject* obj, NPIdentifier propertyName, const NPVariant* value);
  bool (*removeproperty)(NPP npp, NPObject* obj, NPIdentifier propertyName);
  bool (*hasproperty)(NPP npp, NPObject* obj, NPIdentifier propertyName);
  bool (*hasmethod)(NPP npp, NPObject* obj, NPIdentifier propertyName);
  void (*releasevariantvalue)(NPVariant* variant);
  // Lies beyond kBrowserTableMinimumSize. With 8-byte pointers the minimum is 320 bytes and this
  // entry starts at offset 320, so a table of just the minimum size does not contain it: check
  // size before using it.
  void (*setexception)(NPObject* obj, const char* message);
};

// The table must reach the last browser function this plug-in calls.
constexpr size_t kBrowserTableMinimumSize = offsetof(NPNetscapeFuncs, releasevariantvalue) + sizeof(void*);

// ---- The plug-in's functions, in the order of its table ----

using NPP_NewProcPtr = NPError (*)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                                   char* argv[], NPSavedData* saved);
using NPP_DestroyProcPtr = NPError (*)(NPP instance, NPSavedData** save);
using NPP_SetWindowProcPtr = NPError (*)(NPP instance, NPWindow* window);
using NPP_NewStreamProcPtr = NPError (*)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                                         uint16_t* stype);
using NPP_DestroyStreamProcPtr = NPError (*)(NPP instance, NPStream* stream, NPReason reason);
using NPP_StreamAsFileProcPtr = void (*)(NPP instance, NPStream* stream, const char* fname);
using NPP_WriteReadyProcPtr = int32_t (*)(NPP instance, NPStream* stream);
using NPP_WriteProcPtr = int32_t (*)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
using NPP_PrintProcPtr = void (*)(NPP instance, NPPrint* platformPrint);
using NPP_HandleEventProcPtr = int16_t (*)(NPP instance, void* event);
using NPP_URLNotifyProcPtr = void (*)(NPP instance, const char* url, NPReason reason, void* notifyData);
using NPP_GetValueProcPtr = NPError (*)(NPP instance, NPPVariable variable, void* value);
using NPP_SetValueProcPtr = NPError (*)(NPP instance, NPNVariable variable, void* value);

// The browser finds each entry by its offset, so the order and types are fixed, and an unsupported
// function is left null instead of being taken out.
struct NPPluginFuncs {
  uint16_t size;
  uint16_t version;
  NPP_NewProcPtr newp;
  NPP_DestroyProcPtr destroy;
  NPP_SetWindowProcPtr setwindow;
  NPP_NewStreamProcPtr newstream;
  NPP_DestroyStreamProcPtr destroystream;
  NPP_StreamAsFileProcPtr asfile;
  NPP_WriteReadyProcPtr writeready;
  NPP_WriteProcPtr write;
  NPP_PrintProcPtr print;
  NPP_HandleEventProcPtr event;
  NPP_URLNotifyProcPtr urlnotify;
  // Holds a place in the layout even when null. With 8-byte pointers getvalue sits at offset 104;
  // without this slot it would move to 96 and the browser would call the wrong entry.
  void* javaClass;
  NPP_GetValueProcPtr getvalue;
  NPP_SetValueProcPtr setvalue;
};

}  // extern "C"
