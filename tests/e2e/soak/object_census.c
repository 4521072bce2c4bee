/* A census of live GObjects by type, preloaded into one process
 * (LD_PRELOAD=object_census.so) to see which objects a run leaves behind.
 *
 * It stands in for the three exported ways to make an object (g_object_new,
 * g_object_new_valist, g_object_new_with_properties), which GTK, WebKit and
 * the application call across library boundaries, counts each object made
 * by its type and takes the count back with a weak reference when it is
 * finalized. Objects GObject makes inside its own library are not seen; a
 * type's count is what was made through these calls and is still alive.
 *
 * ORVEX_CENSUS_FILE names the file; every ORVEX_CENSUS_EVERY seconds
 * (default 5) a line of JSON is appended to it: {"t": SECONDS_SINCE_START,
 * "alive": {"TypeName": COUNT, ...}}. Without ORVEX_CENSUS_FILE nothing is
 * counted. The library takes itself out of LD_PRELOAD at start, so processes
 * started by this one (WebKit's) are not counted. Not for shipping: a weak
 * reference on every object costs time. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib-object.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static GMutex census_lock;
static GHashTable *alive_by_type; /* type name (static in GType) -> count */
static const char *census_file;
static gint64 started_us;

static void add_to_census(const char *type_name, int change) {
  g_mutex_lock(&census_lock);
  int count = GPOINTER_TO_INT(g_hash_table_lookup(alive_by_type, type_name)) + change;
  g_hash_table_insert(alive_by_type, (gpointer)type_name, GINT_TO_POINTER(count));
  g_mutex_unlock(&census_lock);
}

static void on_finalized(gpointer type_name, GObject *gone) {
  (void)gone;
  add_to_census(type_name, -1);
}

static gpointer counted(gpointer object) {
  if (!census_file || !object || !G_IS_OBJECT(object)) return object;
  const char *type_name = G_OBJECT_TYPE_NAME(object);
  add_to_census(type_name, +1);
  g_object_weak_ref(object, on_finalized, (gpointer)type_name);
  return object;
}

typedef GObject *(*NewValist)(GType, const gchar *, va_list);
typedef GObject *(*NewWithProperties)(GType, guint, const char *[], const GValue[]);

static NewValist real_new_valist(void) {
  static NewValist real;
  if (!real) real = (NewValist)dlsym(RTLD_NEXT, "g_object_new_valist");
  return real;
}

GObject *g_object_new_valist(GType type, const gchar *first_property, va_list properties) {
  return counted(real_new_valist()(type, first_property, properties));
}

gpointer g_object_new(GType type, const gchar *first_property, ...) {
  va_list properties;
  va_start(properties, first_property);
  GObject *object = real_new_valist()(type, first_property, properties);
  va_end(properties);
  return counted(object);
}

GObject *g_object_new_with_properties(GType type, guint count, const char *names[], const GValue values[]) {
  static NewWithProperties real;
  if (!real) real = (NewWithProperties)dlsym(RTLD_NEXT, "g_object_new_with_properties");
  return counted(real(type, count, names, values));
}

static void write_census(void) {
  FILE *out = fopen(census_file, "a");
  if (!out) return;
  g_mutex_lock(&census_lock);
  fprintf(out, "{\"t\": %.1f, \"alive\": {", (g_get_monotonic_time() - started_us) / 1e6);
  GHashTableIter entries;
  gpointer type_name, count;
  const char *separator = "";
  g_hash_table_iter_init(&entries, alive_by_type);
  while (g_hash_table_iter_next(&entries, &type_name, &count)) {
    if (!GPOINTER_TO_INT(count)) continue;
    fprintf(out, "%s\"%s\": %d", separator, (const char *)type_name, GPOINTER_TO_INT(count));
    separator = ", ";
  }
  g_mutex_unlock(&census_lock);
  fprintf(out, "}}\n");
  fclose(out);
}

static gpointer take_census(gpointer every_seconds) {
  for (;;) {
    g_usleep((gulong)GPOINTER_TO_INT(every_seconds) * G_USEC_PER_SEC);
    write_census();
  }
  return NULL;
}

__attribute__((constructor)) static void start_census(void) {
  unsetenv("LD_PRELOAD");
  const char *file = getenv("ORVEX_CENSUS_FILE");
  if (!file || !*file) return;
  const char *every = getenv("ORVEX_CENSUS_EVERY");
  int every_seconds = every ? atoi(every) : 5;
  if (every_seconds < 1) every_seconds = 5;
  alive_by_type = g_hash_table_new(g_str_hash, g_str_equal);
  started_us = g_get_monotonic_time();
  census_file = g_strdup(file);
  unsetenv("ORVEX_CENSUS_FILE");
  g_thread_unref(g_thread_new("object-census", take_census, GINT_TO_POINTER(every_seconds)));
}
