// The credential store on Linux: one Secret Service item per entry, found by
// the attributes `service` and `username` (the convention of secret-tool and
// the common keyring libraries), with the secret as UTF-8 text.
//
// The session bus is reached only at an address that already exists (no
// D-Bus autolaunch), so a run without a session bus fails at once instead of
// hanging or spawning a bus; every call has a time-out as well.
// Locked items and collections are reported, never unlocked: an unlock would
// need a prompt, which a command-line run or a start-up cannot show.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "credstore/credstore.h"
#include "credstore/secret_text_limits.h"
#include "credstore/windows_credential_layout.h"
#include "orvex/utf8.h"

namespace orvex::credstore {
namespace {

constexpr int kDbusCallTimeoutMs = 5000;
constexpr std::chrono::seconds kOperationTimeout{10};
constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

struct SecretValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

std::string take_error_text(const char* what, GError* error) {
  std::string text = std::string("credential store: ") + what;
  if (error) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return text;
}

// Cancels the operation's calls when they run longer than the time-out, so
// that a keyring which never answers (or waits on a prompt) cannot block.
class Watchdog {
 public:
  explicit Watchdog(GCancellable* cancellable)
      : thread_([this, cancellable] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, kOperationTimeout, [this] { return done_; })) {
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

bool is_socket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The session bus address as GLib would find it, minus the autolaunch step.
Result<std::string> session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) {
    if (std::string_view(address).starts_with("autolaunch:")) return fail("credential store: no session bus");
    return std::string(address);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    const std::string bus = std::string(runtime) + "/bus";
    if (is_socket(bus)) return "unix:path=" + bus;
  }
  return fail("credential store: no session bus");
}

// One operation's proxy of the Secret Service, opened anew per call.
struct SecretSession {
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<SecretService> service;
};

Status open_session(SecretSession& session) {
  // Checked first so that GLib never reaches its autolaunch fallback.
  if (auto address = session_bus_address(); !address) return fail(address.error());
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, session.cancellable.get(), &error));
  if (!bus) return fail(take_error_text("session bus", error));
  // The shared connection would otherwise end the process when the bus goes.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  session.service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                  session.cancellable.get(), &error));
  if (!session.service) return fail(take_error_text("secret service", error));
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(session.service.get()), kDbusCallTimeoutMs);
  return {};
}

Attributes entry_attributes(const Entry& entry) {
  Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(entry.service.c_str()));
  g_hash_table_insert(table.get(), g_strdup("username"), g_strdup(entry.user.c_str()));
  return table;
}

struct ItemListDeleter {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

// The entry's items in every collection, found without unlocking anything.
Result<ItemList> find_items(SecretSession& session, const Entry& entry, SecretSearchFlags flags) {
  const auto attributes = entry_attributes(entry);
  GError* error = nullptr;
  ItemList items(secret_service_search_sync(session.service.get(), nullptr, attributes.get(), flags,
                                            session.cancellable.get(), &error));
  if (error) return fail(take_error_text("search", error));
  return items;
}

bool any_locked(GList* items) {
  for (GList* item = items; item; item = item->next) {
    if (secret_item_get_locked(SECRET_ITEM(item->data))) return true;
  }
  return false;
}

Status delete_items(SecretSession& session, GList* items) {
  for (GList* item = items; item; item = item->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(item->data), session.cancellable.get(), &error)) {
      return fail(take_error_text("remove", error));
    }
  }
  return {};
}

Result<std::optional<std::string>> secret_of_item(SecretItem* item) {
  if (secret_item_get_locked(item)) return fail("credential store: the keyring is locked");
  std::unique_ptr<SecretValue, SecretValueDeleter> value(secret_item_get_secret(item));
  if (!value) return fail("credential store: the item holds no secret");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  if (!utf8::is_valid(text)) return fail(kBadEncodingError);
  return std::optional<std::string>{std::move(text)};
}

Status check_default_collection(SecretSession& session) {
  GError* error = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      session.service.get(), "default", SECRET_COLLECTION_NONE, session.cancellable.get(), &error));
  if (error) return fail(take_error_text("default keyring", error));
  if (!collection) return fail("credential store: no default keyring");
  if (secret_collection_get_locked(collection.get())) return fail("credential store: the keyring is locked");
  return {};
}

}  // namespace

Status check_entry(const Entry& entry) {
  if (entry.service.empty() || entry.user.empty()) return fail("credential store: empty entry name");
  if (entry.user.size() > kMaxUserNameBytes || target_name(entry).size() > kMaxTargetNameBytes) {
    return fail(kTooLongError);
  }
  return {};
}

Result<std::optional<std::string>> read_secret(const Entry& entry) {
  if (auto names = check_entry(entry); !names) return fail(names.error());
  SecretSession session;
  Watchdog watchdog(session.cancellable.get());
  if (auto opened = open_session(session); !opened) return fail(opened.error());
  auto items = find_items(session, entry, SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return fail(items.error());
  if (!*items) {
    // Absent only where it could be stored: without a usable keyring the
    // store cannot tell, and says so.
    if (auto usable = check_default_collection(session); !usable) return fail(usable.error());
    return std::optional<std::string>{};
  }
  return secret_of_item(SECRET_ITEM((*items)->data));
}

// An existing item (wherever another program put it) gets the new secret and
// any further copies go, so that every reader finds this one secret; without
// one, a new item is made in the default keyring.
Status write_secret(const Entry& entry, std::string_view label, std::string_view text) {
  if (auto names = check_entry(entry); !names) return fail(names.error());
  if (auto size = check_secret_size(text); !size) return size;
  SecretSession session;
  Watchdog watchdog(session.cancellable.get());
  if (auto opened = open_session(session); !opened) return fail(opened.error());
  auto items = find_items(session, entry, SECRET_SEARCH_ALL);
  if (!items) return fail(items.error());
  if (any_locked(items->get())) return fail("credential store: the keyring is locked");
  std::unique_ptr<SecretValue, SecretValueDeleter> value(
      secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  GError* error = nullptr;
  if (*items) {
    if (!secret_item_set_secret_sync(SECRET_ITEM((*items)->data), value.get(), session.cancellable.get(), &error)) {
      return fail(take_error_text("store", error));
    }
    return delete_items(session, (*items)->next);
  }
  if (auto usable = check_default_collection(session); !usable) return usable;
  const auto attributes = entry_attributes(entry);
  const std::string label_text(label);
  if (!secret_service_store_sync(session.service.get(), nullptr, attributes.get(), kDefaultCollection,
                                 label_text.c_str(), value.get(), session.cancellable.get(), &error)) {
    return fail(take_error_text("store", error));
  }
  return {};
}

Status delete_secret(const Entry& entry) {
  if (auto names = check_entry(entry); !names) return fail(names.error());
  SecretSession session;
  Watchdog watchdog(session.cancellable.get());
  if (auto opened = open_session(session); !opened) return fail(opened.error());
  // A locked item is an error, never "already removed".
  auto items = find_items(session, entry, SECRET_SEARCH_ALL);
  if (!items) return fail(items.error());
  if (!*items) return check_default_collection(session);
  if (any_locked(items->get())) return fail("credential store: the keyring is locked");
  return delete_items(session, items->get());
}

}  // namespace orvex::credstore
