// The library's exports and the instance functions the browser calls through the plug-in table.
#include <new>

#include "platform/message_queue.h"
#include "plugins/npapi/browser.h"
#include "plugins/npapi/np_types.h"
#include "plugins/npapi/plugin.h"

// Connects the browser to the plug-in: NP_Initialize keeps the browser's functions and fills the
// plug-in table, and the browser then calls the instance functions through that table. Each
// instance's CPlugin hangs on instance->pdata, set by New and cleared by Destroy or by a SetWindow
// whose Init fails. Stream, print and event calls are answered but their data is not used. The
// exports need C names and default visibility so that the browser can look them up by name.
#define NP_EXPORT extern "C" __attribute__((visibility("default")))

namespace npapi {

namespace {

// The form browsers parse: MIME type, file extensions and description, separated by colons.
constexpr const char kMimeDescription[] = "application/Pomly:jex:Pomly JEX File (*.jex)";
// The product name and file description of the library's version block.
constexpr const char kProductName[] = "npPomly Plugin";
// What NPP_GetValue answers for the plug-in's name and description.
constexpr const char kInstanceName[] = "NPRuntimeTest";
constexpr const char kInstanceDescription[] = "NPRuntime scriptability API test plugin";

// The instance must not be null. The result is null once Destroy or a failed Init has given the
// plug-in up, so callers test it.
CPlugin* PluginOf(NPP instance) { return static_cast<CPlugin*>(instance->pdata); }

NPError New(NPMIMEType, NPP instance, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  const EmbedParameters parameters = ReadEmbedParameters(argc, argn, argv);
  // With nothrow a failed allocation comes back as null and can be answered with an error code.
  auto* plugin = new (std::nothrow) CPlugin(instance, parameters, plugins::DefaultEngineBinding());
  if (plugin == nullptr) return NPERR_OUT_OF_MEMORY_ERROR;
  instance->pdata = plugin;
  return NPERR_NO_ERROR;
}

NPError Destroy(NPP instance, NPSavedData**) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  CPlugin* plugin = PluginOf(instance);
  // A SetWindow that failed has already given the plug-in up, so there is nothing left to end and
  // this counts as success.
  if (plugin == nullptr) return NPERR_NO_ERROR;
  // Cleared before Shutdown, so a browser call for this instance that comes in meanwhile finds no
  // plug-in instead of one being taken down.
  instance->pdata = nullptr;
  plugin->Shutdown();
  // The object now sees to its own deletion; the pointer must not be used after this call.
  plugin->DeleteWhenIdle();
  return NPERR_NO_ERROR;
}

NPError SetWindow(NPP instance, NPWindow* window) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  CPlugin* plugin = PluginOf(instance);
  if (window == nullptr || plugin == nullptr) return NPERR_GENERIC_ERROR;
  // Browsers call this again whenever the window moves or changes size; only the first call with a
  // real window runs Init. A call without a window handle succeeds and leaves Init to a later one.
  if (plugin->Initialised() || window->window == nullptr) return NPERR_NO_ERROR;
  if (!plugin->Init(window)) {
    // The browser still holds the instance, so it must not keep a pointer to the plug-in. Later
    // SetWindow and GetValue calls then answer with a generic error.
    instance->pdata = nullptr;
    plugin->DeleteWhenIdle();
    return NPERR_MODULE_LOAD_FAILED_ERROR;
  }
  return NPERR_NO_ERROR;
}

NPError GetValue(NPP instance, NPPVariable variable, void* value) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  CPlugin* plugin = PluginOf(instance);
  if (plugin == nullptr || value == nullptr) return NPERR_GENERIC_ERROR;
  switch (variable) {
    case NPPVpluginNameString: *static_cast<const char**>(value) = kInstanceName; return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString: *static_cast<const char**>(value) = kInstanceDescription; return NPERR_NO_ERROR;
    case NPPVpluginScriptableNPObject: {
      NPObject* object = plugin->ScriptableObject();
      if (object == nullptr) return NPERR_OUT_OF_MEMORY_ERROR;
      // The browser releases the object when it is done with it; without this extra reference that
      // release would take away one the plug-in still counts on.
      Browser().retainobject(object);  // the browser's reference
      *static_cast<NPObject**>(value) = object;
      // Posted, not sent, so the browser gets its answer before the window handles the message.
      // This happens on each query for the object, not just the first, and not at all while there
      // is no window.
      if (plugin->Window() != 0) platform::PostMessage(plugin->Window(), WM_PLUGIN_CREATE, 0, 0);
      return NPERR_NO_ERROR;
    }
  }
  return NPERR_GENERIC_ERROR;
}

NPError SetValue(NPP instance, NPNVariable, void*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

NPError NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t* streamType) {
  if (instance == nullptr) return NPERR_INVALID_INSTANCE_ERROR;
  // Asks the browser to deliver the stream as a finished file through StreamAsFile, which ignores
  // it.
  if (streamType != nullptr) *streamType = NP_ASFILEONLY;
  return NPERR_NO_ERROR;
}

// A large constant, 268435455 bytes, so the browser need not hold data back.
int32_t WriteReady(NPP instance, NPStream*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : 0x0FFFFFFF;
}

// Reporting the full length as taken lets the browser go on with the stream; the bytes themselves
// are dropped.
int32_t Write(NPP instance, NPStream*, int32_t, int32_t length, void*) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : length;
}

NPError DestroyStream(NPP instance, NPStream*, NPReason) {
  return instance == nullptr ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
}

void StreamAsFile(NPP, NPStream*, const char*) {}
void Print(NPP, NPPrint*) {}
void UrlNotify(NPP, const char*, NPReason, void*) {}
// 0 tells the browser that the event was not handled.
int16_t HandleEvent(NPP, void*) { return 0; }

// Writes a function slot only when the table the browser gave is large enough to hold it.
template <typename T>
void Put(NPPluginFuncs* table, T NPPluginFuncs::*slot, T value) {
  // The offset just past the slot, counted from the start of the table. A slot at offset 16 with 8
  // bytes ends at 24, so a table of size 20 does not get it. The browser must have set size
  // beforehand.
  const size_t end = reinterpret_cast<const char*>(&(table->*slot)) - reinterpret_cast<const char*>(table) + sizeof(T);
  if (end <= table->size) table->*slot = value;
}

NPError FillPluginTable(NPPluginFuncs* table) {
  if (table == nullptr) return NPERR_INVALID_FUNCTABLE_ERROR;
  // The major version goes in the high byte and the minor in the low one, the form NP_Initialize
  // takes apart for the browser's version.
  Put(table, &NPPluginFuncs::version, static_cast<uint16_t>((NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR));
  Put<NPP_NewProcPtr>(table, &NPPluginFuncs::newp, &New);
  Put<NPP_DestroyProcPtr>(table, &NPPluginFuncs::destroy, &Destroy);
  Put<NPP_SetWindowProcPtr>(table, &NPPluginFuncs::setwindow, &SetWindow);
  Put<NPP_NewStreamProcPtr>(table, &NPPluginFuncs::newstream, &NewStream);
  Put<NPP_DestroyStreamProcPtr>(table, &NPPluginFuncs::destroystream, &DestroyStream);
  Put<NPP_StreamAsFileProcPtr>(table, &NPPluginFuncs::asfile, &StreamAsFile);
  Put<NPP_WriteReadyProcPtr>(table, &NPPluginFuncs::writeready, &WriteReady);
  Put<NPP_WriteProcPtr>(table, &NPPluginFuncs::write, &Write);
  Put<NPP_PrintProcPtr>(table, &NPPluginFuncs::print, &Print);
  Put<NPP_HandleEventProcPtr>(table, &NPPluginFuncs::event, &HandleEvent);
  Put<NPP_URLNotifyProcPtr>(table, &NPPluginFuncs::urlnotify, &UrlNotify);
  Put<NPP_GetValueProcPtr>(table, &NPPluginFuncs::getvalue, &GetValue);
  Put<NPP_SetValueProcPtr>(table, &NPPluginFuncs::setvalue, &SetValue);
  return NPERR_NO_ERROR;
}

}  // namespace

}  // namespace npapi

// Needs nothing from NP_Initialize, so the two may be called in either order; filling the table
// twice writes the same values.
NP_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* table) { return npapi::FillPluginTable(table); }

NP_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* table) {
  if (browser == nullptr) return NPERR_INVALID_FUNCTABLE_ERROR;
  // Only the major version in the high byte counts; a browser with a newer minor version is
  // accepted.
  if ((browser->version >> 8) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  // Done before the table is filled, so no instance function is handed out unless the browser
  // functions it relies on are kept.
  if (!npapi::KeepBrowserFunctions(*browser)) return NPERR_INVALID_FUNCTABLE_ERROR;
  // On this platform the browser hands over its table for the plug-in's functions here.
  if (table != nullptr) return npapi::FillPluginTable(table);
  return NPERR_NO_ERROR;
}

NP_EXPORT NPError NP_Shutdown() { return NPERR_NO_ERROR; }

// The text is static and belongs to the library; the browser must not free it.
NP_EXPORT const char* NP_GetMIMEDescription() { return npapi::kMimeDescription; }

// Asked of the library before any instance exists, so it gives the product name for both
// variables, while GetValue above answers for an instance with its own texts.
NP_EXPORT NPError NP_GetValue(void*, NPPVariable variable, void* value) {
  if (value == nullptr) return NPERR_GENERIC_ERROR;
  switch (variable) {
    case NPPVpluginNameString:
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(value) = npapi::kProductName;
      return NPERR_NO_ERROR;
    default: return NPERR_GENERIC_ERROR;
  }
}
