// A system bus of the test's own: a dbus-daemon on a socket in a scratch folder, named by
// DBUS_SYSTEM_BUS_ADDRESS, and python3-dbusmock's timedated on it, made to refuse as timedated
// does. The machine's own bus and time service are never reached.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct SetTimeCall {
    std::int64_t usec_utc;
    bool relative;
    bool interactive;
};

class PrivateSystemBus {
public:
    PrivateSystemBus() = default;
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;
    ~PrivateSystemBus();

    // Starts the bus and points DBUS_SYSTEM_BUS_ADDRESS at it; false when it could not.
    bool Start();
    const std::string& Address() const { return address_; }
    // A path where no bus listens, in the same scratch folder.
    std::string Nowhere() const { return "unix:path=" + folder_ + "/nowhere"; }

    // Ends the bus and starts it again at the same address, as a restart of the system's bus
    // does; every connection to it is closed, timedated's too.
    bool RestartBus();

    // timedated with automatic synchronisation off, whose SetTime refuses while it is on.
    bool StartTimedated();
    void StopTimedated();
    // Replaces the body of SetTime (Python, with self and args, as dbusmock runs it).
    bool SetTimeRuns(const std::string& python);
    bool SetNtp(bool on);
    std::vector<SetTimeCall> SetTimeCalls();

private:
    bool StartBus();
    GVariant* CallMock(const char* interface, const char* method, GVariant* parameters);

    std::string folder_;
    std::string address_;
    pid_t daemon_ = -1;
    pid_t timedated_ = -1;
    GDBusConnection* control_ = nullptr;
};

// Where the timedated mock comes from: /usr/bin/python3 carries Debian's python3-dbusmock.
inline constexpr char kTimedatedRefusesWhileNtp[] =
    "if self.Get('org.freedesktop.timedate1', 'NTP'):\n"
    "    raise dbus.exceptions.DBusException('Automatic time synchronization is enabled',\n"
    "        name='org.freedesktop.timedate1.AutomaticTimeSyncEnabled')\n";
