// Dialog windows of GtkFixed layouts at the desktop's text size: labels, buttons, a drawn progress bar, drawn
// pictures and a two-column list.
#include "platform/gtk/gtk_dialogs.h"

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "platform/dialog_layout.h"
#include "platform/gtk/gtk_boxes.h"
#include "platform/gtk/gtk_text_scale.h"
#include "platform/platform_log.h"

namespace platform::gtk {

namespace {

struct Progress {
  int low = 0, high = 100, position = 0;
};

struct Dialog {
  // A dialog still open when the process ends (its record goes with the static list) lets go of its pictures.
  ~Dialog() {
    for (auto& [id, surface] : pictures) cairo_surface_destroy(surface);
  }
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  HWND platformWindow = 0;
  DialogEvents events;
  // The template as drawn for the base text size, a widget for each of its controls (null where none was made),
  // and the scale it is laid out at now: it only grows, so that a window never shrinks under a person's eyes.
  DialogTemplate form;
  std::vector<GtkWidget*> widgets;
  double scaleX = 1, scaleY = 1;
  int width = 0, height = 0;
  GtkWidget* defaultButton = nullptr;
  std::map<int, GtkWidget*> controls;
  std::map<int, Progress> progress;
  std::map<int, cairo_surface_t*> pictures;
  std::map<int, GtkListStore*> lists;
  GtkCssProvider* listStyle = nullptr;
};

// The least a list keeps of its height when the window gives up room for the screen (base text size).
constexpr int kMinimumListHeight = 60;

struct Dialogs {
  std::map<DialogId, std::unique_ptr<Dialog>> open;
  DialogId next = 1;
};

Dialogs& TheDialogs() {
  static Dialogs dialogs;
  return dialogs;
}

Dialog* Find(DialogId id) {
  const auto found = TheDialogs().open.find(id);
  return found == TheDialogs().open.end() ? nullptr : found->second.get();
}

void Emit(GtkWidget* widget, int event) {
  const DialogId id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(gtk_widget_get_toplevel(widget)), "pomly-dialog"));
  Dialog* dialog = Find(id);
  if (dialog != nullptr && dialog->events) dialog->events(event);
}

void ApplyCss(GtkWidget* widget, const std::string& css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

std::string Hex(uint32_t rgb) {
  char text[8];
  snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFF);
  return text;
}

// The smooth bar: a frame, the filled share from the left, the rest white.
gboolean DrawProgress(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const DialogId id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(gtk_widget_get_toplevel(widget)), "pomly-dialog"));
  Dialog* dialog = Find(id);
  const int control = GPOINTER_TO_INT(data);
  if (dialog == nullptr) return FALSE;
  const Progress& bar = dialog->progress[control];
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 1, 1, width - 2, height - 2);
  cairo_fill(cr);
  const int span = bar.high - bar.low;
  const int done = span <= 0 ? 0 : std::clamp(bar.position - bar.low, 0, span);
  const int filled = span <= 0 ? 0 : static_cast<int>(static_cast<int64_t>(width - 2) * done / span);
  cairo_set_source_rgb(cr, 0x06 / 255.0, 0xB0 / 255.0, 0x25 / 255.0);
  cairo_rectangle(cr, 1, 1, filled, height - 2);
  cairo_fill(cr);
  return TRUE;
}

gboolean DrawPicture(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const DialogId id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(gtk_widget_get_toplevel(widget)), "pomly-dialog"));
  Dialog* dialog = Find(id);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  if (dialog == nullptr) return TRUE;
  const auto found = dialog->pictures.find(GPOINTER_TO_INT(data));
  if (found == dialog->pictures.end()) return TRUE;
  // The picture fills its control, which grows with the text; its edge pixels are repeated, not blended with the
  // black behind.
  const int width = cairo_image_surface_get_width(found->second);
  const int height = cairo_image_surface_get_height(found->second);
  const int areaWidth = gtk_widget_get_allocated_width(widget);
  const int areaHeight = gtk_widget_get_allocated_height(widget);
  if (width > 0 && height > 0 && (width != areaWidth || height != areaHeight)) {
    cairo_scale(cr, static_cast<double>(areaWidth) / width, static_cast<double>(areaHeight) / height);
  }
  cairo_set_source_surface(cr, found->second, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  return TRUE;
}

cairo_surface_t* SurfaceOf(const DialogPicture& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() < static_cast<size_t>(picture.width) * picture.height * 4) {
    return nullptr;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
  cairo_surface_flush(surface);
  unsigned char* target = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < picture.height; ++y) {
    std::copy_n(picture.pixels.data() + static_cast<size_t>(y) * picture.width * 4, picture.width * 4,
                target + static_cast<size_t>(y) * stride);
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// A static text is one line high: a line break ends what it shows, as the control's height clips the lines below.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

GtkWidget* MakeList(Dialog& dialog, const DialogControl& control) {
  std::vector<std::string> titles;
  std::stringstream split(control.text);
  for (std::string title; std::getline(split, title, '\t');) titles.push_back(title);
  const int columns = std::max<int>(1, static_cast<int>(titles.size()));
  std::vector<GType> types(static_cast<size_t>(columns), G_TYPE_STRING);
  GtkListStore* store = gtk_list_store_newv(columns, types.data());
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);  // the view holds the model
  gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(view), GTK_TREE_VIEW_GRID_LINES_BOTH);
  for (int i = 0; i < columns; ++i) {
    GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
        i < static_cast<int>(titles.size()) ? titles[static_cast<size_t>(i)].c_str() : "",
        gtk_cell_renderer_text_new(), "text", i, nullptr);
    gtk_tree_view_column_set_resizable(column, TRUE);
    if (i == 0) gtk_tree_view_column_set_fixed_width(column, 80);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
  }
  dialog.lists[control.id] = store;
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  g_object_set_data(G_OBJECT(scroller), "pomly-view", view);
  return scroller;
}

GtkWidget* MakeControl(Dialog& dialog, const DialogControl& control) {
  switch (control.kind) {
    case DialogControlKind::Static:
    case DialogControlKind::CentredStatic: {
      GtkWidget* label = gtk_label_new(FirstLine(control.text).c_str());
      gtk_label_set_xalign(GTK_LABEL(label), control.kind == DialogControlKind::Static ? 0.0F : 0.5F);
      gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
      gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
      return label;
    }
    case DialogControlKind::Button:
    case DialogControlKind::DefaultButton: {
      GtkWidget* button = gtk_button_new_with_label(control.text.c_str());
      // The template's height, which the theme's padding would exceed.
      ApplyCss(button, "button { min-height: 0; padding-top: 0; padding-bottom: 0; }");
      g_object_set_data(G_OBJECT(button), "pomly-id", GINT_TO_POINTER(control.id));
      g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* self, gpointer) {
                         Emit(GTK_WIDGET(self), GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self), "pomly-id")));
                       }),
                       nullptr);
      return button;
    }
    case DialogControlKind::Progress: {
      GtkWidget* area = gtk_drawing_area_new();
      dialog.progress[control.id] = Progress();
      g_signal_connect(area, "draw", G_CALLBACK(DrawProgress), GINT_TO_POINTER(control.id));
      return area;
    }
    case DialogControlKind::Picture: {
      GtkWidget* area = gtk_drawing_area_new();
      g_signal_connect(area, "draw", G_CALLBACK(DrawPicture), GINT_TO_POINTER(control.id));
      return area;
    }
    case DialogControlKind::List:
      return MakeList(dialog, control);
    case DialogControlKind::Panel: {
      GtkWidget* panel = gtk_event_box_new();
      ApplyCss(panel, "* { background-color: #f0f0f0; }");
      return panel;
    }
  }
  return nullptr;
}

// What a control's text needs: a label's or a button's size for its text, at least its present one.
ControlNeed NeedOf(GtkWidget* widget) {
  if (widget == nullptr || !(GTK_IS_LABEL(widget) || GTK_IS_BUTTON(widget))) return {};
  int minimum = 0, natural = 0;
  ControlNeed need;
  gtk_widget_get_preferred_width(widget, &minimum, &natural);
  need.width = std::max(minimum, natural);
  gtk_widget_get_preferred_height(widget, &minimum, &natural);
  need.height = std::max(minimum, natural);
  return need;
}

// Lays the dialog out at the text size and grows it for what its texts need now. A window on the screen that
// grows stays where it was asked to be: a centred one by its centre, a placed one by its corner.
// A window taller than the work area (large text) gives the excess up from its tallest list, whose rows scroll;
// the controls below the list move up with it. A placed window is first put inside the work area.
void KeepOnScreen(Dialog& dialog, DialogLayout& layout) {
  const GdkRectangle area = ScreenWorkArea(GTK_WINDOW(dialog.window));
  const int excess = layout.height + kBoxFrameAllowance - area.height;
  DialogControl* list = nullptr;
  for (size_t i = 0; i < layout.controls.size() && i < dialog.form.controls.size(); ++i) {
    if (dialog.form.controls[i].kind != DialogControlKind::List) continue;
    if (list == nullptr || layout.controls[i].height > list->height) list = &layout.controls[i];
  }
  if (excess > 0 && list != nullptr) {
    const int kept = std::max(list->height - excess, std::min(list->height, ScaledLength(kMinimumListHeight, layout.scaleY)));
    const int given = list->height - kept;
    const int bottom = list->y + list->height;
    for (DialogControl& control : layout.controls) {
      if (&control != list && control.y >= bottom) control.y -= given;
    }
    list->height = kept;
    layout.height -= given;
  }
  if (dialog.form.positioned && dialog.width == 0) {
    const int right = area.x + area.width - layout.width - kBoxFrameAllowance;
    const int bottom = area.y + area.height - layout.height - kBoxFrameAllowance;
    const int x = std::max(area.x, std::min(dialog.form.x, right));
    const int y = std::max(area.y, std::min(dialog.form.y, bottom));
    gtk_window_move(GTK_WINDOW(dialog.window), x, y);
  }
}

void Fit(Dialog& dialog) {
  std::vector<ControlNeed> needs;
  for (GtkWidget* widget : dialog.widgets) needs.push_back(NeedOf(widget));
  DialogLayout layout = LayOutDialog(dialog.form, needs, dialog.scaleX, dialog.scaleY);
  KeepOnScreen(dialog, layout);
  for (size_t i = 0; i < layout.controls.size(); ++i) {
    GtkWidget* widget = dialog.widgets[i];
    if (widget == nullptr) continue;
    const DialogControl& place = layout.controls[i];
    gtk_widget_set_size_request(widget, std::max(0, place.width), std::max(0, place.height));
    gtk_fixed_move(GTK_FIXED(dialog.fixed), widget, place.x, place.y);
  }
  const int grownWidth = layout.width - dialog.width, grownHeight = layout.height - dialog.height;
  dialog.scaleX = layout.scaleX;
  dialog.scaleY = layout.scaleY;
  dialog.width = layout.width;
  dialog.height = layout.height;
  if (grownWidth == 0 && grownHeight == 0) return;
  GtkWindow* window = GTK_WINDOW(dialog.window);
  gtk_widget_set_size_request(dialog.fixed, layout.width, layout.height);
  gtk_widget_set_size_request(dialog.window, layout.width, layout.height);
  gtk_window_set_default_size(window, layout.width, layout.height);
  if (!dialog.form.positioned && gtk_widget_get_mapped(dialog.window)) {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_move(window, x - grownWidth / 2, y - grownHeight / 2);
  }
}

void DestroyDialogRecord(Dialog& dialog) {
  for (auto& [id, surface] : dialog.pictures) cairo_surface_destroy(surface);
  dialog.pictures.clear();
  if (dialog.listStyle != nullptr) g_object_unref(dialog.listStyle);
  dialog.listStyle = nullptr;
}

}  // namespace

DialogId OpenDialog(const DialogTemplate& form, DialogEvents events) {
  Dialogs& dialogs = TheDialogs();
  const DialogId id = dialogs.next++;
  auto dialog = std::make_unique<Dialog>();
  dialog->events = std::move(events);
  dialog->platformWindow = form.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  dialog->window = window;
  g_object_set_data(G_OBJECT(window), "pomly-dialog", GUINT_TO_POINTER(id));
  gtk_window_set_title(GTK_WINDOW(window), form.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), form.closable);
  if (form.positioned) {
    gtk_window_move(GTK_WINDOW(window), form.x, form.y);
  } else {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  if (!form.iconFile.empty() && !gtk_window_set_icon_from_file(GTK_WINDOW(window), form.iconFile.c_str(), nullptr)) {
    PlatformLog("desktop: the icon " + form.iconFile + " could not be read");
  }
  ApplyCss(window, "* { font-family: \"DejaVu Sans\", sans-serif; font-size: 8pt; }");
  if (form.solidBackground) ApplyCss(window, "window { background-color: " + Hex(form.background) + "; }");
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer) -> gboolean {
                     Emit(self, kDialogClosed);
                     return TRUE;  // the owner decides whether it goes
                   }),
                   nullptr);
  // Escape asks to close a window that offers its close, as its title bar's button does.
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* self, GdkEventKey* key, gpointer) -> gboolean {
                     if (key->keyval != GDK_KEY_Escape) return FALSE;
                     const DialogId id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(self), "pomly-dialog"));
                     const Dialog* dialog = Find(id);
                     if (dialog == nullptr || !dialog->form.closable) return FALSE;
                     Emit(self, kDialogClosed);
                     return TRUE;
                   }),
                   nullptr);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  dialog->fixed = fixed;
  dialog->form = form;
  for (const DialogControl& control : form.controls) {
    GtkWidget* widget = MakeControl(*dialog, control);
    dialog->widgets.push_back(widget);
    if (widget == nullptr) continue;
    gtk_fixed_put(GTK_FIXED(fixed), widget, control.x, control.y);
    dialog->controls[control.id] = widget;
    if (control.kind == DialogControlKind::DefaultButton && dialog->defaultButton == nullptr) {
      dialog->defaultButton = widget;
    }
  }
  // Measured shown and in the window, whose font the controls take.
  gtk_widget_show_all(fixed);
  const TextScale text = CurrentTextScale(window);
  dialog->scaleX = text.x;
  dialog->scaleY = text.y;
  Fit(*dialog);
  // The default button takes the keys a person gives the window: Return presses it.
  if (dialog->defaultButton != nullptr) {
    gtk_widget_set_can_default(dialog->defaultButton, TRUE);
    gtk_window_set_default(GTK_WINDOW(window), dialog->defaultButton);
    gtk_widget_grab_focus(dialog->defaultButton);
  }
  if (form.visible) {
    // Restored and raised, as a window a person just started: a desktop without a task list shows no other way
    // to reach it.
    gtk_window_present(GTK_WINDOW(window));
  } else {
    gtk_widget_realize(window);
  }
  dialogs.open[id] = std::move(dialog);
  return id;
}

void CloseDialog(DialogId id) {
  Dialogs& dialogs = TheDialogs();
  const auto found = dialogs.open.find(id);
  if (found == dialogs.open.end()) return;
  std::unique_ptr<Dialog> dialog = std::move(found->second);
  dialogs.open.erase(found);
  gtk_widget_destroy(dialog->window);
  DestroyDialogRecord(*dialog);
}

void ShowDialogWindow(DialogId id, bool shown) {
  Dialog* dialog = Find(id);
  if (dialog == nullptr) return;
  if (shown) {
    gtk_window_present(GTK_WINDOW(dialog->window));
  } else {
    gtk_widget_hide(dialog->window);
  }
}

void SetDialogText(DialogId id, int control, const std::string& text) {
  Dialog* dialog = Find(id);
  if (dialog == nullptr || dialog->controls.count(control) == 0) return;
  GtkWidget* widget = dialog->controls[control];
  if (GTK_IS_LABEL(widget)) gtk_label_set_text(GTK_LABEL(widget), FirstLine(text).c_str());
  if (GTK_IS_BUTTON(widget)) gtk_button_set_label(GTK_BUTTON(widget), text.c_str());
  // A text longer than the ones before may need a larger window.
  Fit(*dialog);
}

void EnableDialogControl(DialogId id, int control, bool enabled) {
  Dialog* dialog = Find(id);
  if (dialog == nullptr || dialog->controls.count(control) == 0) return;
  GtkWidget* widget = dialog->controls[control];
  gtk_widget_set_sensitive(widget, enabled);
  // A default button that could not take the focus while disabled takes it now.
  if (enabled && widget == dialog->defaultButton) gtk_widget_grab_focus(widget);
}

void SetDialogProgress(DialogId id, int control, int low, int high, int position) {
  Dialog* dialog = Find(id);
  if (dialog == nullptr || dialog->progress.count(control) == 0) return;
  dialog->progress[control] = Progress{low, high, position};
  gtk_widget_queue_draw(dialog->controls[control]);
}

bool SetDialogPicture(DialogId id, int control, const std::string& file, const DialogPicture& fallback) {
  Dialog* dialog = Find(id);
  if (dialog == nullptr || dialog->controls.count(control) == 0) return false;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = file.empty() ? nullptr : gdk_pixbuf_new_from_file(file.c_str(), &error);
  g_clear_error(&error);
  GtkWidget* widget = dialog->controls[control];
  if (GtkWidget* view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), "pomly-view"))) {
    // A list's picture is its tiled background; without a readable file the list keeps its plain one.
    if (pixbuf == nullptr) return false;
    g_object_unref(pixbuf);
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri == nullptr) return false;
    ApplyCss(view, std::string("treeview.view { background-image: url(\"") + uri +
                       "\"); background-repeat: repeat; background-color: transparent; }");
    g_free(uri);
    gtk_widget_queue_draw(view);
    return true;
  }
  cairo_surface_t* surface = nullptr;
  if (pixbuf != nullptr) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, gdk_pixbuf_get_width(pixbuf),
                                         gdk_pixbuf_get_height(pixbuf));
    cairo_t* cr = cairo_create(surface);
    gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    g_object_unref(pixbuf);
  } else {
    surface = SurfaceOf(fallback);
  }
  const auto old = dialog->pictures.find(control);
  if (old != dialog->pictures.end()) {
    cairo_surface_destroy(old->second);
    dialog->pictures.erase(old);
  }
  if (surface != nullptr) dialog->pictures[control] = surface;
  gtk_widget_queue_draw(widget);
  return pixbuf != nullptr;
}

void SetDialogRows(DialogId id, int control, const std::vector<std::string>& rows) {
  Dialog* dialog = Find(id);
  if (dialog == nullptr || dialog->lists.count(control) == 0) return;
  GtkListStore* store = dialog->lists[control];
  gtk_list_store_clear(store);
  const int columns = gtk_tree_model_get_n_columns(GTK_TREE_MODEL(store));
  for (const std::string& row : rows) {
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    std::stringstream split(row);
    int column = 0;
    for (std::string cell; column < columns && std::getline(split, cell, '\t'); ++column) {
      gtk_list_store_set(store, &iter, column, cell.c_str(), -1);
    }
  }
}

GtkWindow* DialogWindow(DialogId id) {
  Dialog* dialog = Find(id);
  return dialog == nullptr ? nullptr : GTK_WINDOW(dialog->window);
}

GtkWindow* WindowShowing(HWND window) {
  if (window == 0) return nullptr;
  for (auto& [id, dialog] : TheDialogs().open) {
    if (dialog->platformWindow == window) return GTK_WINDOW(dialog->window);
  }
  return nullptr;
}

}  // namespace platform::gtk
