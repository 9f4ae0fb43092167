// TextClock: ticking, splitting into hours to ten-thousandths, formatting, and splicing into a text.
#include "text/text_clock.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/numbers.h"
#include "text/text.h"

namespace {

// Each tick parses the format into runs of one field kind, adds the passed wall time to a running
// clock's value, splits that value into whole numbers and stores them when a shown one differs.
// ApplyTextClocks does this for a text's clocks and, on a change, weaves their strings into the
// source text. Format reads the runs and numbers the last tick left behind, so it has to follow
// Tick. The time comes from one process-wide source, and a null pointer here selects SecondsNow.
double (*g_clockSource)() = nullptr;

double Now() { return g_clockSource != nullptr ? g_clockSource() : SecondsNow(); }

// The hours must fit an int once split; beyond that the clock shows its largest value.
double ClampedValue(double v) {
  // NaN fails both comparisons below and would reach the int casts in Tick, where converting it is
  // undefined.
  if (std::isnan(v)) return 0.0;
  const double limit = static_cast<double>(std::numeric_limits<int32_t>::max()) * 3600.0;
  if (v > limit) return limit;
  if (v < -limit) return -limit;
  return v;
}

TextClock::Field KindOf(char c) {
  switch (c) {
    case 'H':
    case 'h':
      return TextClock::Field::Hours;
    case 'M':
    case 'm':
      return TextClock::Field::Minutes;
    case 'S':
    case 's':
      return TextClock::Field::Seconds;
    case 'D':
    case 'd':
      return TextClock::Field::Ticks;
    default:
      return TextClock::Field::Separator;
  }
}

}  // namespace

void SetTextClockSource(double (*source)()) { g_clockSource = source; }

// Neighbouring characters of the same kind merge into one run, whatever their case: "HH:MM"
// becomes two hours digits, one separator, two minutes digits. A character that is no field letter
// counts as a separator.
void TextClock::ParseFormat() {
  showHours = showMinutes = showSeconds = showTicks = 0;
  fields.clear();
  for (const char c : format) {
    const Field kind = KindOf(c);
    if (kind == Field::Hours) showHours = 1;
    if (kind == Field::Minutes) showMinutes = 1;
    if (kind == Field::Seconds) showSeconds = 1;
    if (kind == Field::Ticks) showTicks = 1;
    if (!fields.empty() && fields.back().kind == kind) {
      ++fields.back().digits;
    } else {
      fields.push_back({1, kind});
    }
  }
}

void TextClock::Advance(double dt) {
  value += direction == 0 ? dt : -dt;
  if (stopAtLimit == 0) return;
  // The limit has to be passed, not just met. Counting down from 0.5 to a limit of 0 with dt 0.75
  // gives -0.25, which is pulled back to 0 and stops the clock.
  if ((direction == 0 && value > limit) || (direction != 0 && value < limit)) {
    value = limit;
    running = 0;
  }
}

bool TextClock::Tick() {
  ParseFormat();
  // A stopped clock keeps its old lastWallTime, so code that sets running must refresh that too,
  // or the whole pause is added at once. Its value is still split below, so a value set from
  // outside shows.
  if (running != 0) {
    const double now = Now();
    Advance(now - lastWallTime);
    lastWallTime = now;
  }
  const double v = ClampedValue(value);
  // Each step takes the whole units and leaves the rest to the next: 3661.5 gives 1 hour, 1
  // minute, 1 second and 5000 ticks.
  int32_t h = static_cast<int32_t>(v / 3600.0);
  double r = v - h * 3600.0;
  int32_t m = static_cast<int32_t>(r / 60.0);
  r -= m * 60.0;
  int32_t s = static_cast<int32_t>(r);
  const double f = (r - s) * 10000.0;
  int32_t t = static_cast<int32_t>(f);
  // Rounding up can carry through every field: 59.99996 seconds gives 9999.6 ticks, which rounds
  // to 10000 and so becomes one minute, zero seconds.
  if (f - t > 0.5) {
    ++t;
    if (t == 10000) {
      t = 0;
      ++s;
      if (s == 60) {
        s = 0;
        ++m;
        if (m == 60) {
          m = 0;
          if (h < std::numeric_limits<int32_t>::max()) ++h;
        }
      }
    }
  }
  // Hidden fields do not count, so an "HH:MM" clock reports a change when the minute turns, not on
  // every tick.
  const bool changed = (showHours != 0 && h != hours) || (showMinutes != 0 && m != minutes) ||
                       (showSeconds != 0 && s != seconds) || (showTicks != 0 && t != ticks);
  if (changed) {
    hours = h;
    minutes = m;
    seconds = s;
    ticks = t;
  }
  return changed;
}

std::u16string TextClock::Format() const {
  std::u16string out;
  for (const FormatField& field : fields) {
    if (field.kind == Field::Separator) {
      // A run of separators gives a single colon, whatever its length or characters.
      out.push_back(u':');
    } else {
      const int32_t number = field.kind == Field::Hours     ? hours
                             : field.kind == Field::Minutes ? minutes
                             : field.kind == Field::Seconds ? seconds
                                                            : ticks;
      char digits[64];
      // The width pads with zeros but does not cut: 123 at width 2 still prints "123". Capping it
      // at 32 keeps the output well inside the buffer.
      const int width = field.digits < 32 ? field.digits : 32;
      std::snprintf(digits, sizeof digits, "%0*d", width, number);
      for (const char* p = digits; *p != '\0'; ++p) out.push_back(static_cast<char16_t>(*p));
    }
    if (out.size() >= kMaxText) break;
  }
  // The loop checks the length after a whole field, so the last one may overshoot and is trimmed
  // here.
  if (out.size() > kMaxText) out.resize(kMaxText);
  return out;
}

void ApplyTextClocks(JEX_Text& text) {
  platform::RecursiveLock lock(text.GetTextMutex());
  const auto& clocks = text.GetClocks();
  if (clocks.empty()) return;
  const std::u16string source = text.GetText();
  std::u16string built;
  size_t copied = 0;
  bool anyChanged = false;
  for (const auto& clock : clocks) {
    if (!clock || !clock->Tick()) continue;
    anyChanged = true;
    const size_t position = clock->position < 0 ? 0 : static_cast<size_t>(clock->position);
    // `copied` never exceeds the source length, which keeps append from throwing. A position equal
    // to the length still inserts, at the very end.
    if (position > source.size()) {
      built.append(source, copied, std::u16string::npos);
      copied = source.size();
      continue;
    }
    // `copied` only moves forward. For source "ab" and a clock at 1, "a" is copied here, the clock
    // text follows and "b" comes after the loop. Clocks at the same position appear in list order.
    if (position > copied) {
      built.append(source, copied, position - copied);
      copied = position;
    }
    built += clock->Format();
  }
  if (!anyChanged) return;
  if (copied < source.size()) built.append(source, copied, std::u16string::npos);
  text.SetDisplayedText(built);
  text.SetTextChanged(true);
}
