// The floor under start-up and memory at rest: a window of the same size as ours holding one web view
// with default settings and a tiny page, nothing else. The page shows what startup.mjs looks for on the
// screen (a block of magenta cells, then "$ ", on a dark background, top left), so the time until it
// shows and the memory of this process with its web and network processes are what the toolkit and
// the web engine cost before any code of ours runs.
//
//   veltrona_bench_bare_view        (runs until killed or its window is closed)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;padding:4px;background:#1e1e1e;color:#d4d4d4;font:15px monospace;white-space:pre\">"
    "<span style=\"background:#ff00ff\">    </span> $ </body></html>";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare web view");
    // As our main window: 1000 x 800 of content, no frame of the window manager's.
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
