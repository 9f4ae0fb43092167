// Message boxes and popup menus drawn with GTK.
#include "platform/gtk/gtk_boxes.h"

#include <algorithm>
#include <utility>

#include "platform/gtk/gtk_text_scale.h"
#include "platform/platform_log.h"

namespace platform::gtk {

namespace {

struct ButtonSpec {
  const char* label;
  int id;
};

// closeAnswer: what closing the box (Escape, the title bar) answers; 0 when it cannot be closed that way.
struct BoxKind {
  UINT type;
  std::vector<ButtonSpec> buttons;
  int closeAnswer;
};

const std::vector<BoxKind>& BoxKinds() {
  static const std::vector<BoxKind> kinds = {
      {MB_OK, {{"OK", IDOK}}, IDOK},
      {MB_OKCANCEL, {{"OK", IDOK}, {"Cancel", IDCANCEL}}, IDCANCEL},
      {MB_YESNO, {{"Yes", IDYES}, {"No", IDNO}}, 0},
  };
  return kinds;
}

struct IconKind {
  UINT type;
  const char* iconName;
};
constexpr IconKind kIcons[] = {
    {MB_ICONERROR, "dialog-error"},
    {MB_ICONQUESTION, "dialog-question"},
    {MB_ICONWARNING, "dialog-warning"},
    {MB_ICONINFORMATION, "dialog-information"},
};

// Holds the answer while the window lives; gives it once.
struct BoxState {
  std::shared_ptr<UiAnswer> answer;
  int closeAnswer;
};

// The text as the box shows it: at most kBoxTextLimit bytes, cut at a character's start with an ellipsis; the whole
// text then goes to the log, where it can be read.
std::string ShownBoxText(const std::string& text, const std::string& caption) {
  if (text.size() <= kBoxTextLimit) return text;
  size_t cut = kBoxTextLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  PlatformLog("desktop: the box \"" + caption + "\" shows its text cut; the whole text: " + text);
  return text.substr(0, cut) + "\xE2\x80\xA6";
}

void GiveAndClose(GtkWidget* window, int value) {
  auto* state = static_cast<BoxState*>(g_object_get_data(G_OBJECT(window), "pomly-box"));
  if (state != nullptr) state->answer->Give(value);
  gtk_widget_destroy(window);
}

}  // namespace

GdkRectangle ScreenWorkArea(GtkWindow* near) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (near != nullptr && gtk_widget_get_window(GTK_WIDGET(near)) != nullptr) {
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(near)));
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 640, 480};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void OpenMessageBox(GtkWindow* parent, const std::string& text, const std::string& caption, UINT type,
                    std::shared_ptr<UiAnswer> answer) {
  const BoxKind* kind = &BoxKinds().front();
  for (const BoxKind& candidate : BoxKinds()) {
    if (candidate.type == (type & 0xF)) kind = &candidate;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), caption.c_str());
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), (type & MB_TOPMOST) != 0);
  if (parent != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  auto* state = new BoxState{std::move(answer), kind->closeAnswer};
  g_object_set_data_full(G_OBJECT(window), "pomly-box", state,
                         [](gpointer data) { delete static_cast<BoxState*>(data); });
  gtk_window_set_deletable(GTK_WINDOW(window), kind->closeAnswer != 0);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer) -> gboolean {
                     auto* held = static_cast<BoxState*>(g_object_get_data(G_OBJECT(self), "pomly-box"));
                     if (held->closeAnswer != 0) GiveAndClose(self, held->closeAnswer);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* self, GdkEventKey* key, gpointer) -> gboolean {
                     auto* held = static_cast<BoxState*>(g_object_get_data(G_OBJECT(self), "pomly-box"));
                     if (key->keyval != GDK_KEY_Escape) return FALSE;
                     if (held->closeAnswer != 0) GiveAndClose(self, held->closeAnswer);
                     return TRUE;
                   }),
                   nullptr);

  // The box's measures grow with the desktop's text; its margins are alike on every side.
  const TextScale scale = CurrentTextScale(window);
  const int marginX = ScaledLength(kBoxMargin, scale.x), marginY = ScaledLength(kBoxMargin, scale.y);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, marginY);
  gtk_container_set_border_width(GTK_CONTAINER(column), 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, marginX);
  gtk_widget_set_margin_start(row, marginX);
  gtk_widget_set_margin_end(row, marginX);
  gtk_widget_set_margin_top(row, marginY);
  for (const IconKind& icon : kIcons) {
    if ((type & 0xF0) == icon.type) {
      gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name(icon.iconName, GTK_ICON_SIZE_DIALOG), FALSE,
                         FALSE, 0);
    }
  }
  GtkWidget* label = gtk_label_new(ShownBoxText(text, caption).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // A run without blanks (a path, a damaged line) breaks between characters rather than widening the box.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0F);
  // The text scrolls when the box would not fit the work area otherwise; it takes its natural size up to that.
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_container_add(GTK_CONTAINER(scroller), label);
  gtk_box_pack_start(GTK_BOX(row), scroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(column), row, TRUE, TRUE, 0);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, ScaledLength(kBoxButtonSpacing, scale.x));
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_margin_end(buttons, marginX);
  gtk_widget_set_margin_bottom(buttons, marginY);
  gtk_widget_set_margin_start(buttons, marginX);
  GtkWidget* first = nullptr;
  for (const ButtonSpec& spec : kind->buttons) {
    GtkWidget* button = gtk_button_new_with_label(spec.label);
    gtk_widget_set_size_request(button, ScaledLength(kBoxButtonWidth, scale.x), -1);
    g_object_set_data(G_OBJECT(button), "pomly-id", GINT_TO_POINTER(spec.id));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* self, gpointer) {
                       const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self), "pomly-id"));
                       GiveAndClose(gtk_widget_get_toplevel(GTK_WIDGET(self)), id);
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(buttons), button, FALSE, FALSE, 0);
    if (first == nullptr) first = button;
  }
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
  gtk_widget_set_size_request(window, ScaledLength(kBoxMinimumWidth, scale.x), -1);
  // The text gets what the work area leaves beside the icon and above the buttons, less the window manager's frame.
  const GdkRectangle area = ScreenWorkArea(parent);
  int iconWidth = 0, buttonsHeight = 0;
  gtk_widget_get_preferred_height(buttons, nullptr, &buttonsHeight);
  GList* children = gtk_container_get_children(GTK_CONTAINER(row));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (child->data == scroller) continue;
    int width = 0;
    gtk_widget_get_preferred_width(GTK_WIDGET(child->data), nullptr, &width);
    iconWidth += width + marginX;
  }
  g_list_free(children);
  const int textWidth = area.width - kBoxFrameAllowance - 2 * marginX - iconWidth;
  const int textHeight = area.height - kBoxFrameAllowance - 3 * marginY - buttonsHeight;
  gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(scroller), std::max(textWidth, 1));
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), std::max(textHeight, 1));
  // The first button is the default one: it has the focus when the box shows, so that Return presses it.
  if (first != nullptr) {
    gtk_widget_set_can_default(first, TRUE);
    gtk_window_set_default(GTK_WINDOW(window), first);
    gtk_widget_grab_focus(first);
  }
  gtk_widget_show_all(window);
}

GtkWidget* BuildMenu(const std::vector<MenuEntry>& entries, const std::function<void(UINT)>& chosen) {
  GtkWidget* menu = gtk_menu_new();
  for (const MenuEntry& entry : entries) {
    GtkWidget* item = nullptr;
    if ((entry.flags & MF_SEPARATOR) != 0) {
      item = gtk_separator_menu_item_new();
    } else if ((entry.flags & MF_POPUP) != 0) {
      item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), BuildMenu(entry.items, chosen));
    } else {
      if (entry.checkable) {
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), (entry.flags & MF_CHECKED) != 0);
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), FALSE);
      } else {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
      }
      auto* handler = new std::function<void(UINT)>(chosen);
      g_object_set_data(G_OBJECT(item), "pomly-id", GUINT_TO_POINTER(entry.id));
      g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                              const UINT id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(self), "pomly-id"));
                              (*static_cast<std::function<void(UINT)>*>(data))(id);
                            }),
                            handler, [](gpointer data, GClosure*) { delete static_cast<std::function<void(UINT)>*>(data); },
                            GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

namespace {

struct ClosingMenu {
  std::shared_ptr<UiAnswer> answer;
  GtkWidget* menu;
};

gboolean FinishMenu(gpointer data) {
  auto* closing = static_cast<ClosingMenu*>(data);
  closing->answer->Give(0);
  gtk_widget_destroy(closing->menu);
  g_object_unref(closing->menu);
  delete closing;
  return G_SOURCE_REMOVE;
}

void OnMenuDeactivate(GtkMenuShell* self, gpointer data) {
  // The item's activation follows the menu's deactivation: the "nothing chosen" answer waits for an idle pass.
  g_idle_add(FinishMenu, new ClosingMenu{*static_cast<std::shared_ptr<UiAnswer>*>(data), GTK_WIDGET(self)});
}

void ForgetAnswer(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<UiAnswer>*>(data); }

}  // namespace

namespace {

struct MenuTrigger {
  guint button = 3;
  guint32 time = GDK_CURRENT_TIME;
};
// UI thread only.
MenuTrigger g_nextTrigger;

// Pops the menu up with a press of the trigger's button and time; whether it shows.
bool PopUp(GtkWidget* menu, int x, int y, const MenuTrigger& trigger) {
  GdkRectangle at{x, y, 1, 1};
  // The menu grabs the pointer and keyboard for the device of its trigger.
  GdkWindow* root = gdk_get_default_root_window();
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(root));
  event->button.time = trigger.time;
  event->button.button = trigger.button;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
  gdk_event_free(event);
  return gtk_widget_get_visible(menu);
}

}  // namespace

void SetNextMenuTrigger(guint button, guint32 time) { g_nextTrigger = MenuTrigger{button, time}; }

void OpenPopupMenu(const std::vector<MenuEntry>& entries, int x, int y, std::shared_ptr<UiAnswer> answer) {
  GtkWidget* menu = BuildMenu(entries, [answer](UINT id) { answer->Give(static_cast<int>(id)); });
  g_object_ref_sink(menu);
  g_signal_connect_data(menu, "deactivate", G_CALLBACK(OnMenuDeactivate), new std::shared_ptr<UiAnswer>(answer),
                        ForgetAnswer, GConnectFlags(0));
  const MenuTrigger trigger = std::exchange(g_nextTrigger, MenuTrigger{});
  // A grab at the press's time fails once a later grab was made (the menu came too late for that press): the
  // menu then takes the pointer as of now.
  bool shown = PopUp(menu, x, y, trigger);
  if (!shown && trigger.time != GDK_CURRENT_TIME) shown = PopUp(menu, x, y, MenuTrigger{trigger.button, GDK_CURRENT_TIME});
  if (!shown) {
    answer->Give(0);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
}

}  // namespace platform::gtk
