// The credential store on Linux: one Secret Service item per entry, found by
// the attributes `service` and `username` (the convention of secret-tool and
// the common keyring libraries), with the secret as UTF-8 text.
//
// The session bus is reached only at an address that already exists (no
// D-Bus autolaunch), so a run without a session bus fails at once instead of
// hanging or spawning a bus; every call has a time-out as well.
// Locked items and collections are reported, never unlocked: an unlock would
// need a prompt, which a command-line run or a start-up cannot show.
//
// The Secret Service proxy and its encrypted session are opened once per
// process and shared by every operation on every thread: opening them is a
// key exchange with the keyring daemon, which keeps each session a process
// opened for as long as the process stays on the bus. Each operation still
// asks the daemon for the entry; nothing of the item is kept. The proxy is
// opened again only after it proved gone: its daemon left the bus, was
// replaced, or no longer knows the session.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "credstore/credstore.h"
#include "credstore/secret_text_limits.h"
#include "credstore/windows_credential_layout.h"
#include "operation_timer.h"
#include "orvex/utf8.h"

namespace orvex::credstore {
namespace {

using Clock = OperationTimer::Clock;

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

template <typename T>
GObjectPtr<T> new_reference(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

struct SecretValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

// The Secret Service's error for a session it does not know (a daemon that
// was restarted has none of the old one's sessions). libsecret gives it no
// name of its own, so it is registered here to be told apart.
enum SecretServiceErrorCode { kNoSessionCode = 1 };

GQuark secret_service_error_quark() {
  static gsize quark = 0;
  static const GDBusErrorEntry entries[] = {{kNoSessionCode, "org.freedesktop.Secret.Error.NoSession"}};
  g_dbus_error_register_error_domain("orvex-secret-service-error", &quark, entries, G_N_ELEMENTS(entries));
  return static_cast<GQuark>(quark);
}

// What a failed call says about the kept proxy and its session, weakest
// first.
enum class Fault {
  kNone,
  // Anything else: a locked item, a time-out, a refusal. The proxy stays.
  kOther,
  // The call never reached a daemon that knows the session: the one it was
  // meant for has left the bus, or the session is unknown. The proxy is
  // dropped, and the operation may be done again on a new one.
  kNotDelivered,
  // The daemon went away while the call waited for it; what it did is not
  // known. The proxy is dropped, the operation is not repeated.
  kServiceLost,
};

Fault fault_of(const GError* error) {
  if (!error) return Fault::kNone;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
      g_error_matches(error, secret_service_error_quark(), kNoSessionCode)) {
    return Fault::kNotDelivered;
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED)) {
    return Fault::kServiceLost;
  }
  return Fault::kOther;
}

// One store operation: its cancellable, cancelled by the process's timer
// once the operation has run for its time-out, and what its failed calls
// said about the kept proxy.
class Operation {
 public:
  Operation() : deadline_(Clock::now() + kOperationTimeout) {
    timer_id_ = OperationTimer::shared().add(deadline_, cancellable_.get());
  }
  ~Operation() {
    if (timer_id_) OperationTimer::shared().remove(deadline_, *timer_id_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Without a timer thread nothing would bound the calls, so none is made.
  bool bounded() const { return timer_id_.has_value(); }
  GCancellable* cancellable() const { return cancellable_.get(); }
  Clock::time_point deadline() const { return deadline_; }
  Fault fault() const { return fault_; }
  void forget_faults() { fault_ = Fault::kNone; }

  // The failure's text; notes what it says about the proxy.
  std::string error_text(const char* what, GError* error) {
    const Fault fault = fault_of(error);
    if (fault > fault_) fault_ = fault;
    std::string text = std::string("credential store: ") + what;
    if (error) {
      text += ": ";
      text += error->message;
      g_error_free(error);
    }
    return text;
  }

 private:
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  Clock::time_point deadline_;
  std::optional<std::uint64_t> timer_id_;
  Fault fault_ = Fault::kNone;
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

// The unique bus name of the daemon a proxy talks to; empty when none owns
// the service's name (as far as the proxy has heard).
std::string name_owner_of(SecretService* service) {
  std::unique_ptr<gchar, GFreeDeleter> owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service)));
  return owner ? owner.get() : "";
}

// A proxy on the session bus with a session of its own. libsecret's proxy
// always uses GLib's shared connection to the session bus.
Result<GObjectPtr<SecretService>> open_service(Operation& operation) {
  // Checked first so that GLib never reaches its autolaunch fallback.
  if (auto address = session_bus_address(); !address) return fail(address.error());
  // A remote error is given its domain when it arrives: register first.
  secret_service_error_quark();
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, operation.cancellable(), &error));
  if (!bus) return fail(operation.error_text("session bus", error));
  // The shared connection would otherwise end the process when the bus goes.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  GObjectPtr<SecretService> service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                             SECRET_SERVICE_OPEN_SESSION, operation.cancellable(),
                                                             &error));
  if (!service) return fail(operation.error_text("secret service", error));
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service.get()), kDbusCallTimeoutMs);
  return service;
}

struct KeptProxy {
  GObjectPtr<SecretService> service;
  bool opened_before = false;  // by an earlier operation
};

// The process's one Secret Service proxy. Operations on any thread use it at
// the same time: GDBus connections and proxies are thread-safe, libsecret
// guards the session it keeps in the proxy, and each synchronous call runs
// in a main context of its own. Only opening it is done by one thread at a
// time; the others wait for it within their own time-out.
class KeptService {
 public:
  static KeptService& shared() {
    // Never destroyed: operations may still run when the process ends.
    static auto* kept = new KeptService;
    return *kept;
  }

  Result<KeptProxy> acquire(Operation& operation) {
    std::unique_lock lock(mutex_);
    for (;;) {
      drop_if_replaced();
      if (service_) return KeptProxy{new_reference(service_.get()), true};
      if (!opening_) break;
      if (!settled_.wait_until(lock, operation.deadline(), [this] { return service_ || !opening_; })) {
        return fail("credential store: secret service: timed out");
      }
    }
    opening_ = true;
    lock.unlock();
    auto opened = open_service(operation);
    lock.lock();
    opening_ = false;
    if (opened) keep(opened->get());
    settled_.notify_all();
    if (!opened) return fail(opened.error());
    return KeptProxy{std::move(*opened), false};
  }

  // Drops `failed` if it is still the kept proxy, so that the next
  // operation opens a new one.
  void drop(SecretService* failed) {
    std::lock_guard lock(mutex_);
    if (service_.get() == failed) service_.reset();
  }

 private:
  KeptService() = default;

  // A proxy opened while no daemon owned the service's name (the bus started
  // one for the call) sends its calls to whichever daemon owns the name at
  // the time, which may not know its session: it serves only the operation
  // that opened it.
  void keep(SecretService* opened) {
    std::string owner = name_owner_of(opened);
    if (owner.empty()) return;
    service_ = new_reference(opened);
    owner_ = std::move(owner);
  }

  // Where a main loop runs, the proxy hears of a daemon that left or was
  // replaced; its session died with that daemon.
  void drop_if_replaced() {
    if (service_ && name_owner_of(service_.get()) != owner_) service_.reset();
  }

  std::mutex mutex_;
  std::condition_variable settled_;
  GObjectPtr<SecretService> service_;
  std::string owner_;
  bool opening_ = false;
};

// Runs `body` with the kept proxy. When the call failed because the proxy's
// daemon or session is gone, the proxy is dropped; if nothing reached a
// daemon and the proxy came from an earlier operation, the body is run once
// more on a new one (every body is safe to repeat: it ends in the same
// state whether it ran once or twice).
template <typename Body>
auto with_service(Body body) -> decltype(body(std::declval<Operation&>(), std::declval<SecretService*>())) {
  Operation operation;
  if (!operation.bounded()) return fail("credential store: no thread for the time-out");
  for (bool repeated = false;; repeated = true) {
    auto kept = KeptService::shared().acquire(operation);
    if (!kept) return fail(kept.error());
    operation.forget_faults();
    auto outcome = body(operation, kept->service.get());
    if (outcome.ok() || operation.fault() < Fault::kNotDelivered) return outcome;
    KeptService::shared().drop(kept->service.get());
    if (repeated || !kept->opened_before || operation.fault() != Fault::kNotDelivered) return outcome;
  }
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
Result<ItemList> find_items(Operation& operation, SecretService* service, const Entry& entry,
                            SecretSearchFlags flags) {
  const auto attributes = entry_attributes(entry);
  GError* error = nullptr;
  ItemList items(
      secret_service_search_sync(service, nullptr, attributes.get(), flags, operation.cancellable(), &error));
  if (error) return fail(operation.error_text("search", error));
  return items;
}

bool any_locked(GList* items) {
  for (GList* item = items; item; item = item->next) {
    if (secret_item_get_locked(SECRET_ITEM(item->data))) return true;
  }
  return false;
}

Status delete_items(Operation& operation, GList* items) {
  for (GList* item = items; item; item = item->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(item->data), operation.cancellable(), &error)) {
      return fail(operation.error_text("remove", error));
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

Status check_default_collection(Operation& operation, SecretService* service) {
  GError* error = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, "default", SECRET_COLLECTION_NONE, operation.cancellable(), &error));
  if (error) return fail(operation.error_text("default keyring", error));
  if (!collection) return fail("credential store: no default keyring");
  if (secret_collection_get_locked(collection.get())) return fail("credential store: the keyring is locked");
  return {};
}

Result<std::optional<std::string>> read_with(Operation& operation, SecretService* service, const Entry& entry) {
  auto items = find_items(operation, service, entry, SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return fail(items.error());
  if (!*items) {
    // Absent only where it could be stored: without a usable keyring the
    // store cannot tell, and says so.
    if (auto usable = check_default_collection(operation, service); !usable) return fail(usable.error());
    return std::optional<std::string>{};
  }
  return secret_of_item(SECRET_ITEM((*items)->data));
}

// An existing item (wherever another program put it) gets the new secret and
// any further copies go, so that every reader finds this one secret; without
// one, a new item is made in the default keyring.
Status write_with(Operation& operation, SecretService* service, const Entry& entry, const std::string& label,
                  std::string_view text) {
  auto items = find_items(operation, service, entry, SECRET_SEARCH_ALL);
  if (!items) return fail(items.error());
  if (any_locked(items->get())) return fail("credential store: the keyring is locked");
  std::unique_ptr<SecretValue, SecretValueDeleter> value(
      secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  GError* error = nullptr;
  if (*items) {
    if (!secret_item_set_secret_sync(SECRET_ITEM((*items)->data), value.get(), operation.cancellable(), &error)) {
      return fail(operation.error_text("store", error));
    }
    return delete_items(operation, (*items)->next);
  }
  if (auto usable = check_default_collection(operation, service); !usable) return usable;
  const auto attributes = entry_attributes(entry);
  if (!secret_service_store_sync(service, nullptr, attributes.get(), kDefaultCollection, label.c_str(),
                                 value.get(), operation.cancellable(), &error)) {
    return fail(operation.error_text("store", error));
  }
  return {};
}

Status delete_with(Operation& operation, SecretService* service, const Entry& entry) {
  // A locked item is an error, never "already removed".
  auto items = find_items(operation, service, entry, SECRET_SEARCH_ALL);
  if (!items) return fail(items.error());
  if (!*items) return check_default_collection(operation, service);
  if (any_locked(items->get())) return fail("credential store: the keyring is locked");
  return delete_items(operation, items->get());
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
  return with_service(
      [&](Operation& operation, SecretService* service) { return read_with(operation, service, entry); });
}

Status write_secret(const Entry& entry, std::string_view label, std::string_view text) {
  if (auto names = check_entry(entry); !names) return fail(names.error());
  if (auto size = check_secret_size(text); !size) return size;
  const std::string label_text(label);
  return with_service([&](Operation& operation, SecretService* service) {
    return write_with(operation, service, entry, label_text, text);
  });
}

Status delete_secret(const Entry& entry) {
  if (auto names = check_entry(entry); !names) return fail(names.error());
  return with_service(
      [&](Operation& operation, SecretService* service) { return delete_with(operation, service, entry); });
}

}  // namespace orvex::credstore
