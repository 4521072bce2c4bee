/* A bare GTK window with one WebKit web view that loads the address given as
 * its only argument and reports every step of the load on stdout, one line
 * each: "load-started", "load-committed URI", "load-finished URI",
 * "load-failed URI DOMAIN CODE MESSAGE" and "tls-error URI FLAGS". A failed
 * load stays failed: no error page follows it, so after its "load-finished"
 * line nothing more is loaded. It runs until SIGTERM or until its window is
 * closed. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void report_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer unused) {
  (void)unused;
  const char *uri = webkit_web_view_get_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      printf("load-started %s\n", uri);
      break;
    case WEBKIT_LOAD_COMMITTED:
      printf("load-committed %s\n", uri);
      break;
    case WEBKIT_LOAD_FINISHED:
      printf("load-finished %s\n", uri);
      break;
    default:
      break;
  }
}

static gboolean report_load_failed(WebKitWebView *view, WebKitLoadEvent event, const char *uri, GError *error,
                                   gpointer unused) {
  (void)view;
  (void)event;
  (void)unused;
  printf("load-failed %s %s %d %s\n", uri, g_quark_to_string(error->domain), error->code, error->message);
  /* Handled: WebKit would otherwise load its own error page under the failed
   * address, which reads as a second load of that address that commits. */
  return TRUE;
}

static gboolean report_tls_error(WebKitWebView *view, const char *uri, GTlsCertificate *certificate,
                                 GTlsCertificateFlags flags, gpointer unused) {
  (void)view;
  (void)certificate;
  (void)unused;
  printf("tls-error %s %u\n", uri, (unsigned)flags);
  return FALSE;
}

static gboolean quit_on_signal(gpointer unused) {
  (void)unused;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s URI\n", argv[0]);
    return 2;
  }
  /* stdout is a pipe to the test, which waits for whole lines. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 720);
  gtk_window_set_title(GTK_WINDOW(window), "e2e smoke browser");
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(report_load_changed), NULL);
  g_signal_connect(view, "load-failed", G_CALLBACK(report_load_failed), NULL);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(report_tls_error), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGTERM, quit_on_signal, NULL);
  g_unix_signal_add(SIGINT, quit_on_signal, NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  printf("exit\n");
  return 0;
}
