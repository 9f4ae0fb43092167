// Message boxes and popup menus drawn with GTK.
#include "platform/gtk/gtk_boxes.h"

#include <utility>

#include "platform/gtk/gtk_text_scale.h"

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

void GiveAndClose(GtkWidget* window, int value) {
  auto* state = static_cast<BoxState*>(g_object_get_data(G_OBJECT(window), "pomly-box"));
  if (state != nullptr) state->answer->Give(value);
  gtk_widget_destroy(window);
}

}  // namespace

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
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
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

void OpenPopupMenu(const std::vector<MenuEntry>& entries, int x, int y, std::shared_ptr<UiAnswer> answer) {
  GtkWidget* menu = BuildMenu(entries, [answer](UINT id) { answer->Give(static_cast<int>(id)); });
  g_object_ref_sink(menu);
  g_signal_connect_data(menu, "deactivate", G_CALLBACK(OnMenuDeactivate), new std::shared_ptr<UiAnswer>(answer),
                        ForgetAnswer, GConnectFlags(0));
  GdkRectangle at{x, y, 1, 1};
  // The menu grabs the pointer and keyboard for the device of its trigger: a press of the pointer, as the click on
  // a notification icon would have been.
  GdkWindow* root = gdk_get_default_root_window();
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 3;
  gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  if (!gtk_widget_get_visible(menu)) {
    answer->Give(0);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
}

}  // namespace platform::gtk
