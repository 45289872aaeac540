// The machine's own time zone (/etc/localtime), read afresh for each conversion and never from
// the calling process's TZ.
#pragma once

#include <cstdint>
#include <optional>

// The UTC instant (seconds since 1970) at which the machine's zone shows local_seconds (the local
// wall-clock time counted like a UTC time). now_utc picks between the two readings of an hour
// that the zone repeats. Nothing when the machine's zone cannot be read.
std::optional<std::int64_t> MachineLocalToUtc(std::int64_t local_seconds, std::int64_t now_utc);
