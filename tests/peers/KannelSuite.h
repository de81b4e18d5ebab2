#pragma once
// Test support: a fixture base with one KannelPeer for a whole test suite
// (starting the gateway takes seconds; ctest runs each case in a program of
// its own anyway). Each test fails at once when the gateway did not come up.
//
//   class MyKannelTest : public quorvane_test::KannelSuite {};
//   TEST_F(MyKannelTest, X) { ... kannel->port() ... }
#include "KannelPeer.h"
#include <gtest/gtest.h>

namespace quorvane_test {

class KannelSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kannel = new KannelPeer; }
    static void TearDownTestSuite() {
        delete kannel;
        kannel = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(kannel->ok()) << kannel->error().toStdString(); }
    static inline KannelPeer* kannel = nullptr;
};

}  // namespace quorvane_test
