// The installation programs' windows and the message boxes at the desktop's text sizes 100, 125 and 150 % (the
// test process sets GDK_DPI_SCALE before its desktop starts, as a desktop's "large text" does): every text whole,
// every control inside its window, the window painted to its edges, its margins alike on the left and the right (a
// box's all round), and the window at the centre of the screen, also after its texts grew while it was shown.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <sstream>

#include "platform/desktop.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/ui_thread.h"
#include "update/updater/updater_ui.h"
#include "update/updater/updater_windows.h"
// Last: Xlib's macros (None, Success) would clash with the names above.
#include "tests/platform_gtk/x_desktop.h"

namespace {

using pomly_test::WaitFor;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;

// What the window shows, as GTK laid it out: the faults found, the client area, and the margins between the
// outermost controls and the window's edges.
struct Layout {
  bool found = false;
  int width = 0, height = 0;
  int left = 0, right = 0, top = 0, bottom = 0;
  std::vector<std::string> faults;
};

bool InsideButton(GtkWidget* widget) {
  for (GtkWidget* up = gtk_widget_get_parent(widget); up != nullptr; up = gtk_widget_get_parent(up)) {
    if (GTK_IS_BUTTON(up)) return true;
  }
  return false;
}

std::string Describe(GtkWidget* widget) {
  std::string name = G_OBJECT_TYPE_NAME(widget);
  if (GTK_IS_LABEL(widget)) name += std::string(" \"") + gtk_label_get_text(GTK_LABEL(widget)) + "\"";
  if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) != nullptr) {
    name += std::string(" \"") + gtk_button_get_label(GTK_BUTTON(widget)) + "\"";
  }
  return name;
}

// A label shows its text whole when its natural size lies within what it was given (a wrapping label: the height
// its text takes at the width it was given); a single line must not end in an ellipsis.
void CheckLabel(GtkWidget* widget, int width, int height, Layout& layout) {
  GtkLabel* label = GTK_LABEL(widget);
  int minimum = 0, natural = 0;
  bool cut = false;
  if (gtk_label_get_line_wrap(label)) {
    gtk_widget_get_preferred_height_for_width(widget, width, &minimum, &natural);
    cut = natural > height;
  } else {
    gtk_widget_get_preferred_width(widget, &minimum, &natural);
    cut = natural > width;
    gtk_widget_get_preferred_height(widget, &minimum, &natural);
    cut = cut || natural > height || pango_layout_is_ellipsized(gtk_label_get_layout(label));
  }
  if (cut) layout.faults.push_back(Describe(widget) + " is cut");
}

// Walks the window's widgets on the UI thread.
Layout Examine(const std::string& title) {
  Layout layout;
  platform::gtk::RunOnUi([&] {
    GtkWidget* window = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      GtkWidget* candidate = GTK_WIDGET(item->data);
      const char* name = gtk_window_get_title(GTK_WINDOW(candidate));
      if (name != nullptr && title == name && gtk_widget_get_mapped(candidate)) window = candidate;
    }
    g_list_free(toplevels);
    if (window == nullptr) return;
    layout.found = true;
    layout.width = gtk_widget_get_allocated_width(window);
    layout.height = gtk_widget_get_allocated_height(window);
    int leftmost = layout.width, rightmost = 0, topmost = layout.height, bottommost = 0;
    std::function<void(GtkWidget*)> visit = [&](GtkWidget* widget) {
      if (!gtk_widget_get_visible(widget)) return;
      int x = 0, y = 0;
      gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y);
      const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
      if (x < 0 || y < 0 || x + width > layout.width || y + height > layout.height) {
        std::ostringstream where;
        where << Describe(widget) << " at " << x << "," << y << " " << width << "x" << height << " is outside";
        layout.faults.push_back(where.str());
      }
      if (GTK_IS_LABEL(widget)) CheckLabel(widget, width, height, layout);
      const bool control = GTK_IS_BUTTON(widget) || GTK_IS_IMAGE(widget) || GTK_IS_DRAWING_AREA(widget) ||
                           (GTK_IS_LABEL(widget) && !InsideButton(widget));
      if (control) {
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x + width);
        topmost = std::min(topmost, y);
        bottommost = std::max(bottommost, y + height);
      }
      if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) { (*static_cast<decltype(visit)*>(data))(child); },
            &visit);
      }
    };
    visit(window);
    layout.left = leftmost;
    layout.right = layout.width - rightmost;
    layout.top = topmost;
    layout.bottom = layout.height - bottommost;
  });
  return layout;
}

// Whether the window is painted to its edges: every pixel row read back starts and ends in the window's own
// colour, the first and the last rows are that colour whole, that colour is not the bare black of a window nothing
// drew on, and no pixel in between is that black either (no control draws pure black).
bool PaintedToItsEdges(pomly_test::XDesktop& x, const pomly_test::WindowPlace& place, std::string* fault) {
  const std::vector<uint32_t> pixels = x.Area(place.x, place.y, place.width, place.height);
  if (pixels.size() != static_cast<size_t>(place.width) * place.height || pixels.empty()) {
    *fault = "not readable";
    return false;
  }
  const uint32_t colour = pixels.front();
  for (int row = 0; row < place.height; ++row) {
    const uint32_t* line = &pixels[static_cast<size_t>(row) * place.width];
    const bool edgeRow = row == 0 || row == place.height - 1;
    for (int column = 0; column < place.width; ++column) {
      const bool edge = edgeRow || column == 0 || column == place.width - 1;
      if ((edge && line[column] != colour) || line[column] == 0) {
        std::ostringstream where;
        where << "pixel " << column << "," << row << " is " << std::hex << line[column] << ", the window's colour "
              << colour;
        *fault = where.str();
        return false;
      }
    }
  }
  return true;
}

class TextScaleTest : public testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    std::ostringstream scale;
    scale << GetParam();
    setenv("GDK_DPI_SCALE", scale.str().c_str(), 1);
    if (!m_x.Start(kScreenWidth, kScreenHeight)) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(platform::gtk::StartDesktop());
  }
  // The desktop goes first: a box still open answers, so no waiting call outlives the test.
  void TearDown() override {
    platform::gtk::StopDesktop();
    for (auto& pending : m_pending) pending.wait();
    unsetenv("GDK_DPI_SCALE");
  }

  // Waits until the window with the title shows as GTK laid it out and is painted, then checks it; `laidOut` is
  // the width of its template at the base text size (0 for a box, which has none).
  void CheckWindow(const std::string& title, int laidOut) {
    SCOPED_TRACE(title);
    Layout layout;
    std::optional<pomly_test::WindowPlace> place;
    std::string unpainted = "never shown";
    const bool settled = WaitFor([&] {
      layout = Examine(title);
      place.reset();
      for (const pomly_test::WindowPlace& candidate : m_x.ClientWindows(title)) {
        if (candidate.mapped) place = candidate;
      }
      return layout.found && place.has_value() && place->width == layout.width &&
             place->height == layout.height && PaintedToItsEdges(m_x, *place, &unpainted) &&
             layout.faults.empty();
    });
    ASSERT_TRUE(layout.found && place.has_value()) << "shown";
    std::printf("%s at %.2f: %dx%d at %d,%d; margins %d left, %d right, %d above, %d below\n", title.c_str(),
                GetParam(), layout.width, layout.height, place->x, place->y, layout.left, layout.right, layout.top,
                layout.bottom);
    EXPECT_TRUE(settled) << "the window on the screen is " << place->width << "x" << place->height << ", laid out "
                         << layout.width << "x" << layout.height;
    EXPECT_TRUE(PaintedToItsEdges(m_x, *place, &unpainted)) << unpainted;
    for (const std::string& fault : layout.faults) ADD_FAILURE() << fault;
    EXPECT_LE(std::abs(layout.left - layout.right), 2) << layout.left << " on the left, " << layout.right
                                                       << " on the right";
    EXPECT_GT(layout.left, 0);
    // A box's margins are alike all round; a template keeps its own above and below.
    if (laidOut == 0) {
      EXPECT_LE(std::abs(layout.top - layout.bottom), 2) << layout.top << " above, " << layout.bottom << " below";
    }
    EXPECT_LE(std::abs(place->x + place->width / 2 - kScreenWidth / 2), 2) << "centred across";
    EXPECT_LE(std::abs(place->y + place->height / 2 - kScreenHeight / 2), 2) << "centred down";
    if (laidOut > 0) {
      EXPECT_GE(layout.width, laidOut * (GetParam() - 0.05)) << "laid out at the text size";
    }
  }

  void WaitGone(const std::string& title) {
    EXPECT_TRUE(WaitFor([&] {
      const auto left = m_x.ClientWindows(title);
      return std::none_of(left.begin(), left.end(), [](const pomly_test::WindowPlace& w) { return w.mapped; });
    })) << title;
  }

  pomly_test::XDesktop m_x;
  std::vector<std::shared_future<int>> m_pending;
};

TEST_P(TextScaleTest, EveryWindowShowsItsTextsWholeInsideEvenMarginsAndIsPaintedToItsEdges) {
  platform::DialogShell* shell = platform::CurrentDialogShell();
  ASSERT_NE(shell, nullptr);

  // The updater's window as it opens, then with the longest texts it shows during a run: it grows about its
  // centre.
  {
    const platform::DialogTemplate form = update::UpdaterMainWindow(true, "");
    update::UpdaterUi ui;
    ASSERT_TRUE(ui.OpenWindow(form));
    ui.ShowPicture(update::kCtlBanner, "", update::BuiltInBanner());
    CheckWindow(form.title, form.width);
    ui.SetText(update::kCtlTitle, "PomlyUpdate 1.0.9.7 (c) Ondel. All rights reserved.\n");
    ui.SetText(update::kCtlStatus, "Your PomlyUpdate is up-to-date.");
    ui.SetText(update::kCtlCounter, "15 / 15");
    ui.SetText(update::kCtlFinal, "Update was finished successfully.");
    ui.SetText(update::kCtlButton, "Cancel");
    ui.Enable(update::kCtlButton, true);
    CheckWindow(form.title, form.width);
    ui.DestroyControls();
    WaitGone(form.title);
  }
  // The reboot dialog, and the uninstaller's window shown for once (it never is in a run).
  platform::DialogTemplate hidden = update::UninstallerWindow();
  hidden.visible = true;
  for (const platform::DialogTemplate& form : {update::RebootDialog(), hidden}) {
    const platform::DialogId made = shell->CreateDialog(form, [](int) {});
    ASSERT_NE(made, 0u);
    CheckWindow(form.title, form.width);
    shell->DestroyDialog(made);
    WaitGone(form.title);
  }

  // Each kind of message box, with the longest texts the programs give it.
  const struct {
    const char* title;
    const char* text;
    platform::UINT type;
    int first;  // the first button's answer
  } boxes[] = {
      {"Error!!!", "New Pomly Version was found. Only admin user can update to new version.",
       platform::MB_OK | platform::MB_ICONERROR, platform::IDOK},
      {"PomlyUpdate", "To continue update Pomly. Please, close Microsoft Internet Explorer first.",
       platform::MB_OKCANCEL, platform::IDOK},
      {"Uninstall Pomly", "Uninstall successfully.", platform::MB_OK, platform::IDOK},
      {"CAUTION", "Change graphic mode to OpenGL?", platform::MB_YESNO, platform::IDYES},
  };
  for (const auto& box : boxes) {
    m_pending.push_back(std::async(std::launch::async, [&box] {
                          return platform::MessageBox(0, box.text, box.title, box.type);
                        }).share());
    CheckWindow(box.title, 0);
    // Answered with its first button, which has the focus.
    platform::gtk::RunOnUi([&] {
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* name = gtk_window_get_title(window);
        GtkWidget* focus = gtk_window_get_focus(window);
        if (name != nullptr && std::string(name) == box.title && focus != nullptr && GTK_IS_BUTTON(focus)) {
          gtk_button_clicked(GTK_BUTTON(focus));
          break;
        }
      }
      g_list_free(toplevels);
    });
    ASSERT_EQ(m_pending.back().wait_for(std::chrono::seconds(20)), std::future_status::ready) << box.title;
    EXPECT_EQ(m_pending.back().get(), box.first) << box.title;
    WaitGone(box.title);
  }
}

INSTANTIATE_TEST_SUITE_P(TextScales, TextScaleTest, testing::Values(1.0, 1.25, 1.5),
                         [](const testing::TestParamInfo<double>& info) {
                           return "Percent" + std::to_string(static_cast<int>(std::lround(info.param * 100)));
                         });

}  // namespace
