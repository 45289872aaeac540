// The private system bus and the timedated mock on it, started and stopped by the tests.
#include "private_system_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace {

constexpr char kService[] = "org.freedesktop.timedate1";
constexpr char kObject[] = "/org/freedesktop/timedate1";
constexpr char kMock[] = "org.freedesktop.DBus.Mock";

// Starts a program whose output goes to log, out of the test's own.
pid_t Spawn(std::vector<std::string> args, const std::string& log) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdout opens on the log in append mode and stderr is then made its copy, so both streams
    // share one file; the dup2 must come after the open.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // argv[0] must be a full path, as posix_spawn does not search PATH; a failed spawn gives -1,
    // which callers test with <= 0.
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

void End(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);  // a mock stuck in a call that never answers ignores gentler signals
    // Reaping leaves no zombie, and resetting pid to -1 makes a second End do nothing, as when the
    // destructor runs after StopTimedated.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Waits up to ten seconds for check to hold, trying every 20 ms.
template <typename Check>
bool Within10s(Check check) {
    // 500 tries 20 ms apart make the ten seconds; check runs before the first sleep, so an
    // immediate success costs no wait.
    for (int i = 0; i < 500; ++i) {
        if (check())
            return true;
        g_usleep(20000);
    }
    return false;
}

}  // namespace

PrivateSystemBus::~PrivateSystemBus() {
    if (control_ != nullptr)
        g_object_unref(control_);
    End(timedated_);
    End(daemon_);
    if (!folder_.empty())
        std::filesystem::remove_all(folder_);
}

bool PrivateSystemBus::Start() {
    char folder[] = "/tmp/tockmere-bus-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return false;
    folder_ = folder;
    // The socket sits in the scratch folder, and the address stays fixed so that RestartBus can
    // start a new daemon on the same path.
    address_ = "unix:path=" + folder_ + "/system_bus_socket";
    return StartBus();
}

bool PrivateSystemBus::StartBus() {
    // A session-style configuration: no policy but the bus's defaults, no activation of the
    // machine's services.
    daemon_ = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                     "--address=" + address_},
                    folder_ + "/dbus-daemon.log");
    if (daemon_ <= 0)
        return false;
    // Set only after the daemon is spawned, replacing any earlier value; the timedated mock
    // spawned later inherits it.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    // The daemon may not be listening yet, so connecting is retried; on success control_ is a bus
    // connection that has authenticated and registered with the daemon.
    return Within10s([this] {
        control_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        return control_ != nullptr;
    });
}

bool PrivateSystemBus::StartTimedated() {
    // --system makes dbusmock use the bus named by DBUS_SYSTEM_BUS_ADDRESS; NTP starts false so
    // SetTime is not refused.
    timedated_ = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "timedated",
                        "--parameters", R"({"NTP": false})"},
                       folder_ + "/timedated.log");
    if (timedated_ <= 0)
        return false;
    // Polls the daemon's NameHasOwner until the mock owns the service name; a failed call, with a
    // null reply, counts as not yet owned.
    const bool owned = Within10s([this] {
        GVariant* reply = g_dbus_connection_call_sync(
            control_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        gboolean has_owner = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &has_owner);
            g_variant_unref(reply);
        }
        return has_owner != FALSE;
    });
    return owned && SetTimeRuns(kTimedatedRefusesWhileNtp);
}

bool PrivateSystemBus::RestartBus() {
    // The test's own connection is closed and let go in full first: its "closed" signal waits in
    // this thread's default main context, holding the connection, until the context runs.
    if (control_ != nullptr) {
        g_dbus_connection_close_sync(control_, nullptr, nullptr);
        g_object_unref(control_);
        control_ = nullptr;
        // Runs pending sources without blocking until none are left, so the closed signal is
        // delivered and its hold on the connection released.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    // The mock is ended and not restarted; a test that needs timedated again calls StartTimedated.
    End(timedated_);
    End(daemon_);
    std::filesystem::remove(folder_ + "/system_bus_socket");
    return StartBus();
}

void PrivateSystemBus::StopTimedated() {
    End(timedated_);
}

GVariant* PrivateSystemBus::CallMock(const char* interface, const char* method,
                                     GVariant* parameters) {
    // Five-second timeout; null on any failure or error reply from the mock, otherwise a reply the
    // caller must unref.
    return g_dbus_connection_call_sync(control_, kService, kObject, interface, method, parameters,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

bool PrivateSystemBus::SetTimeRuns(const std::string& python) {
    // AddMethod takes interface, name, in-signature, out-signature and Python code; xbb is
    // SetTime's int64 time and two booleans, and the empty out-signature returns nothing.
    GVariant* reply =
        CallMock(kMock, "AddMethod",
                 g_variant_new("(sssss)", kService, "SetTime", "xbb", "", python.c_str()));
    if (reply == nullptr)
        return false;
    g_variant_unref(reply);
    return true;
}

bool PrivateSystemBus::SetNtp(bool on) {
    GVariant* reply =
        CallMock("org.freedesktop.DBus.Properties", "Set",
                 g_variant_new("(ssv)", kService, "NTP", g_variant_new_boolean(on ? TRUE : FALSE)));
    if (reply == nullptr)
        return false;
    g_variant_unref(reply);
    return true;
}

std::vector<SetTimeCall> PrivateSystemBus::SetTimeCalls() {
    std::vector<SetTimeCall> calls;
    // One (timestamp, arguments) entry per SetTime call the mock recorded; a failed call gives an
    // empty list.
    GVariant* reply = CallMock(kMock, "GetMethodCalls", g_variant_new("(s)", "SetTime"));
    if (reply == nullptr)
        return calls;
    GVariantIter* list = nullptr;
    g_variant_get(reply, "(a(tav))", &list);
    guint64 when = 0;
    GVariantIter* args = nullptr;
    // g_variant_iter_loop frees the previous round's args itself; a call with fewer than three
    // arguments is skipped.
    while (g_variant_iter_loop(list, "(tav)", &when, &args)) {
        GVariant* usec = nullptr;
        GVariant* relative = nullptr;
        GVariant* interactive = nullptr;
        if (g_variant_iter_next(args, "v", &usec) && g_variant_iter_next(args, "v", &relative) &&
            g_variant_iter_next(args, "v", &interactive))
            calls.push_back({g_variant_get_int64(usec), g_variant_get_boolean(relative) != FALSE,
                             g_variant_get_boolean(interactive) != FALSE});
        for (GVariant* v : {usec, relative, interactive})
            if (v != nullptr)
                g_variant_unref(v);
    }
    g_variant_iter_free(list);
    g_variant_unref(reply);
    return calls;
}
