#pragma once

// Host-name look-ups of the actions.
class HostLookup {
public:
    // Turns off the caching of host-name look-ups. Qt 5 has no such switch and
    // looks names up with QHostInfo::fromName, which reads no cache, so there
    // is nothing to do; the call stays where the actions expect it.
    static void disableCache() {}
};
