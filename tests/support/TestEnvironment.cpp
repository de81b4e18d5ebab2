// Linked into every test program: the environment the tests run in, set
// before main so that ctest and a direct run of the program behave alike.
// A variable already set by the caller is kept.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("XDG_CONFIG_HOME", QUORVANE_BINARY_DIR "/test-config", 0);
        setenv("QUORVANE_PLUGINS", QUORVANE_PLUGIN_DIR ":" QUORVANE_BINARY_DIR "/test-plugins", 0);
        setenv("QUORVANE_SOURCE_DIR", QUORVANE_SOURCE_DIR, 0);
        setenv("QUORVANE_BINARY_DIR", QUORVANE_BINARY_DIR, 0);
    }
} environment;
}  // namespace
