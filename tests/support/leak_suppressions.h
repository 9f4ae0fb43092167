// What LeakSanitizer is not to report in test runs: only what the desktop's libraries keep for the life of the
// process, or leave behind when a lost display ends the UI thread inside them. Read by every test program
// (tests/support/test_main.cpp) and, through a file the entry point writes, by every program a test starts.
//
// A suppression matches any frame of an allocation's stack, and everything the UI thread runs is called from
// GLib's main loop and GTK's signals: a library that calls our code (GLib, GObject, GIO, GTK, GDK, Xlib, the
// menu exporters), or that our code calls to make something (cairo, GdkPixbuf, FreeType, Xlib), is never named
// whole, or a leak of ours made there would go unreported. Named whole are only libraries that sit below GTK and
// neither call us nor are called by us: fonts and text layout, pixel operations, the accessibility bridge and its
// D-Bus. From the others, the functions are named that make what the library keeps, none of which our code calls.
// The desktop tests run with full stacks (LSAN_OPTIONS=fast_unwind_on_malloc=0, tests/support/desktop_tests.cmake):
// the fast unwinder stops in the libraries, built without frame pointers, before the frames that tell whose
// allocation it is.
#pragma once

namespace pomly_test {

inline const char* LeakSuppressions() {
  return
      // Fonts and text layout under GTK's labels: pattern and font caches.
      "leak:libfontconfig.so\n"
      "leak:libpango-1.0.so\n"
      "leak:libpangoft2-1.0.so\n"
      "leak:libpangocairo-1.0.so\n"
      "leak:libharfbuzz.so\n"
      "leak:libpixman-1.so\n"
      // The accessibility bridge, when GTK loads it, and the D-Bus library it talks through.
      "leak:libatk-bridge-2.0.so\n"
      "leak:libatspi.so\n"
      "leak:libdbus-1.so\n"
      // What GDK was drawing, or reading from the display, when a lost display ended the UI thread.
      "leak:gdk_window_begin_draw_frame\n"
      "leak:cairo_region_copy\n"
      // The pointer's button mask XInput hands GDK, when a lost display ended a tooltip's pointer query.
      "leak:XIQueryPointer\n";
}

}  // namespace pomly_test
