/*
 * Maps the indexes 0 to 2 to new test actions, built from an empty node without a context; another
 * index gives null.
 */
#include "TestActionsPlugin.h"
#include "TestAttachAction.h"
#include "TestRequestAction.h"
#include "TestStepAction.h"

ActionItem* TestActionsPlugin::createAction(int index, int) {
    if (index == 0) return new (std::nothrow) TestRequestAction(XMLNode::emptyNode(), nullptr);
    if (index == 1) return new (std::nothrow) TestAttachAction(XMLNode::emptyNode(), nullptr);
    if (index == 2) return new (std::nothrow) TestStepAction(XMLNode::emptyNode(), nullptr);
    return nullptr;
}
