// The scriptable object's operations: every name counts as a method, Invoke converts the arguments to the page
// method's declared types, calls it through the engine client and hands the result back as a script value.
#include "plugins/npapi/scriptable_object.h"

#include <cstdio>
#include <new>
#include <vector>

#include "core/text_convert.h"
#include "plugins/common/page_methods.h"
#include "plugins/npapi/arguments.h"
#include "plugins/npapi/browser.h"
#include "plugins/npapi/plugin.h"

namespace npapi {

namespace {

// The object knows its instance only; the plug-in behind it may be gone while the browser still holds it.
struct ScriptablePluginObject : NPObject {
  NPP instance = nullptr;
};

constexpr const char kDefaultResult[] = "default method return val";

NPObject* Allocate(NPP instance, NPClass*) {
  auto* object = new (std::nothrow) ScriptablePluginObject();
  if (object != nullptr) object->instance = instance;
  return object;
}

void Deallocate(NPObject* object) { delete static_cast<ScriptablePluginObject*>(object); }

void Invalidate(NPObject*) {}

bool HasMethod(NPObject*, NPIdentifier) { return true; }

bool Invoke(NPObject* object, NPIdentifier identifier, const NPVariant* args, uint32_t argCount, NPVariant* result) {
  if (result == nullptr) return false;
  result->type = NPVariantType_Void;
  result->value.objectValue = nullptr;
  // A number identifier names no method.
  std::string name = IdentifierName(identifier);
  if (name.empty()) return false;
  ToLowerInPlace(name);
  const plugins::PageMethod* method = plugins::FindPageMethod(name);
  if (method == nullptr || method->controlOnly) return false;
  if (argCount != method->paramCount || (argCount > 0 && args == nullptr)) return false;

  NPP instance = static_cast<ScriptablePluginObject*>(object)->instance;
  auto* plugin = instance != nullptr ? static_cast<CPlugin*>(instance->pdata) : nullptr;
  if (plugin == nullptr) return false;

  // The converted arguments are this call's own: a page handler that calls back in while this call runs
  // cannot overwrite them.
  std::vector<plugins::PageValue> values(argCount);
  bool noText = false;
  for (uint32_t i = 0; i < argCount; ++i) {
    bool missing = false;
    values[i] = ConvertArgument(args[i], method->params[i], &missing);
    noText = noText || missing;
  }
  plugin->Enter();
  if (noText) {
    char line[128];
    std::snprintf(line, sizeof line, "%s() param numerical detect, expect string", name.c_str());
    plugin->Client().Log(Utf8ToWide(line));
  }
  plugins::PageValue answer;
  method->call(plugin->Client(), values.data(), &answer);
  plugin->Leave();

  switch (answer.type) {
    case plugins::PageType::Void: return true;
    case plugins::PageType::Text: return MakeStringResult(WideToUtf8(answer.text), result);
    default:
      result->type = NPVariantType_Double;
      result->value.doubleValue = ResultNumber(answer);
      return true;
  }
}

bool InvokeDefault(NPObject*, const NPVariant*, uint32_t, NPVariant* result) {
  if (result == nullptr) return false;
  return MakeStringResult(kDefaultResult, result);
}

bool HasProperty(NPObject*, NPIdentifier) { return false; }

bool GetProperty(NPObject*, NPIdentifier, NPVariant* result) {
  if (result != nullptr) {
    result->type = NPVariantType_Void;
    result->value.objectValue = nullptr;
  }
  return false;
}

bool SetProperty(NPObject*, NPIdentifier, const NPVariant*) { return false; }

bool RemoveProperty(NPObject*, NPIdentifier) { return false; }

NPClass g_class{NP_CLASS_STRUCT_VERSION, &Allocate, &Deallocate, &Invalidate, &HasMethod, &Invoke, &InvokeDefault,
                &HasProperty, &GetProperty, &SetProperty, &RemoveProperty};

}  // namespace

NPClass* ScriptableClass() { return &g_class; }

}  // namespace npapi
