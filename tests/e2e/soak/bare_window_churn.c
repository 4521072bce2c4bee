/* A bare WebKitGTK program (GTK and WebKit only, nothing of the application)
 * that goes through the soak's open-and-close pattern: a main window whose
 * page keeps calls in flight through a script message handler with replies,
 * and a further window opened every period, on the same web context, whose
 * page closes its own window once loaded. It writes once a second the
 * process's threads (by name) and descriptors (eventfds), so that what a
 * closed window leaves behind can be told apart from what the application
 * leaves.
 *
 *   bare_window_churn BASE_URL SECONDS [PERIOD_MS] [INFLIGHT]
 *
 * BASE_URL serves main.html and win.html (bare-window-churn writes and serves
 * them on loopback). Output lines: "churn t=S windows=N closed=N open=N
 * threads=N eventfds=N fds=N receive_queues=N calls=N anon_kib=N" once a
 * second,
 * "churn-begin ..." just before the first further window opens and
 * "churn-end ..." once the last has closed. */
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static WebKitWebContext *context;
static const char *base_url;
static int period_ms = 1000;
static int windows_opened, windows_closed, open_windows;
static long calls_answered;
static gint64 started_us;
static int run_seconds;

/* Counts the entries of `folder` (dot entries aside) for which `matches`
 * holds; -1 when the folder cannot be read. */
typedef int (*EntryTest)(const char *folder, const char *name, const void *wanted);

static int count_matching(const char *folder, EntryTest matches, const void *wanted) {
  DIR *dir = opendir(folder);
  if (!dir) return -1;
  int n = 0;
  for (struct dirent *e; (e = readdir(dir));)
    if (e->d_name[0] != '.' && matches(folder, e->d_name, wanted)) n++;
  closedir(dir);
  return n;
}

static int any_entry(const char *folder, const char *name, const void *wanted) {
  (void)folder, (void)name, (void)wanted;
  return 1;
}

/* A descriptor whose link names `wanted` ("eventfd"). */
static int link_mentions(const char *folder, const char *name, const void *wanted) {
  char link[300], target[256];
  snprintf(link, sizeof link, "%s/%s", folder, name);
  ssize_t len = readlink(link, target, sizeof target - 1);
  if (len <= 0) return 0;
  target[len] = 0;
  return strstr(target, wanted) != NULL;
}

/* A thread whose name begins with `wanted`. */
static int thread_named(const char *folder, const char *name, const void *wanted) {
  char path[300], comm[64];
  snprintf(path, sizeof path, "%s/%s/comm", folder, name);
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  int named = fgets(comm, sizeof comm, f) && strncmp(comm, wanted, strlen(wanted)) == 0;
  fclose(f);
  return named;
}

static int count_entries(const char *path) { return count_matching(path, any_entry, NULL); }
static int count_eventfds(void) { return count_matching("/proc/self/fd", link_mentions, "eventfd"); }
static int count_threads_named(const char *name) { return count_matching("/proc/self/task", thread_named, name); }

/* The process's anonymous memory (its proportional share, KiB), as the soak
 * reads the application's. */
static long anonymous_kib(void) {
  FILE *f = fopen("/proc/self/smaps_rollup", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "Pss_Anon: %ld kB", &kib) == 1) break;
  fclose(f);
  return kib;
}

static void print_figures(const char *what) {
  double t = (g_get_monotonic_time() - started_us) / 1e6;
  printf("%s t=%.0f windows=%d closed=%d open=%d threads=%d eventfds=%d fds=%d receive_queues=%d calls=%ld anon_kib=%ld\n", what,
         t, windows_opened, windows_closed, open_windows, count_entries("/proc/self/task"), count_eventfds(),
         count_entries("/proc/self/fd"), count_threads_named("ReceiveQueue"), calls_answered,
         anonymous_kib());
  fflush(stdout);
}

static guint opener;

/* Once a second; after the run's time no more windows open, and the program
 * ends once every further window has closed (or 30 s later), with a last
 * line of what is left. */
static gboolean report(gpointer unused) {
  (void)unused;
  double t = (g_get_monotonic_time() - started_us) / 1e6;
  print_figures("churn");
  if (t >= run_seconds && opener) {
    g_source_remove(opener);
    opener = 0;
  }
  if (t >= run_seconds + 5 && (open_windows == 0 || t >= run_seconds + 30)) {
    print_figures("churn-end");
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

static gboolean answer_later(gpointer data) {
  WebKitScriptMessageReply *reply = data;
  JSCContext *js = jsc_context_new();
  JSCValue *value = jsc_value_new_boolean(js, TRUE);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  g_object_unref(js);
  webkit_script_message_reply_unref(reply);
  calls_answered++;
  return G_SOURCE_REMOVE;
}

/* The main page's calls: each answered on a later turn of the loop, as the
 * application answers a command from its queue. */
static gboolean on_call(WebKitUserContentManager *content, JSCValue *message, WebKitScriptMessageReply *reply,
                        gpointer unused) {
  (void)content, (void)message, (void)unused;
  webkit_script_message_reply_ref(reply);
  g_idle_add(answer_later, reply);
  return TRUE;
}

static void on_window_destroyed(GtkWidget *window, gpointer unused) {
  (void)window, (void)unused;
  windows_closed++;
  open_windows--;
}

/* A further window's page asks to close its own window. */
static void on_close_asked(WebKitUserContentManager *content, JSCValue *message, gpointer window) {
  (void)content, (void)message;
  gtk_window_close(GTK_WINDOW(window));
}

// Fills `window` with a web view of the shared context using `content` (the
// view takes it over), loads `url` and shows it; `destroyed` runs when the
// window goes.
static void show_page(GtkWidget *window, int width, int height, WebKitUserContentManager *content,
                      GCallback destroyed, const char *url) {
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget *view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", destroyed, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
}

static gboolean open_further_window(gpointer unused) {
  (void)unused;
  if (windows_opened == 0) print_figures("churn-begin");
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  webkit_user_content_manager_register_script_message_handler(content, "close");
  g_signal_connect(content, "script-message-received::close", G_CALLBACK(on_close_asked), window);
  char *url = g_strdup_printf("%s/win.html?n=%d", base_url, windows_opened);
  show_page(window, 480, 360, content, G_CALLBACK(on_window_destroyed), url);
  g_free(url);
  windows_opened++;
  open_windows++;
  return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bare_window_churn BASE_URL SECONDS [PERIOD_MS] [INFLIGHT]\n");
    return 2;
  }
  base_url = argv[1];
  run_seconds = atoi(argv[2]);
  if (argc > 3) period_ms = atoi(argv[3]);
  const char *inflight = argc > 4 ? argv[4] : "256";
  gtk_init(&argc, &argv);
  started_us = g_get_monotonic_time();
  context = webkit_web_context_new();

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "call", NULL);
  g_signal_connect(content, "script-message-with-reply-received::call", G_CALLBACK(on_call), NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  char *url = g_strdup_printf("%s/main.html?inflight=%s", base_url, inflight);
  show_page(window, 1280, 800, content, G_CALLBACK(gtk_main_quit), url);
  g_free(url);

  g_timeout_add(1000, report, NULL);
  if (period_ms > 0) opener = g_timeout_add(period_ms, open_further_window, NULL);
  gtk_main();
  return 0;
}
