// Files dragged from outside over a window's web view, reported as the drag's
// four phases with the files' paths and the position in physical pixels. The
// web view keeps handling the drag itself: these handlers only watch.
#include "sorvik/platform/gtk/gtk_backend.hpp"

namespace sorvik::platform::gtk {
namespace {

struct DragLink {
  GtkBackend* backend;
  WindowId id;
};

bool carries_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* link = static_cast<DragLink*>(data);
  if (carries_files(context)) link->backend->drag_motion(link->id, context, x, y);
  return FALSE;
}

void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
             gpointer data) {
  auto* link = static_cast<DragLink*>(data);
  if (carries_files(context)) link->backend->drag_data(link->id, selection);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* link = static_cast<DragLink*>(data);
  if (carries_files(context)) link->backend->drag_drop(link->id, x, y);
  return FALSE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* link = static_cast<DragLink*>(data);
  link->backend->drag_leave(link->id);
}

template <typename Handler>
void watch(WebKitWebView* view, const char* signal, Handler handler, GtkBackend* backend, WindowId id) {
  g_signal_connect_data(view, signal, G_CALLBACK(handler), new DragLink{backend, id},
                        [](gpointer data, GClosure*) { delete static_cast<DragLink*>(data); }, GConnectFlags{});
}

std::vector<std::string> paths_of(GtkSelectionData* selection) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    // Only local files have a path; other addresses are left to the page.
    if (GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)}) paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

void GtkBackend::watch_file_drags(WindowId id, WebKitWebView* view) {
  watch(view, "drag-motion", on_motion, this, id);
  watch(view, "drag-data-received", on_data, this, id);
  watch(view, "drag-drop", on_drop, this, id);
  watch(view, "drag-leave", on_leave, this, id);
}

void GtkBackend::drag_motion(WindowId id, GdkDragContext*, int x, int y) {
  auto window = find(id);
  if (!window) return;
  NativeWindow::Drag& drag = (*window)->drag;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET((*window)->view.get()));
  drag.x = double(x) * scale;
  drag.y = double(y) * scale;
  if (drag.leave_check) {
    // Left and came back before the check: still the same drag.
    g_source_remove(drag.leave_check);
    drag.leave_check = 0;
  }
  // The enter waits for the files' paths, which the web view asks for itself.
  if (drag.active && sink_) sink_->on_file_drag(id, FileDrag{FileDrag::Phase::Over, {}, drag.x, drag.y});
}

void GtkBackend::drag_data(WindowId id, GtkSelectionData* selection) {
  auto window = find(id);
  if (!window) return;
  NativeWindow::Drag& drag = (*window)->drag;
  drag.paths = paths_of(selection);
  if (!drag.active) {
    drag.active = true;
    if (sink_) sink_->on_file_drag(id, FileDrag{FileDrag::Phase::Enter, drag.paths, drag.x, drag.y});
  }
  if (drag.dropping) {
    drag.dropping = false;
    drag.active = false;
    if (sink_) sink_->on_file_drag(id, FileDrag{FileDrag::Phase::Drop, drag.paths, drag.x, drag.y});
  }
}

void GtkBackend::drag_drop(WindowId id, int x, int y) {
  auto window = find(id);
  if (!window) return;
  NativeWindow::Drag& drag = (*window)->drag;
  if (drag.leave_check) {
    g_source_remove(drag.leave_check);
    drag.leave_check = 0;
  }
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET((*window)->view.get()));
  drag.x = double(x) * scale;
  drag.y = double(y) * scale;
  if (!drag.active) {
    // The paths have not come yet: the drop goes out when they do.
    drag.dropping = true;
    return;
  }
  drag.active = false;
  if (sink_) sink_->on_file_drag(id, FileDrag{FileDrag::Phase::Drop, drag.paths, drag.x, drag.y});
}

void GtkBackend::drag_leave(WindowId id) {
  auto window = find(id);
  if (!window || !(*window)->drag.active || (*window)->drag.leave_check) return;
  // GTK reports a leave right before a drop too; only a leave that no drop
  // follows at once is one.
  auto* link = new DragLink{this, id};
  (*window)->drag.leave_check = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* link = static_cast<DragLink*>(data);
        link->backend->drag_left(link->id);
        return G_SOURCE_REMOVE;
      },
      link, [](gpointer data) { delete static_cast<DragLink*>(data); });
}

void GtkBackend::drag_left(WindowId id) {
  auto window = find(id);
  if (!window) return;
  NativeWindow::Drag& drag = (*window)->drag;
  drag.leave_check = 0;
  if (!drag.active) return;
  drag = NativeWindow::Drag{};
  if (sink_) sink_->on_file_drag(id, FileDrag{FileDrag::Phase::Leave, {}, 0, 0});
}

}  // namespace sorvik::platform::gtk
