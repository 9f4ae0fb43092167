// Shared libraries through the dynamic loader, opened by absolute path or by system soname only.
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace platform {

SharedLibrary::~SharedLibrary() { Close(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_error(std::move(other.m_error)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, nullptr);
    m_error = std::move(other.m_error);
  }
  return *this;
}

bool SharedLibrary::Open(const std::string& path) {
  Close();
  if (path.empty() || path.front() != '/') {
    m_error = "not an absolute path: \"" + path + "\"";
    return false;
  }
  return OpenHandle(path);
}

bool SharedLibrary::OpenSystem(const std::string& soname) {
  Close();
  // A name with a slash is a path (relative ones resolve against the current directory); an empty one would
  // answer the program itself.
  if (soname.empty() || soname.find('/') != std::string::npos) {
    m_error = "not a library name: \"" + soname + "\"";
    return false;
  }
  return OpenHandle(soname);
}

bool SharedLibrary::OpenHandle(const std::string& name) {
  if (name.find('\0') != std::string::npos) {
    m_error = "library name holds a NUL";
    return false;
  }
  dlerror();
  // RTLD_LOCAL keeps one module's symbols from resolving another's (the decoder modules export the same name).
  m_handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_handle == nullptr) {
    const char* reason = dlerror();
    m_error = reason != nullptr ? reason : "cannot open \"" + name + "\"";
    return false;
  }
  m_error.clear();
  return true;
}

void* SharedLibrary::Symbol(const std::string& name) {
  if (m_handle == nullptr) {
    m_error = "no library is open";
    return nullptr;
  }
  if (name.empty() || name.find('\0') != std::string::npos) {
    m_error = "not a symbol name";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(m_handle, name.c_str());
  if (address == nullptr) {
    const char* reason = dlerror();
    m_error = reason != nullptr ? reason : "symbol \"" + name + "\" is null";
    return nullptr;
  }
  m_error.clear();
  return address;
}

void SharedLibrary::Close() {
  if (m_handle == nullptr) return;
  dlclose(m_handle);
  m_handle = nullptr;
}

}  // namespace platform
