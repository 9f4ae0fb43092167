// TextClock: a clock or timer shown inside a live text, and ApplyTextClocks, which splices the clocks in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class JEX_Text;

class TextClock {
 public:
  // The most characters a clock shows; a longer format is cut there.
  static constexpr size_t kMaxText = 14;

  enum class Field : int32_t { Separator = 1, Hours = 2, Minutes = 3, Seconds = 4, Ticks = 5 };
  struct FormatField {
    int32_t digits = 0;
    Field kind = Field::Separator;
  };

  // 0 counts up, 1 counts down.
  int32_t direction = 0;
  double value = 0.0;
  double limit = 0.0;
  double lastWallTime = 0.0;
  uint8_t stopAtLimit = 0;
  uint8_t running = 0;
  // The values last shown; ticks are ten-thousandths of a second.
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t ticks = 0;
  // The index in the source text before which the clock's text goes.
  int32_t position = 0;
  uint8_t showHours = 0;
  uint8_t showMinutes = 0;
  uint8_t showSeconds = 0;
  uint8_t showTicks = 0;
  std::string format;
  std::vector<FormatField> fields;

  // Advances a running clock by the wall time since its last tick; true when a shown field changed.
  bool Tick();
  // At most kMaxText characters.
  std::u16string Format() const;
  void ParseFormat();
  void Advance(double dt);
};

// Ticks every clock of the text and, when one's shown value changed, makes the displayed text again from the
// source text with the clock texts spliced in and marks the text changed. Holds the text's mutex.
void ApplyTextClocks(JEX_Text& text);

// The wall clock the clocks read; tests install their own (null restores the engine's).
void SetTextClockSource(double (*source)());
