#include "TestActionsPlugin.h"
#include "TestRequestAction.h"

ActionItem* TestActionsPlugin::createAction(int index, int) {
    if (index == 0) return new (std::nothrow) TestRequestAction(XMLNode::emptyNode(), nullptr);
    return nullptr;
}
