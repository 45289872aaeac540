// SetTime on org.freedesktop.timedate1 over the system bus, bounded, never interactive, silent.
#include "platform/posix/timedated_client.h"

#include <gio/gio.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The GUI waits only for a clock call already under way when 按钮1 stops the loop, so the whole
// call, connecting included, must end within this.
constexpr gint64 kBoundUs = 2 * G_USEC_PER_SEC;
// How long an attempt to connect may go on after it was cancelled at the bound before it is
// left to finish on its own.
constexpr gint64 kCancelGraceUs = 200 * 1000;

constexpr char kService[] = "org.freedesktop.timedate1";
constexpr char kObject[] = "/org/freedesktop/timedate1";

// One private connection, kept for the next pass and replaced when the bus closes it or the
// system bus's address changes. It is never closed on purpose: a bus connection needs nothing
// at process end, the kernel closes the socket. Unlike the shared g_bus_get one it does not end
// the process when the bus goes away. context is the main context it was made in, where it
// delivers its signals.
struct CachedBus {
    std::mutex guard;
    GDBusConnection* connection = nullptr;
    GMainContext* context = nullptr;
    std::string address;
};

CachedBus& Cache() {
    static CachedBus* cache = new CachedBus;  // outlives every static destructor on purpose
    return *cache;
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, GErrorFree>;

// What a connection attempt leaves for its caller; shared with the callback, so that a caller
// that stops waiting leaves the callback something valid to write to.
struct Attempt {
    bool done = false;
    GDBusConnection* connection = nullptr;
    GError* error = nullptr;
    ~Attempt() {
        if (connection != nullptr)
            g_object_unref(connection);
        if (error != nullptr)
            g_error_free(error);
    }
};

void OnConnected(GObject*, GAsyncResult* result, gpointer data) {
    auto* attempt = static_cast<std::shared_ptr<Attempt>*>(data);
    (*attempt)->connection = g_dbus_connection_new_for_address_finish(result, &(*attempt)->error);
    (*attempt)->done = true;
    delete attempt;
}

gboolean OnDeadline(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

gboolean OnGiveUp(gpointer given_up) {
    *static_cast<bool*>(given_up) = true;
    return G_SOURCE_REMOVE;
}

// Connects and says Hello to the bus at address, giving up at deadline (monotonic µs). The
// attempt runs on a main context of its own, so no other loop of the program is touched; the
// connection keeps that context for its signals.
GDBusConnection* Connect(const std::string& address, GMainContext* context, gint64 deadline,
                         Error& error) {
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    auto attempt = std::make_shared<Attempt>();
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, OnConnected, new std::shared_ptr<Attempt>(attempt));
    const gint64 left = deadline - g_get_monotonic_time();
    const guint left_ms = static_cast<guint>(left > 0 ? left / 1000 : 0);
    GSource* timer = g_timeout_source_new(left_ms);
    g_source_set_callback(timer, OnDeadline, cancellable, nullptr);
    g_source_attach(timer, context);
    bool given_up = false;
    GSource* last_timer = g_timeout_source_new(left_ms + kCancelGraceUs / 1000);
    g_source_set_callback(last_timer, OnGiveUp, &given_up, nullptr);
    g_source_attach(last_timer, context);
    while (!attempt->done && !given_up)
        g_main_context_iteration(context, TRUE);
    for (GSource* source : {timer, last_timer}) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    g_main_context_pop_thread_default(context);
    g_object_unref(cancellable);
    if (!attempt->done) {
        error.reset(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "bus did not answer"));
        return nullptr;
    }
    if (attempt->connection == nullptr) {
        error.reset(attempt->error);
        attempt->error = nullptr;
        return nullptr;
    }
    GDBusConnection* connection = attempt->connection;
    attempt->connection = nullptr;
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

// Runs what is still queued on a context of ours, then lets it go. A closed connection's
// "closed" signal waits there holding the connection, and the connection holds the context: run
// it, or the socket and the context's eventfd stay open for good, one pair per restart of the bus.
void Drain(GMainContext* context) {
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
}

void LetGo(CachedBus& cache) {
    g_object_unref(cache.connection);
    cache.connection = nullptr;
    Drain(cache.context);
    cache.context = nullptr;
}

// The cached connection to the system bus, made afresh when needed; a new reference.
GDBusConnection* SystemBus(gint64 deadline, Error& error) {
    GError* raw = nullptr;
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
    if (found == nullptr) {
        error.reset(raw);
        return nullptr;
    }
    const std::string address = found;
    g_free(found);
    CachedBus& cache = Cache();
    std::lock_guard lock(cache.guard);
    if (cache.connection != nullptr &&
        (cache.address != address || g_dbus_connection_is_closed(cache.connection)))
        LetGo(cache);
    if (cache.connection == nullptr) {
        GMainContext* context = g_main_context_new();
        cache.connection = Connect(address, context, deadline, error);
        if (cache.connection == nullptr) {
            Drain(context);
            return nullptr;
        }
        cache.context = context;
        cache.address = address;
    }
    return G_DBUS_CONNECTION(g_object_ref(cache.connection));
}

bool NameIs(const char* name, const char* expected) {
    return std::strcmp(name, expected) == 0;
}

bool NameStarts(const char* name, const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The Win32 error that tells a caller of SetLocalTime why the service did not set the clock.
DWORD ErrorFor(const GError* error) {
    if (gchar* remote = g_dbus_error_get_remote_error(error)) {
        const std::unique_ptr<gchar, decltype(&g_free)> name(remote, g_free);
        const char* n = name.get();
        // polkit said no, or would have needed a password that this program never asks for.
        if (NameIs(n, "org.freedesktop.DBus.Error.AccessDenied") ||
            NameIs(n, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") ||
            NameIs(n, "org.freedesktop.DBus.Error.AuthFailed"))
            return ERROR_PRIVILEGE_NOT_HELD;
        // An NTP client owns the clock while automatic synchronisation is on.
        if (NameIs(n, "org.freedesktop.timedate1.AutomaticTimeSyncEnabled"))
            return ERROR_BUSY;
        if (NameIs(n, "org.freedesktop.DBus.Error.ServiceUnknown") ||
            NameIs(n, "org.freedesktop.DBus.Error.NameHasNoOwner") ||
            NameIs(n, "org.freedesktop.DBus.Error.UnknownObject") ||
            NameIs(n, "org.freedesktop.DBus.Error.UnknownInterface") ||
            NameIs(n, "org.freedesktop.DBus.Error.UnknownMethod") ||
            NameStarts(n, "org.freedesktop.DBus.Error.Spawn."))
            return ERROR_SERVICE_NOT_ACTIVE;
        if (NameIs(n, "org.freedesktop.DBus.Error.NoReply") ||
            NameIs(n, "org.freedesktop.DBus.Error.Timeout") ||
            NameIs(n, "org.freedesktop.DBus.Error.TimedOut"))
            return ERROR_TIMEOUT;
        if (NameIs(n, "org.freedesktop.DBus.Error.InvalidArgs"))
            return ERROR_INVALID_PARAMETER;
        return ERROR_GEN_FAILURE;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return ERROR_TIMEOUT;
    // No bus to reach (no socket, refused, closed): no time service either.
    return ERROR_SERVICE_NOT_ACTIVE;
}

}  // namespace

DWORD AskTimedatedToSetTime(std::int64_t usec_utc) {
    const gint64 deadline = g_get_monotonic_time() + kBoundUs;
    Error error;
    GDBusConnection* bus = SystemBus(deadline, error);
    if (bus == nullptr)
        return ErrorFor(error.get());
    const gint64 left_ms = (deadline - g_get_monotonic_time()) / 1000;
    if (left_ms <= 0) {
        g_object_unref(bus);
        return ERROR_TIMEOUT;
    }
    GError* raw = nullptr;
    // relative = false: an absolute time. interactive = false, and no flag that allows
    // interactive authorisation: polkit answers at once and no password dialog ever appears.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kObject, kService, "SetTime",
        g_variant_new("(xbb)", static_cast<gint64>(usec_utc), FALSE, FALSE), G_VARIANT_TYPE("()"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(left_ms), nullptr, &raw);
    g_object_unref(bus);
    if (reply == nullptr) {
        error.reset(raw);
        return ErrorFor(error.get());
    }
    g_variant_unref(reply);
    return ERROR_SUCCESS;
}
