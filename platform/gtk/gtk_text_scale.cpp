// The text scale from the font's metrics, as a dialog's units follow the dialog's font.
#include "platform/gtk/gtk_text_scale.h"

#include <cmath>

namespace platform::gtk {

namespace {

constexpr double kBaseDpi = 96.0;

struct FontSize {
  int width = 0, height = 0;  // Pango units
};

FontSize Measure(PangoContext* context, const PangoFontDescription* font) {
  PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
  if (metrics == nullptr) return {};
  const FontSize size{pango_font_metrics_get_approximate_char_width(metrics),
                      pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)};
  pango_font_metrics_unref(metrics);
  return size;
}

double Ratio(int now, int base) { return now > 0 && base > 0 ? static_cast<double>(now) / base : 1.0; }

}  // namespace

TextScale CurrentTextScale(GtkWidget* widget) {
  // The widget's own context carries its font and the screen's resolution; a copy of it at the base resolution
  // keeps every other font option, so that the two differ by the size alone.
  PangoContext* now = gtk_widget_get_pango_context(widget);
  const PangoFontDescription* font = pango_context_get_font_description(now);
  PangoContext* base = gtk_widget_create_pango_context(widget);
  pango_cairo_context_set_resolution(base, kBaseDpi);
  const FontSize current = Measure(now, font);
  const FontSize original = Measure(base, font);
  g_object_unref(base);
  return TextScale{Ratio(current.width, original.width), Ratio(current.height, original.height)};
}

int ScaledLength(int length, double scale) { return static_cast<int>(std::lround(length * scale)); }

}  // namespace platform::gtk
