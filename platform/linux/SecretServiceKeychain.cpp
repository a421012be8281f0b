// The key store in the session keyring, over libsecret, and the desktop's
// choice of key store. See SecretServiceKeychain.h for the contract.
//
// Every keyring call runs libsecret's asynchronous form in a main context of
// the store's own, iterated by the calling thread until the answer comes or the
// deadline passes; at the deadline the call is cancelled, which ends it at
// once. So a stalled keyring costs the caller `timeoutMs` and no more, and the
// store never runs the caller's own main loop.
//
// Keyring errors become OSStatus values here and only here:
//   locked, timed out (cancelled)          -> errSecInteractionNotAllowed
//   access denied, prompt dismissed        -> errSecAuthFailed
//   anything else (no keyring, gone, ...)  -> errSecNotAvailable, and the
//                                             connection is opened anew next time
#include "SecretServiceKeychain.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "DataDirectory.h"
#include "KeychainAttributes.h"
#include "SessionBus.h"
#include "SqliteKeychain.h"

namespace linuxp {
namespace {

using platform::Bytes;
using platform::KeychainQuery;
using platform::KeychainValue;
using platform::OSStatus;

// The schema's reserved fields stay zero (value-initialised).
SecretSchema makeSchema() {
  SecretSchema s{};
  s.name = "com.kestrane.platform.KeychainItem";
  s.flags = SECRET_SCHEMA_NONE;
  const SecretSchemaAttribute attributes[] = {{"class", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                              {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                              {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                              {"accessible", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                              {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN}};
  for (std::size_t i = 0; i < std::size(attributes); ++i) s.attributes[i] = attributes[i];
  return s;
}

const SecretSchema* schema() {
  static const SecretSchema s = makeSchema();
  return &s;
}

struct Status {
  OSStatus status;
  bool reconnect;
};

Status statusFromError(const GError* error) {
  if (!error) return {platform::errSecNotAvailable, true};
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
    return {platform::errSecInteractionNotAllowed, false};
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED))
    return {platform::errSecAuthFailed, false};
  return {platform::errSecNotAvailable, true};
}

// Owners of libsecret's and GLib's objects.
struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
};

struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  ~Attributes() { g_hash_table_unref(table); }
  void set(const char* name, const std::string& value) {
    g_hash_table_replace(table, g_strdup(name), g_strdup(value.c_str()));
  }
};

// The attributes naming items: class, and service and account when given; for
// a delete, accessible and synchronizable too.
void nameAttributes(const KeychainAttributes& q, Attributes& out, bool withFlags) {
  out.set("class", *q.cls);
  if (q.service) out.set("service", *q.service);
  if (q.account) out.set("account", *q.account);
  if (!withFlags) return;
  if (q.accessible) out.set("accessible", *q.accessible);
  if (q.synchronizable) out.set("synchronizable", *q.synchronizable ? "true" : "false");
}

class SecretServiceKeychain : public platform::Keychain {
 public:
  explicit SecretServiceKeychain(SecretServiceOptions options)
      : options_(std::move(options)), context_(g_main_context_new()) {}
  ~SecretServiceKeychain() override {
    if (opening_) {
      g_cancellable_cancel(opening_->cancellable);
      g_main_context_push_thread_default(context_);
      while (!opening_->result) g_main_context_iteration(context_, TRUE);
      g_main_context_pop_thread_default(context_);
      opening_.reset();
    }
    service_.reset();
    // Let whatever libsecret left queued on the context run down.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }

  OSStatus copyMatching(const KeychainQuery& query, std::optional<KeychainValue>* result) override {
    std::lock_guard lock(mutex_);
    if (result) result->reset();
    KeychainAttributes q;
    if (!parseKeychainQuery(query, q) || q.accessible || q.synchronizable || q.data ||
        (q.matchLimit && *q.matchLimit != platform::kSecMatchLimitOne))
      return platform::errSecParam;
    bool wantData = q.returnData.value_or(false) && result;
    ItemList items;
    if (OSStatus s = search(q, false, wantData, &items); s != platform::errSecSuccess) return s;
    if (!items.list) return platform::errSecItemNotFound;
    auto* item = static_cast<SecretItem*>(oldest(items.list)->data);
    if (secret_item_get_locked(item)) return platform::errSecInteractionNotAllowed;
    if (!wantData) return platform::errSecSuccess;
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return platform::errSecInteractionNotAllowed;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    *result =
        Bytes(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
    secret_value_unref(value);
    return platform::errSecSuccess;
  }

  OSStatus add(const KeychainQuery& attributes) override {
    std::lock_guard lock(mutex_);
    KeychainAttributes a;
    if (!parseKeychainQuery(attributes, a) || !a.service || !a.account || a.returnData || a.matchLimit)
      return platform::errSecParam;
    ItemList existing;
    if (OSStatus s = search(a, false, false, &existing); s != platform::errSecSuccess) return s;
    if (existing.list) return platform::errSecDuplicateItem;

    GError* error = nullptr;
    Ref<SecretCollection> collection(finish<SecretCollection*>(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_collection_for_alias(service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, data);
        },
        [&](GAsyncResult* r) { return secret_collection_for_alias_finish(r, &error); }));
    if (!collection) return fail(error, platform::errSecNotAvailable);
    // Creating an item in a locked collection would ask the user to unlock it.
    if (secret_collection_get_locked(collection.get())) return platform::errSecInteractionNotAllowed;

    Attributes table;
    nameAttributes(a, table, false);
    table.set("accessible", a.accessible.value_or(""));
    table.set("synchronizable", a.synchronizable.value_or(false) ? "true" : "false");
    static const std::uint8_t empty = 0;
    const Bytes* data = a.data;
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(data && !data->empty() ? data->data() : &empty),
                         data ? static_cast<gssize>(data->size()) : 0, "application/octet-stream");
    std::string label = *a.service + " (" + *a.account + ")";
    Ref<SecretItem> item(finish<SecretItem*>(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          secret_item_create(collection.get(), schema(), table.table, label.c_str(), value, SECRET_ITEM_CREATE_NONE, c,
                             cb, d);
        },
        [&](GAsyncResult* r) { return secret_item_create_finish(r, &error); }));
    secret_value_unref(value);
    if (!item) return fail(error, platform::errSecNotAvailable);
    return platform::errSecSuccess;
  }

  OSStatus deleteItems(const KeychainQuery& query) override {
    std::lock_guard lock(mutex_);
    KeychainAttributes q;
    if (!parseKeychainQuery(query, q) || q.returnData || q.matchLimit || q.data) return platform::errSecParam;
    ItemList items;
    if (OSStatus s = search(q, true, false, &items); s != platform::errSecSuccess) return s;
    if (!items.list) return platform::errSecItemNotFound;
    // All or nothing as far as can be told in advance: a locked item means none
    // is deleted.
    for (GList* l = items.list; l; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return platform::errSecInteractionNotAllowed;
    for (GList* l = items.list; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      GError* error = nullptr;
      bool done = finish<gboolean>(
          [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) { secret_item_delete(item, c, cb, d); },
          [&](GAsyncResult* r) { return secret_item_delete_finish(item, r, &error); });
      if (!done) return fail(error, platform::errSecNotAvailable);
    }
    return platform::errSecSuccess;
  }

  OSStatus transaction(const std::function<bool()>& body) override {
    std::lock_guard lock(mutex_);
    if (inTransaction_) return platform::errSecParam;
    int fd = -1;
    if (!options_.lockPath.empty()) {
      fd = lockFile(options_.lockPath, options_.timeoutMs);
      if (fd < 0) return fd == -2 ? platform::errSecInteractionNotAllowed : platform::errSecNotAvailable;
    }
    inTransaction_ = true;
    if (body) body();
    inTransaction_ = false;
    if (fd >= 0) ::close(fd);  // releases the lock
    return platform::errSecSuccess;
  }

  // The lock file, held with flock; -2 when another holder kept it past the
  // wait, -1 when it cannot be opened.
  static int lockFile(const std::string& path, int timeoutMs) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      bool busy = errno == EWOULDBLOCK;
      if (!busy || std::chrono::steady_clock::now() >= deadline) {
        ::close(fd);
        return busy ? -2 : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fd;
  }

 private:
  // One asynchronous call of libsecret's in flight, and its result once it came.
  struct Pending {
    GAsyncResult* result = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    ~Pending() {
      if (result) g_object_unref(result);
      g_object_unref(cancellable);
    }
    static void ready(GObject*, GAsyncResult* result, gpointer self) {
      static_cast<Pending*>(self)->result = G_ASYNC_RESULT(g_object_ref(result));
    }
  };

  // Iterates the store's context until `pending` has its result or the call's
  // time is up. At that point the call is cancelled and its (prompt) end
  // awaited when `cancelLate`; otherwise it is left running, to be awaited
  // again by a later call. True when the result is there.
  bool await(Pending& pending, bool cancelLate) {
    struct Deadline {
      bool passed = false;
      bool cancel;
      GCancellable* cancellable;
    } deadline{false, cancelLate, pending.cancellable};
    GSource* timer = g_timeout_source_new(static_cast<guint>(options_.timeoutMs));
    g_source_set_callback(
        timer,
        +[](gpointer data) -> gboolean {
          auto* d = static_cast<Deadline*>(data);
          d->passed = true;
          if (d->cancel) g_cancellable_cancel(d->cancellable);
          return G_SOURCE_REMOVE;
        },
        &deadline, nullptr);
    g_source_attach(timer, context_);
    while (!pending.result && !(deadline.passed && !cancelLate)) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return pending.result != nullptr;
  }

  // Runs `start` (libsecret's asynchronous call) to its end or to the deadline;
  // `end` takes the result (its finish function) and gives the answer.
  template <typename T, typename Start, typename End>
  T finish(Start start, End end) {
    Pending pending;
    g_main_context_push_thread_default(context_);
    start(pending.cancellable, &Pending::ready, &pending);
    await(pending, true);
    T answer = end(pending.result);
    g_main_context_pop_thread_default(context_);
    return answer;
  }

  // The status of a failed call; a connection that may be gone is dropped.
  OSStatus fail(GError* error, OSStatus fallback) {
    Status s = error ? statusFromError(error) : Status{fallback, true};
    if (error) g_error_free(error);
    if (s.reconnect) service_.reset();
    return s.status;
  }

  // Opens the store's own connection to the keyring (rather than libsecret's
  // shared one, so a keyring that restarted is met with a fresh session). The
  // opening is not cancelled at a call's deadline: a keyring slow to set up a
  // session the first time gets the time of several calls, which answer
  // "refused for now" meanwhile.
  OSStatus connect() {
    if (service_) return platform::errSecSuccess;
    g_main_context_push_thread_default(context_);
    if (!opening_) {
      opening_ = std::make_unique<Pending>();
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, opening_->cancellable,
                          &Pending::ready, opening_.get());
    }
    bool opened = await(*opening_, false);
    GError* error = nullptr;
    if (opened) {
      service_.reset(secret_service_open_finish(opening_->result, &error));
      opening_.reset();
    }
    g_main_context_pop_thread_default(context_);
    if (!opened) return platform::errSecInteractionNotAllowed;
    if (!service_) return fail(error, platform::errSecNotAvailable);
    return platform::errSecSuccess;
  }

  // The items named by the query, locked ones included, with their secrets
  // when asked (for the unlocked ones; nothing is unlocked for it).
  OSStatus search(const KeychainAttributes& q, bool withFlags, bool loadSecrets, ItemList* out) {
    if (OSStatus s = connect(); s != platform::errSecSuccess) return s;
    Attributes table;
    nameAttributes(q, table, withFlags);
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GError* error = nullptr;
    out->list = finish<GList*>(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
          secret_service_search(service_.get(), schema(), table.table, flags, c, cb, d);
        },
        [&](GAsyncResult* r) { return secret_service_search_finish(service_.get(), r, &error); });
    if (error) return fail(error, platform::errSecNotAvailable);
    return platform::errSecSuccess;
  }

  // The oldest of several items (then the first by object path), so every
  // user of the keyring reads the same one.
  static GList* oldest(GList* items) {
    GList* best = items;
    for (GList* l = items->next; l; l = l->next) {
      auto* a = static_cast<SecretItem*>(l->data);
      auto* b = static_cast<SecretItem*>(best->data);
      guint64 ca = secret_item_get_created(a), cb = secret_item_get_created(b);
      if (ca < cb || (ca == cb && std::strcmp(g_dbus_proxy_get_object_path(G_DBUS_PROXY(a)),
                                              g_dbus_proxy_get_object_path(G_DBUS_PROXY(b))) < 0))
        best = l;
    }
    return best;
  }

  SecretServiceOptions options_;
  std::recursive_mutex mutex_;
  GMainContext* context_;
  Ref<SecretService> service_;
  std::unique_ptr<Pending> opening_;
  bool inTransaction_ = false;
};

// ---- the move from the file ------------------------------------------------

KeychainQuery nameQuery(const KeychainAttributes& a) {
  return {
      {platform::kSecClass, *a.cls}, {platform::kSecAttrService, *a.service}, {platform::kSecAttrAccount, *a.account}};
}

OSStatus readData(platform::Keychain& store, const KeychainAttributes& a, std::optional<Bytes>* out) {
  KeychainQuery q = nameQuery(a);
  q.emplace_back(platform::kSecReturnData, true);
  q.emplace_back(platform::kSecMatchLimit, std::string(platform::kSecMatchLimitOne));
  std::optional<KeychainValue> result;
  OSStatus s = store.copyMatching(q, &result);
  if (s == platform::errSecSuccess) {
    const auto* bytes = result ? std::get_if<Bytes>(&*result) : nullptr;
    if (!bytes) return platform::errSecNotAvailable;
    *out = *bytes;
  }
  return s;
}

void wipe(Bytes& bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}
void wipe(std::optional<Bytes>& bytes) {
  if (bytes) wipe(*bytes);
}

class MigratingKeychain : public platform::Keychain {
 public:
  MigratingKeychain(std::shared_ptr<platform::Keychain> keyring, std::string dataDir, int lockTimeoutMs)
      : keyring_(std::move(keyring)),
        dataDir_(std::move(dataDir)),
        filePath_(dataDir_ + "/keychain.sqlite3"),
        lockTimeoutMs_(lockTimeoutMs) {}

  OSStatus copyMatching(const KeychainQuery& query, std::optional<KeychainValue>* result) override {
    std::lock_guard lock(mutex_);
    platform::Keychain* store = nullptr;
    if (OSStatus s = storeFor(query, &store); s != platform::errSecSuccess) return s;
    return store->copyMatching(query, result);
  }
  OSStatus add(const KeychainQuery& attributes) override {
    std::lock_guard lock(mutex_);
    platform::Keychain* store = nullptr;
    if (OSStatus s = storeFor(attributes, &store); s != platform::errSecSuccess) return s;
    return store->add(attributes);
  }
  OSStatus deleteItems(const KeychainQuery& query) override {
    std::lock_guard lock(mutex_);
    platform::Keychain* store = nullptr;
    if (OSStatus s = storeFor(query, &store); s != platform::errSecSuccess) return s;
    return store->deleteItems(query);
  }
  OSStatus transaction(const std::function<bool()>& body) override {
    std::lock_guard lock(mutex_);
    if (lockFd_ >= 0) return platform::errSecParam;
    if (OSStatus s = takeLock(); s != platform::errSecSuccess) return s;
    if (body) body();
    releaseLock();
    return platform::errSecSuccess;
  }

 private:
  OSStatus takeLock() {
    if (!ensurePrivateDirectory(dataDir_)) return platform::errSecNotAvailable;
    int fd = SecretServiceKeychain::lockFile(dataDir_ + "/keychain.lock", lockTimeoutMs_);
    if (fd < 0) return fd == -2 ? platform::errSecInteractionNotAllowed : platform::errSecNotAvailable;
    lockFd_ = fd;
    return platform::errSecSuccess;
  }
  void releaseLock() {
    ::close(lockFd_);
    lockFd_ = -1;
  }

  // The store that serves a call: the keyring, once the named item is no
  // longer in the file (or never was); the file while its item could not be
  // moved. A call that names no single item goes to the keyring.
  OSStatus storeFor(const KeychainQuery& query, platform::Keychain** store) {
    *store = keyring_.get();
    KeychainAttributes a;
    if (fileGone_ || !parseKeychainQuery(query, a) || !a.service || !a.account) return platform::errSecSuccess;
    auto name = std::make_tuple(*a.cls, *a.service, *a.account);
    if (moved_.count(name)) return platform::errSecSuccess;
    struct stat st {};
    if (::lstat(filePath_.c_str(), &st) != 0 && errno == ENOENT) {
      fileGone_ = true;  // nothing here makes it again
      file_.reset();
      return platform::errSecSuccess;
    }
    bool locked = lockFd_ >= 0;
    if (!locked) {
      if (OSStatus s = takeLock(); s != platform::errSecSuccess) return s;
    }
    bool moved = move(a);
    if (!locked) releaseLock();
    if (moved) moved_.insert(name);
    if (!moved) *store = file_.get();
    return *store ? platform::errSecSuccess : platform::errSecNotAvailable;
  }

  // Moves the named item from the file into the keyring; true when the keyring
  // now serves it (moved, or nothing to move), false when the file's item stays
  // in use.
  bool move(const KeychainAttributes& a) {
    if (!file_) file_ = makeSqliteKeychain(dataDir_);
    std::optional<Bytes> inFile, inKeyring, readBack;
    OSStatus fileRead = readData(*file_, a, &inFile);
    if (fileRead == platform::errSecItemNotFound) return true;
    if (fileRead != platform::errSecSuccess) return false;  // the file answers for itself
    bool moved = false;
    OSStatus keyringRead = readData(*keyring_, a, &inKeyring);
    if (keyringRead == platform::errSecSuccess) {
      if (*inKeyring == *inFile) {
        // Added by an earlier move that did not get to delete the file's copy.
        file_->deleteItems(nameQuery(a));
      } else {
        note("[kestrane] key store: the keyring and keychain.sqlite3 hold different items for " + *a.service +
             "; the keyring's is used and the file's is kept");
      }
      moved = true;
    } else if (keyringRead == platform::errSecItemNotFound) {
      KeychainQuery item = nameQuery(a);
      item.emplace_back(platform::kSecAttrAccessible,
                        std::string(platform::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly));
      item.emplace_back(platform::kSecAttrSynchronizable, false);
      item.emplace_back(platform::kSecValueData, *inFile);
      OSStatus added = keyring_->add(item);
      wipe(std::get<Bytes>(item.back().second));
      if (added == platform::errSecSuccess) {
        OSStatus again = readData(*keyring_, a, &readBack);
        if (again == platform::errSecSuccess && *readBack == *inFile) {
          // Only now is the file's copy let go; a failed delete leaves two
          // equal copies, which the next call tidies.
          file_->deleteItems(nameQuery(a));
          moved = true;
        } else if (again == platform::errSecSuccess) {
          // Not what was added: undone, and the file's item stays in use.
          keyring_->deleteItems(nameQuery(a));
        }
      }
    }
    wipe(inFile);
    wipe(inKeyring);
    wipe(readBack);
    return moved;
  }

  static void note(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

  std::shared_ptr<platform::Keychain> keyring_;
  std::string dataDir_, filePath_;
  int lockTimeoutMs_;
  std::recursive_mutex mutex_;
  std::shared_ptr<platform::Keychain> file_;
  bool fileGone_ = false;
  // Names the keyring serves from now on: moved, or not in the file.
  std::set<std::tuple<std::string, std::string, std::string>> moved_;
  int lockFd_ = -1;
};

}  // namespace

std::shared_ptr<platform::Keychain> makeSecretServiceKeychain(SecretServiceOptions options) {
  return std::make_shared<SecretServiceKeychain>(std::move(options));
}

bool secretServiceRunning() {
  std::string address = sessionBusAddress();
  if (address.empty()) return false;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return false;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

std::shared_ptr<platform::Keychain> makeMigratingKeychain(std::shared_ptr<platform::Keychain> keyring,
                                                          const std::string& dataDir, int lockTimeoutMs) {
  return std::make_shared<MigratingKeychain>(std::move(keyring), dataDir, lockTimeoutMs);
}

std::shared_ptr<platform::Keychain> makeDesktopKeychain(const std::string& dataDir) {
  if (!secretServiceRunning()) {
    std::fprintf(stderr, "[kestrane] key store: %s/keychain.sqlite3 (no Secret Service on the session bus)\n",
                 dataDir.c_str());
    return makeSqliteKeychain(dataDir);
  }
  std::fprintf(stderr, "[kestrane] key store: the session keyring (Secret Service)\n");
  // The move's store holds the lock file for the keyring's transactions too.
  return makeMigratingKeychain(makeSecretServiceKeychain({}), dataDir);
}

}  // namespace linuxp
