// Local wall-clock time to UTC with the machine's zone file, whatever TZ the process was given.
#include "platform/posix/machine_time_zone.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The system's zone lives here; systemd-timedated and the C library read the same file.
constexpr char kMachineZoneFile[] = "/etc/localtime";
// No zone's offset reaches a day, so every offset that can apply to a local time is in force
// somewhere within this distance of it.
constexpr std::int64_t kReach = 26 * 3600;
// The fixed header of a TZif file, which starts with its magic "TZif".
constexpr std::size_t kTzifHeaderSize = 44;

struct ZoneUnref {
    void operator()(GTimeZone* zone) const { g_time_zone_unref(zone); }
};
using Zone = std::unique_ptr<GTimeZone, ZoneUnref>;

// GLib reads the TZif file itself, its footer rule included, when given an absolute path; the
// TZ variable plays no part. Each call reads the file again (GLib drops a zone with its last
// reference), so a zone the administrator changes takes effect at the next pass. GLib carries
// the footer rule on to the year 2999; after that the zone keeps its last offset.
Zone OpenMachineZone() {
    std::FILE* file = std::fopen(kMachineZoneFile, "rb");
    // A machine without the file keeps UTC, as the C library and timedated both read it.
    if (file == nullptr)
        return errno == ENOENT ? Zone(g_time_zone_new_utc()) : nullptr;
    // GLib complains aloud about a file that is not TZif; this layer fails silently instead.
    char header[kTzifHeaderSize];
    const bool tzif = std::fread(header, 1, sizeof header, file) == sizeof header &&
                      std::memcmp(header, "TZif", 4) == 0;
    std::fclose(file);
    if (!tzif)
        return nullptr;  // better no step than a guessed zone
    return Zone(g_time_zone_new_identifier(kMachineZoneFile));
}

}  // namespace

std::optional<std::int64_t> MachineLocalToUtc(std::int64_t local_seconds, std::int64_t now_utc) {
    const Zone zone = OpenMachineZone();
    if (!zone)
        return std::nullopt;
    GTimeZone* tz = zone.get();
    const int first = g_time_zone_find_interval(tz, G_TIME_TYPE_UNIVERSAL, local_seconds - kReach);
    const int last = g_time_zone_find_interval(tz, G_TIME_TYPE_UNIVERSAL, local_seconds + kReach);
    std::optional<std::int64_t> nearest;
    std::optional<std::int64_t> across_gap;
    for (int interval = first; interval <= last; ++interval) {
        const std::int64_t utc = local_seconds - g_time_zone_get_offset(tz, interval);
        const int found = g_time_zone_find_interval(tz, G_TIME_TYPE_UNIVERSAL, utc);
        if (found == interval) {
            // A local time the zone shows twice (the hour the clocks go back) has two readings.
            // The one nearest the machine's clock is what Windows' use of the zone's present
            // state gives: before the change the summer reading, after it the winter one.
            const auto distance = [now_utc](std::int64_t t) {
                return t > now_utc ? t - now_utc : now_utc - t;
            };
            if (!nearest || distance(utc) < distance(*nearest))
                nearest = utc;
        } else if (found > interval) {
            // The offset of this interval carries the time past the interval's end: the local
            // time lies in a gap the next change skips. Keep the reading under the offset in
            // force before the change, the latest such one.
            across_gap = utc;
        }
    }
    if (nearest)
        return nearest;
    // The spring gap (02:30 on the night the clocks go forward): only a clock that has not yet
    // applied the change shows such a time, so it is read with the offset in force before the
    // change, as the zone's rules carry it on: 02:30 becomes 03:30 summer time.
    return across_gap;
}
