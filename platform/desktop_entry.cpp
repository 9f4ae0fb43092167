// Desktop-entry launchers: quoting of the Exec value and the file written through a temporary file.
#include "platform/desktop_entry.h"

#include "platform/file.h"

namespace platform {

namespace {

// Builds the text of a launcher and puts it in place of an earlier one in a single step. Inputs
// are checked first, because a line break inside a value would begin a new key in the file. The
// Exec value passes through two layers in a fixed order: ExecArgument quotes each argument, then
// StringValue doubles the backslashes of the joined line. WriteDesktopEntry renames the temporary
// file over the target only after a full write and sync.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// One argument of an Exec line, before the string-value escaping.
std::string ExecArgument(const std::string& program) {
  // Characters that make an argument need quotes in an Exec line.
  static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string argument;
  const bool quote = program.find_first_of(kReserved) != std::string::npos;
  if (quote) argument.push_back('"');
  for (char c : program) {
    // Inside quotes these four keep a special meaning. The argument a$b becomes "a\$b" here, and
    // StringValue then turns it into "a\\$b" in the file.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument.push_back('\\');
    // A single '%' would start a field code, so 100% becomes 100%%. This holds with or without
    // quotes, as '%' alone does not ask for them.
    if (c == '%') argument.push_back('%');
    argument.push_back(c);
  }
  if (quote) argument.push_back('"');
  return argument;
}

// A string value of the format: '\' escaped.
std::string StringValue(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') value.push_back('\\');
    value.push_back(c);
  }
  return value;
}

}  // namespace

std::string DesktopExecValue(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = ExecArgument(program);
  for (const std::string& argument : arguments) {
    line.push_back(' ');
    line += ExecArgument(argument);
  }
  return StringValue(line);
}

bool WriteDesktopEntry(const std::string& file, const std::string& program, const std::string& name,
                       const std::vector<std::string>& arguments, const std::string& icon) {
  if (program.empty() || program[0] != '/' || HasControlCharacter(program) || HasControlCharacter(name) ||
      HasControlCharacter(icon)) {
    return false;
  }
  for (const std::string& argument : arguments) {
    if (HasControlCharacter(argument)) return false;
  }
  const std::string text = "[Desktop Entry]\nType=Application\nName=" + StringValue(name) +
                           (icon.empty() ? "" : "\nIcon=" + StringValue(icon)) +
                           "\nExec=" + DesktopExecValue(program, arguments) + "\nTerminal=false\n";
  const std::string temporary = file + ".tmp";
  UniqueFile out(FileOpen(temporary, OpenMode::CreateWrite, 0644));
  if (!out.IsOpen()) return false;
  const bool written = FileWrite(out.Get(), text.data(), text.size()) == static_cast<int64_t>(text.size()) &&
                       FileSync(out.Get());
  out.Reset();
  // The rename is skipped after a failed write; either failure removes the temporary file.
  if (!written || !RenameFile(temporary, file)) {
    DeleteFile(temporary);
    return false;
  }
  return true;
}

}  // namespace platform
