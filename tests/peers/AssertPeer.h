#pragma once
// Test support: stops a test when a peer (anything with ok() and error())
// did not come up, saying why.
#include <gtest/gtest.h>

#ifndef ASSERT_PEER
#define ASSERT_PEER(peer) ASSERT_TRUE((peer).ok()) << (peer).error().toStdString()
#endif
