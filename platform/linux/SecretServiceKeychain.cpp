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
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "DataDirectory.h"
#include "SessionBus.h"
#include "SqliteKeychain.h"
#include "platform/foundation/KeychainAttributes.h"
#include "platform/foundation/Mutex.h"

namespace linuxp {
namespace {

using platform::Bytes;
using platform::KeychainAttributes;
using platform::KeychainCall;
using platform::KeychainQuery;
using platform::KeychainValue;
using platform::OSStatus;

// The schema's reserved fields stay zero (value-initialised).
SecretSchema makeSchema() {
  SecretSchema s{};
  s.name = "com.kestrane.platform.KeychainItem";
  s.flags = SECRET_SCHEMA_NONE;
  const SecretSchemaAttribute attributes[] = {
      {"class", SECRET_SCHEMA_ATTRIBUTE_STRING},           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},         {"accessible", SECRET_SCHEMA_ATTRIBUTE_STRING},
      {"synchronizable", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN}, {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING}};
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

bool hasProfile(SecretItem* item) {
  GHashTable* attributes = secret_item_get_attributes(item);
  bool has = attributes && g_hash_table_contains(attributes, "profile");
  if (attributes) g_hash_table_unref(attributes);
  return has;
}

// Drops from `items` those that carry a profile, or those that do not.
void keepItems(ItemList& items, bool withProfile) {
  for (GList* l = items.list; l;) {
    GList* next = l->next;
    if (hasProfile(static_cast<SecretItem*>(l->data)) != withProfile) {
      g_object_unref(l->data);
      items.list = g_list_delete_link(items.list, l);
    }
    l = next;
  }
}

// ---- the data folder's id ---------------------------------------------------

constexpr std::size_t kProfileLength = 32;  // hex digits of 16 random bytes

bool isProfile(const std::string& text) {
  return text.size() == kProfileLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The id in `path`: errSecItemNotFound when there is no file, errSecNotAvailable
// when it cannot be read or holds no id.
OSStatus readProfile(const std::string& path, std::string* id) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? platform::errSecItemNotFound : platform::errSecNotAvailable;
  char buffer[kProfileLength + 2];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!isProfile(text)) return platform::errSecNotAvailable;
  *id = text;
  return platform::errSecSuccess;
}

// Makes the folder's id in `path`, whole or not at all (written aside, then
// linked in place, which fails when another user made one first: that one is
// the id then), and on disk before the item that will carry it is made.
OSStatus makeProfile(const std::string& folder, const std::string& path, std::string* id) {
  if (!ensurePrivateDirectory(folder)) return platform::errSecNotAvailable;
  std::uint8_t bytes[kProfileLength / 2];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return platform::errSecNotAvailable;
  std::string text;
  for (std::uint8_t b : bytes) {
    static const char digits[] = "0123456789abcdef";
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  std::string aside = path + ".XXXXXX";
  int fd = ::mkostemp(aside.data(), O_CLOEXEC);
  if (fd < 0) return platform::errSecNotAvailable;
  std::string line = text + "\n";
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  ::close(fd);
  bool linked = written && ::link(aside.c_str(), path.c_str()) == 0;
  int error = errno;
  ::unlink(aside.c_str());
  if (!linked) return written && error == EEXIST ? readProfile(path, id) : platform::errSecNotAvailable;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  *id = text;
  return platform::errSecSuccess;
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
    platform::RecursiveMutexLock lock(mutex_);
    if (result) result->reset();
    KeychainAttributes q;
    if (!parseKeychainQuery(KeychainCall::CopyMatching, query, q)) return platform::errSecParam;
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
    platform::RecursiveMutexLock lock(mutex_);
    KeychainAttributes a;
    if (!parseKeychainQuery(KeychainCall::Add, attributes, a)) return platform::errSecParam;
    ItemList existing;
    if (OSStatus s = search(a, false, false, &existing); s != platform::errSecSuccess) return s;
    if (existing.list) return platform::errSecDuplicateItem;

    GError* error = nullptr;
    SecretService* service = service_.get();  // read here: the lambda is a function of its own, holding nothing
    Ref<SecretCollection> collection(finish<SecretCollection*>(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, data);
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
    std::string id;
    if (OSStatus s = profile(true, &id); s != platform::errSecSuccess) return s;
    if (!id.empty()) table.set("profile", id);
    std::string label = *a.service + " (" + *a.account + ")";
    if (!options_.dataFolder.empty()) label += " for " + options_.dataFolder;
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
    platform::RecursiveMutexLock lock(mutex_);
    KeychainAttributes q;
    if (!parseKeychainQuery(KeychainCall::Delete, query, q)) return platform::errSecParam;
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
    platform::RecursiveMutexLock lock(mutex_);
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
  bool await(Pending& pending, bool cancelLate) REQUIRES(mutex_) {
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
  T finish(Start start, End end) REQUIRES(mutex_) {
    Pending pending;
    g_main_context_push_thread_default(context_);
    start(pending.cancellable, &Pending::ready, &pending);
    await(pending, true);
    T answer = end(pending.result);
    g_main_context_pop_thread_default(context_);
    return answer;
  }

  // The status of a failed call; a connection that may be gone is dropped.
  OSStatus fail(GError* error, OSStatus fallback) REQUIRES(mutex_) {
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
  OSStatus connect() REQUIRES(mutex_) {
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

  // The items of the store's folder named by the query, locked ones included,
  // with their secrets when asked (for the unlocked ones; nothing is unlocked
  // for it). The default folder's store first adopts the items without a
  // profile when it has none of that name.
  OSStatus search(const KeychainAttributes& q, bool withFlags, bool loadSecrets, ItemList* out) REQUIRES(mutex_) {
    if (OSStatus s = connect(); s != platform::errSecSuccess) return s;
    if (options_.dataFolder.empty()) {
      if (OSStatus s = searchKeyring(q, withFlags, loadSecrets, nullptr, out); s != platform::errSecSuccess) return s;
      keepItems(*out, false);
      return platform::errSecSuccess;
    }
    std::string id;
    OSStatus known = profile(false, &id);
    if (known != platform::errSecSuccess && known != platform::errSecItemNotFound) return known;
    if (known == platform::errSecSuccess) {
      if (OSStatus s = searchKeyring(q, withFlags, loadSecrets, &id, out); s != platform::errSecSuccess) return s;
    }
    if (out->list || !options_.adoptsItemsWithoutProfile) return platform::errSecSuccess;
    bool adopted = false;
    if (OSStatus s = adopt(q, &adopted); s != platform::errSecSuccess) return s;
    if (!adopted) return platform::errSecSuccess;
    if (OSStatus s = profile(false, &id); s != platform::errSecSuccess) return s;
    return searchKeyring(q, withFlags, loadSecrets, &id, out);
  }

  // Gives the items without a profile named by `q` the folder's id, in place
  // (the secret is not copied, so nothing can be lost between two copies).
  OSStatus adopt(const KeychainAttributes& q, bool* adopted) REQUIRES(mutex_) {
    ItemList items;
    if (OSStatus s = searchKeyring(q, false, false, nullptr, &items); s != platform::errSecSuccess) return s;
    keepItems(items, false);
    if (!items.list) return platform::errSecSuccess;
    for (GList* l = items.list; l; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return platform::errSecInteractionNotAllowed;
    std::string id;
    if (OSStatus s = profile(true, &id); s != platform::errSecSuccess) return s;
    for (GList* l = items.list; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      Attributes table;
      if (GHashTable* had = secret_item_get_attributes(item)) {
        GHashTableIter it;
        gpointer name = nullptr, value = nullptr;
        g_hash_table_iter_init(&it, had);
        while (g_hash_table_iter_next(&it, &name, &value))
          if (std::strcmp(static_cast<const char*>(name), "xdg:schema") != 0)
            table.set(static_cast<const char*>(name), static_cast<const char*>(value));
        g_hash_table_unref(had);
      }
      table.set("profile", id);
      GError* error = nullptr;
      bool done =
          finish<gboolean>([&](GCancellable* c, GAsyncReadyCallback cb,
                               gpointer d) { secret_item_set_attributes(item, schema(), table.table, c, cb, d); },
                           [&](GAsyncResult* r) { return secret_item_set_attributes_finish(item, r, &error); });
      if (!done) return fail(error, platform::errSecNotAvailable);
      *adopted = true;
    }
    return platform::errSecSuccess;
  }

  // The keyring's items named by the query, of the profile `id` when given.
  OSStatus searchKeyring(const KeychainAttributes& q, bool withFlags, bool loadSecrets, const std::string* id,
                         ItemList* out) REQUIRES(mutex_) {
    Attributes table;
    nameAttributes(q, table, withFlags);
    if (id) table.set("profile", *id);
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GError* error = nullptr;
    SecretService* service = service_.get();
    out->list =
        finish<GList*>([&](GCancellable* c, GAsyncReadyCallback cb,
                           gpointer d) { secret_service_search(service, schema(), table.table, flags, c, cb, d); },
                       [&](GAsyncResult* r) { return secret_service_search_finish(service, r, &error); });
    if (error) return fail(error, platform::errSecNotAvailable);
    return platform::errSecSuccess;
  }

  // The folder's id ("" for the store of items without one); errSecItemNotFound
  // when the folder has none yet and `make` is false.
  OSStatus profile(bool make, std::string* id) REQUIRES(mutex_) {
    if (options_.dataFolder.empty()) {
      id->clear();
      return platform::errSecSuccess;
    }
    if (profile_.empty()) {
      const std::string path = options_.dataFolder + "/keychain.id";
      OSStatus s = readProfile(path, &profile_);
      if (s == platform::errSecItemNotFound && make) s = makeProfile(options_.dataFolder, path, &profile_);
      if (s == platform::errSecNotAvailable && !saidUnreadable_) {
        saidUnreadable_ = true;
        std::fprintf(stderr, "[kestrane] key store: %s cannot be read as an id; the keyring is not used\n",
                     path.c_str());
      }
      if (s != platform::errSecSuccess) return s;
    }
    *id = profile_;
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
  // Held over each whole call, the waits on the keyring included. Recursive:
  // `transaction` holds it while its body calls this store again.
  platform::RecursiveMutex mutex_;
  GMainContext* context_;  // iterated only with mutex_ held (await, finish, connect)
  Ref<SecretService> service_ GUARDED_BY(mutex_);
  std::unique_ptr<Pending> opening_ GUARDED_BY(mutex_);
  bool inTransaction_ GUARDED_BY(mutex_) = false;
  std::string profile_ GUARDED_BY(mutex_);  // the folder's id, once read or made
  bool saidUnreadable_ GUARDED_BY(mutex_) = false;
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
    platform::RecursiveMutexLock lock(mutex_);
    platform::Keychain* store = nullptr;
    if (OSStatus s = storeFor(query, &store); s != platform::errSecSuccess) return s;
    return store->copyMatching(query, result);
  }
  OSStatus add(const KeychainQuery& attributes) override {
    platform::RecursiveMutexLock lock(mutex_);
    platform::Keychain* store = nullptr;
    if (OSStatus s = storeFor(attributes, &store); s != platform::errSecSuccess) return s;
    return store->add(attributes);
  }
  OSStatus deleteItems(const KeychainQuery& query) override {
    platform::RecursiveMutexLock lock(mutex_);
    platform::Keychain* store = nullptr;
    if (OSStatus s = storeFor(query, &store); s != platform::errSecSuccess) return s;
    return store->deleteItems(query);
  }
  OSStatus transaction(const std::function<bool()>& body) override {
    platform::RecursiveMutexLock lock(mutex_);
    if (lockFd_ >= 0) return platform::errSecParam;
    if (OSStatus s = takeLock(); s != platform::errSecSuccess) return s;
    if (body) body();
    releaseLock();
    return platform::errSecSuccess;
  }

 private:
  OSStatus takeLock() REQUIRES(mutex_) {
    if (!ensurePrivateDirectory(dataDir_)) return platform::errSecNotAvailable;
    int fd = SecretServiceKeychain::lockFile(dataDir_ + "/keychain.lock", lockTimeoutMs_);
    if (fd < 0) return fd == -2 ? platform::errSecInteractionNotAllowed : platform::errSecNotAvailable;
    lockFd_ = fd;
    return platform::errSecSuccess;
  }
  void releaseLock() REQUIRES(mutex_) {
    ::close(lockFd_);
    lockFd_ = -1;
  }

  // The store that serves a call: the keyring, once the named item is no
  // longer in the file (or never was); the file while its item could not be
  // moved. A call that names no single item goes to the keyring.
  OSStatus storeFor(const KeychainQuery& query, platform::Keychain** store) REQUIRES(mutex_) {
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
  bool move(const KeychainAttributes& a) REQUIRES(mutex_) {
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
  // Recursive: `transaction` holds it while its body calls this store again.
  platform::RecursiveMutex mutex_;
  std::shared_ptr<platform::Keychain> file_ GUARDED_BY(mutex_);
  bool fileGone_ GUARDED_BY(mutex_) = false;
  // Names the keyring serves from now on: moved, or not in the file.
  std::set<std::tuple<std::string, std::string, std::string>> moved_ GUARDED_BY(mutex_);
  int lockFd_ GUARDED_BY(mutex_) = -1;
};

// The key store of a folder whose key is in the keyring, while no Secret
// Service runs: it refuses every call, touching nothing, and looks for the
// Secret Service again at most once a second (the look opens a bus connection);
// once one runs, the keyring's store serves from then on.
class KeyringWhenBack : public platform::Keychain {
 public:
  explicit KeyringWhenBack(std::function<std::shared_ptr<platform::Keychain>()> make)
      : make_(std::move(make)), looked_(std::chrono::steady_clock::now()) {}

  OSStatus copyMatching(const KeychainQuery& query, std::optional<KeychainValue>* result) override {
    if (result) result->reset();
    auto store = keyring();
    return store ? store->copyMatching(query, result) : platform::errSecNotAvailable;
  }
  OSStatus add(const KeychainQuery& attributes) override {
    auto store = keyring();
    return store ? store->add(attributes) : platform::errSecNotAvailable;
  }
  OSStatus deleteItems(const KeychainQuery& query) override {
    auto store = keyring();
    return store ? store->deleteItems(query) : platform::errSecNotAvailable;
  }
  OSStatus transaction(const std::function<bool()>& body) override {
    auto store = keyring();
    return store ? store->transaction(body) : platform::errSecNotAvailable;
  }

 private:
  std::shared_ptr<platform::Keychain> keyring() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    if (store_) return store_;
    auto now = std::chrono::steady_clock::now();
    if (now - looked_ < std::chrono::seconds(1)) return nullptr;
    looked_ = now;
    if (!secretServiceRunning()) return nullptr;
    store_ = make_();
    return store_;
  }

  std::function<std::shared_ptr<platform::Keychain>()> make_;
  platform::Mutex mutex_;
  std::chrono::steady_clock::time_point looked_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::Keychain> store_ GUARDED_BY(mutex_);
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

bool dataFolderUsesKeyring(const std::string& dataDir) {
  struct stat st {};
  return ::lstat((dataDir + "/keychain.id").c_str(), &st) == 0 ||
         ::lstat((dataDir + "/keychain.lock").c_str(), &st) == 0;
}

std::shared_ptr<platform::Keychain> makeDesktopKeychain(const std::string& dataDir, int timeoutMs) {
  auto keyring = [dataDir, timeoutMs] {
    SecretServiceOptions options;
    options.timeoutMs = timeoutMs;
    options.dataFolder = dataDir;
    options.adoptsItemsWithoutProfile = sameFolder(dataDir, defaultDataDirectory());
    // The move's store holds the lock file for the keyring's transactions too.
    return makeMigratingKeychain(makeSecretServiceKeychain(options), dataDir, timeoutMs);
  };
  if (secretServiceRunning()) {
    std::fprintf(stderr, "[kestrane] key store: the session keyring (Secret Service)\n");
    return keyring();
  }
  if (dataFolderUsesKeyring(dataDir)) {
    std::fprintf(stderr,
                 "[kestrane] key store: no Secret Service on the session bus, and %s keeps its key in the session "
                 "keyring: secure requests answer nothing until the keyring is back\n",
                 dataDir.c_str());
    return std::make_shared<KeyringWhenBack>(keyring);
  }
  std::fprintf(stderr, "[kestrane] key store: %s/keychain.sqlite3 (no Secret Service on the session bus)\n",
               dataDir.c_str());
  return makeSqliteKeychain(dataDir);
}

}  // namespace linuxp
