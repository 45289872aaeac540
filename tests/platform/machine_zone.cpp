// main for the zone tests: a mount namespace of the program's own, made before any thread
// starts, and the binding of a zone file over /etc/localtime inside it.
#include "machine_zone.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>
#include <ctime>

namespace {
bool private_namespace = false;
bool bound = false;
constexpr char kMachineZoneFile[] = "/etc/localtime";
}  // namespace

bool InPrivateMountNamespace() {
    return private_namespace;
}

bool UseMachineZone(const std::string& zone) {
    if (!private_namespace)
        return false;
    if (bound && umount2(kMachineZoneFile, MNT_DETACH) != 0)
        return false;
    bound = false;
    const std::string file = zone.starts_with("/") ? zone : "/usr/share/zoneinfo/" + zone;
    if (mount(file.c_str(), kMachineZoneFile, nullptr, MS_BIND, nullptr) != 0)
        return false;
    bound = true;
    return true;
}

int main(int argc, char** argv) {
    // Mounts made from here on stay in this process: nothing else on the machine sees them.
    private_namespace = unshare(CLONE_NEWNS) == 0 &&
                        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    setenv("TZ", kHostileTz, 1);
    tzset();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
