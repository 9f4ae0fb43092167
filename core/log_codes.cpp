// Log codes: the table of code numbers and texts, kept sorted by code for a binary search.
#include "core/log_codes.h"

#include <algorithm>
#include <iterator>

namespace {

// Maps a log code to its fixed text by binary search in a constant table. The search is right only
// while the rows ascend by code, so two compile-time checks guard the table's length and order,
// and a bad edit stops the build. LogCodeTextView does the lookup and LogCodeText copies its
// result into a string. Nothing here changes at run time, so both can be called from several
// threads without a lock.
struct LogCodeEntry {
  uint32_t code;
  const char* text;
};

// Bands: 0-1 general, 100-122 files and scene data, 200-223 network and downloads, 300-310 command server and
// session, 400-402 plug-ins and audio, 500-501 process, 600-607 rendering, 700 scripts, 800-801 control
// channels, 900 playlists. 105 has no text on purpose.
constexpr LogCodeEntry kLogCodes[] = {
    {0, "No error"},
    {1, "Misc Info"},
    {100, "File Info"},
    {101, "Importing Error"},
    {102, "Loading Error"},
    {103, "Memory Map Error"},
    {104, "CRC32 Error"},
    {106, "File is too small."},
    {107, "Cannot open file"},
    {108, "File header Error"},
    {109, "JEXFile version not compatible"},
    {110, "Scene reach maximum. Remove oldest scene"},
    {111, "Unable to find object"},
    {112, "Object mismatch"},
    {113, "Unknown token"},
    {114, "Unable to read Zip Data"},
    {115, "Invalid File size"},
    {116, "Invalid File Pointer"},
    {117, "Unable to seek file"},
    {118, "Unable to write file"},
    {119, "Unable to read file"},
    {120, "Unable to create file"},
    {121, "Unable to close file"},
    {122, "Bad file extension"},
    {200, "Network Info"},
    {201, "Invalid URL format"},
    {202, "Unable to open access to Internet"},
    {203, "Unable to connect to server"},
    {204, "Unable to write downloading data"},
    {205, "Downloading data error"},
    {206, "Download Abort"},
    {207, "Downloaded file error"},
    {208, "Fail to open request to HTTP server"},
    {209, "Fail to send request to HTTP server"},
    {210, "Fail to query info from HTTP server"},
    {211, "HTTP Error"},
    {212, "Unable to login to FTP server"},
    {213, "Unable to download file from FTP server"},
    {214, "Unable to upload file to FTP server"},
    {215, "Invalid HTTP Response"},
    {216, "HTTP Server Error"},
    {217, "HTTP Client Error"},
    {218, "HTTP Redirect"},
    {219, "HTTP Unsupported Response"},
    {220, "Network Timeout"},
    {221, "Collector Message OK"},
    {222, "Collector Message Failed"},
    {223, "Collector Register Failed"},
    {300, "Server Info"},
    {301, "Server Command"},
    {302, "Invalid station ID"},
    {303, "Unable to Register"},
    {304, "Unable to Login"},
    {305, "Unable to Connect"},
    {306, "Disconnected"},
    {307, "Server is not ready"},
    {308, "Client version is not compatible"},
    {309, "Server is busy"},
    {310, "Unknown error from server login"},
    {400, "Plugin Info"},
    {401, "OpenAL Error"},
    {402, "Unable to load plugin"},
    {500, "Process Info"},
    {501, "TakeIn failed"},
    {600, "Render Info"},
    {601, "Render engine initialize failed"},
    {602, "Error while checking multisample"},
    {603, "Render engine shutdown failed"},
    {604, "Render window initialize or activation failed"},
    {605, "Cannot load simple text texture file"},
    {606, "Out of video memory"},
    {607, "Can not create texture"},
    {700, "Script Failed"},
    {800, "Control Channel Information"},
    {801, "Control name does not exist"},
    {900, "Playlist load error"},
};

// Adding or removing a row means changing this number too, so a row lost by accident does not go
// unnoticed.
static_assert(std::size(kLogCodes) == 76, "the log-code table holds 76 codes");

constexpr bool SortedByCode() {
  for (size_t i = 1; i < std::size(kLogCodes); ++i) {
    // Equal neighbours fail as well as descending ones, so a code cannot be listed twice with two
    // texts.
    if (kLogCodes[i - 1].code >= kLogCodes[i].code) return false;
  }
  return true;
}
// Without this, a misplaced row would compile and some codes would silently come back with no
// text.
static_assert(SortedByCode(), "the lookup is a binary search over codes in ascending order");

}  // namespace

const char* LogCodeTextView(uint32_t code) {
  const auto* end = std::end(kLogCodes);
  // Finds the first row whose code is not below the wanted one, which need not be the code itself:
  // 114 lands on its own row, 105 on the row of 106, and 950 runs past the last row, 900, to end.
  const auto* it = std::lower_bound(std::begin(kLogCodes), end, code,
                                    [](const LogCodeEntry& entry, uint32_t wanted) { return entry.code < wanted; });
  // The test against end comes first because end must not be dereferenced. The comparison of codes
  // then turns the near miss of 105 into "". The pointer refers to a string literal, so it stays
  // valid for the whole run and must not be freed.
  return (it != end && it->code == code) ? it->text : "";
}

// The view is "" rather than null for an unknown code, which building a std::string from it relies
// on.
std::string LogCodeText(uint32_t code) { return LogCodeTextView(code); }
