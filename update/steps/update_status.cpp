// The fixed texts of the update steps' results, indexed by code.
#include "update/steps/update_status.h"

#include <iterator>

namespace update {

namespace {

// The position is the status code, so the order must follow UpdateStatus: KeyNotMatch is 7 and
// finds "Key not match" at index 7. A new status needs its text at the same place.
constexpr const char* kStatusTexts[] = {
    "PomlyUpdate Error",
    "Found new version",
    "Version up-to-date",
    "Ok",
    "No session",
    "Unable to connect to Update Server.",
    "Can't generate key",
    "Key not match",
    "Cannot open file",
    "PomlyUpdate.exe is not found on the server",
    "Register FAILED.",
    "PomlySelfUpdate.exe is not found on the server",
    "Uninstall Pomly.exe is not found on the server",
    "Not an administrative user.",
};

}  // namespace

std::string StatusText(UpdateStatus status) {
  // As an unsigned number a negative code becomes very large and also falls back to the first
  // text.
  const size_t code = static_cast<size_t>(status);
  return code < std::size(kStatusTexts) ? kStatusTexts[code] : kStatusTexts[0];
}

}  // namespace update
