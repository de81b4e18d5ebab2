#pragma once
// Test support: the Qt application object a test program needs, made once
// before the first test (gtest_main owns main()) and kept until the process
// ends: destroying it under the offscreen platform leaks Qt's screen
// objects, which LeakSanitizer would report.
//
//   QUORVANE_TEST_APP(QApplication);      // widgets and item views
//   QUORVANE_TEST_APP(QCoreApplication);  // sockets, QProcess
#include <QCoreApplication>
#include <gtest/gtest.h>

namespace quorvane_test {

template <class App>
class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "quorvane_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new App(argc, argv);
    }
};

}  // namespace quorvane_test

#define QUORVANE_TEST_APP(App)                                                  \
    [[maybe_unused]] static ::testing::Environment* const quorvaneTestAppEnv = \
        ::testing::AddGlobalTestEnvironment(new ::quorvane_test::QtAppEnvironment<App>)
