// The bare engine that the desktop benchmark measures Corvane against: one
// GTK window of Corvane's size with one WebKitWebView and nothing else.
//
//   bare_view <page>                          the page alone
//   bare_view <page> <module 1> <module 2>    and, once the page has loaded,
//                                             a child view below a 44-pixel bar;
//                                             once its page has loaded, a
//                                             second one in its place, the
//                                             first hidden (a user's switch
//                                             between two modules)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 820;
constexpr int kBar = 44;

struct Bare {
  GtkWidget* layer = nullptr;
  const char* modules[2] = {nullptr, nullptr};
  GtkWidget* first = nullptr;
  bool second_opened = false;
};

GtkWidget* child_view(Bare& bare, const char* url, GCallback on_load) {
  GtkWidget* view = webkit_web_view_new();
  gtk_fixed_put(GTK_FIXED(bare.layer), view, 0, kBar);
  gtk_widget_set_size_request(view, kWidth, kHeight - kBar);
  gtk_widget_show(view);
  if (on_load) g_signal_connect(view, "load-changed", on_load, &bare);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  return view;
}

void on_first_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  if (event != WEBKIT_LOAD_FINISHED || bare->second_opened) return;
  bare->second_opened = true;
  gtk_widget_hide(bare->first);
  child_view(*bare, bare->modules[1], nullptr);
}

void on_page_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  if (event != WEBKIT_LOAD_FINISHED || bare->first || !bare->modules[0]) return;
  bare->first = child_view(*bare, bare->modules[0], G_CALLBACK(&on_first_loaded));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2 && argc != 4) {
    g_printerr("usage: %s <page> [<module 1> <module 2>]\n", argv[0]);
    return 2;
  }
  Bare bare;
  if (argc == 4) {
    bare.modules[0] = argv[2];
    bare.modules[1] = argv[3];
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  GtkWidget* page = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(overlay), page);
  bare.layer = gtk_fixed_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bare.layer);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), bare.layer, TRUE);
  g_signal_connect(page, "load-changed", G_CALLBACK(on_page_loaded), &bare);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(page), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
