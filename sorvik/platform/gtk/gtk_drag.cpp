// Files dragged from outside over a window's web view, reported as the drag's
// four phases with the files' paths and the position in physical pixels. Where
// the window takes drops ("dragDropEnabled"), the backend answers the drag
// itself and the web view never sees it, so a dropped file cannot replace the
// page; elsewhere the web view handles drags as a browser tab does, except
// that no drop ever navigates its top document to a file.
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

GdkAtom uri_list_target() { return gdk_atom_intern_static_string("text/uri-list"); }

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* link = static_cast<DragLink*>(data);
  if (!carries_files(context)) return FALSE;
  link->backend->drag_motion(link->id, context, x, y, time);
  return TRUE;  // ours: the web view's own handler does not run
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* link = static_cast<DragLink*>(data);
  if (!carries_files(context)) return;
  // Asked for by us, for us: the web view saw no drag to take data for.
  g_signal_stop_emission_by_name(view, "drag-data-received");
  link->backend->drag_data(link->id, context, selection, time);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* link = static_cast<DragLink*>(data);
  if (!carries_files(context)) return FALSE;
  link->backend->drag_drop(link->id, context, x, y, time);
  return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  auto* link = static_cast<DragLink*>(data);
  if (!carries_files(context)) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  link->backend->drag_leave(link->id);
}

// A drop that the page leaves to the web view opens the file in place of the
// application; no top-level navigation to a local file is one the client wants.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || g_ascii_strncasecmp(uri, "file:", 5) != 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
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

void GtkBackend::watch_file_drags(WindowId id, WebKitWebView* view, bool takes_drops) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (!takes_drops) return;
  watch(view, "drag-motion", on_motion, this, id);
  watch(view, "drag-data-received", on_data, this, id);
  watch(view, "drag-drop", on_drop, this, id);
  watch(view, "drag-leave", on_leave, this, id);
}

void GtkBackend::drag_motion(WindowId id, GdkDragContext* context, int x, int y, guint time) {
  follow_drag(id, context);
  auto window = find(id);
  if (!window) return;
  NativeWindow::Drag& drag = (*window)->drag;
  GtkWidget* view = GTK_WIDGET((*window)->view.get());
  const int scale = gtk_widget_get_scale_factor(view);
  drag.x = double(x) * scale;
  drag.y = double(y) * scale;
  if (drag.leave_check) {
    // Left and came back before the check: still the same drag.
    g_source_remove(drag.leave_check);
    drag.leave_check = 0;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  // The enter waits for the files' paths, asked for once per drag.
  if (!drag.requested) {
    drag.requested = true;
    gtk_drag_get_data(view, context, uri_list_target(), time);
  }
  if (drag.active && sink_) sink_->on_file_drag(id, FileDrag{FileDrag::Phase::Over, {}, drag.x, drag.y});
}

void GtkBackend::drag_data(WindowId id, GdkDragContext* context, GtkSelectionData* selection, guint time) {
  auto window = find(id);
  if (!window) return;
  NativeWindow::Drag& drag = (*window)->drag;
  if (!drag.requested) return;  // an answer for a drag already over
  drag.paths = paths_of(selection);
  if (!drag.active) {
    drag.active = true;
    if (sink_) sink_->on_file_drag(id, FileDrag{FileDrag::Phase::Enter, drag.paths, drag.x, drag.y});
  }
  if (drag.dropping) {
    std::vector<std::string> paths = std::move(drag.paths);
    const double x = drag.x, y = drag.y;
    drag = NativeWindow::Drag{};
    gtk_drag_finish(context, TRUE, FALSE, time);
    if (sink_) sink_->on_file_drag(id, FileDrag{FileDrag::Phase::Drop, std::move(paths), x, y});
  }
}

void GtkBackend::drag_drop(WindowId id, GdkDragContext* context, int x, int y, guint time) {
  follow_drag(id, context);
  auto window = find(id);
  if (!window) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return;
  }
  NativeWindow::Drag& drag = (*window)->drag;
  if (drag.leave_check) {
    g_source_remove(drag.leave_check);
    drag.leave_check = 0;
  }
  GtkWidget* view = GTK_WIDGET((*window)->view.get());
  const int scale = gtk_widget_get_scale_factor(view);
  drag.x = double(x) * scale;
  drag.y = double(y) * scale;
  if (!drag.active) {
    // The paths have not come yet: the drop goes out when they do.
    drag.dropping = true;
    if (!drag.requested) {
      drag.requested = true;
      gtk_drag_get_data(view, context, uri_list_target(), time);
    }
    return;
  }
  std::vector<std::string> paths = std::move(drag.paths);
  const double at_x = drag.x, at_y = drag.y;
  drag = NativeWindow::Drag{};
  gtk_drag_finish(context, TRUE, FALSE, time);
  if (sink_) sink_->on_file_drag(id, FileDrag{FileDrag::Phase::Drop, std::move(paths), at_x, at_y});
}

void GtkBackend::follow_drag(WindowId id, GdkDragContext* context) {
  auto window = find(id);
  if (!window || (*window)->drag.context == context) return;
  // Another drag: whatever the last one left undone (its data never came) ends here.
  const bool was_active = (*window)->drag.active;
  if ((*window)->drag.leave_check) g_source_remove((*window)->drag.leave_check);
  (*window)->drag = NativeWindow::Drag{};
  (*window)->drag.context = context;
  if (was_active && sink_) sink_->on_file_drag(id, FileDrag{FileDrag::Phase::Leave, {}, 0, 0});
}

void GtkBackend::drag_leave(WindowId id) {
  auto window = find(id);
  if (!window || (*window)->drag.dropping || (*window)->drag.leave_check) return;
  if (!(*window)->drag.active) {
    (*window)->drag = NativeWindow::Drag{};  // left before its paths came
    return;
  }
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
