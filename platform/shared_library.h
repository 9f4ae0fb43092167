// Shared libraries (the LoadLibrary role): open by absolute path only, look up a symbol, close, error text.
#pragma once

#include <string>

namespace platform {

// One loaded shared library. Moving hands the handle on; the destructor closes it.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens the library at path, which must be absolute: a bare or relative name would let the dynamic loader
  // search its path list or the current directory, where downloaded files land. Any library held before is
  // closed first. False on failure, with the reason in Error().
  bool Open(const std::string& path);
  // Opens a system library by its soname (for example "libopenal.so.1") through the loader's own search of the
  // system folders. The name may not contain '/'; the current directory is never searched for a bare soname.
  bool OpenSystem(const std::string& soname);
  // Address of an exported symbol; null when it is missing or nothing is open (reason in Error()).
  void* Symbol(const std::string& name);
  template <typename F>
  F Function(const std::string& name) {
    return reinterpret_cast<F>(Symbol(name));
  }
  // Closes the library; does nothing when none is open.
  void Close();

  bool IsOpen() const { return m_handle != nullptr; }
  // The reason of the last failure of Open, OpenSystem or Symbol; empty after a success.
  const std::string& Error() const { return m_error; }

 private:
  bool OpenHandle(const std::string& name);

  void* m_handle = nullptr;
  std::string m_error;
};

}  // namespace platform
