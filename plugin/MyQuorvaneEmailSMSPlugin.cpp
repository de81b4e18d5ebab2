#include "MyQuorvaneEmailSMSPlugin.h"
#include "ActionCheckSMS.h"
#include "ActionGeocode.h"
#include "ActionGetEmails.h"
#include "ActionGetInfoOnIP.h"
#include "ActionRosette.h"
#include "ActionItem.h"
#include "ActionReceiveTable.h"
#include "ActionSendEmails.h"
#include "ActionSendSMS.h"
#include "ActionSendSMSsmpp.h"
#include "ActionSendTable.h"
#include "ActionTranslate.h"
#include "ActionWebReply.h"
#include "ActionWebServer.h"
#include "HostLookup.h"
#include "JsonError.h"
#include "SendMailScriptClass.h"
#include <new>

namespace {
// At unload, the JSON library's static objects are released (after the
// actions' shared escaper, which is defined in an earlier unit and so is
// destroyed later, and before the resources go).
struct JsonStatics {
    ~JsonStatics() { jsonReleaseStaticObjects(); }
} jsonStatics;
}  // namespace

ActionItem* MyQuorvaneEmailSMSPlugin::createAction(int index, int /*flags*/) {
    if (unsigned(index) > 12u) return nullptr;
    if (index == 0) HostLookup::disableCache();
    switch (index) {
    // Each action joins the factory as it is built.
    case 0: return new (std::nothrow) ActionSendEmails(XMLNode::emptyNode(), nullptr);
    case 1: return new (std::nothrow) ActionSendSMSsmpp(XMLNode::emptyNode(), nullptr);
    case 2: return new (std::nothrow) ActionSendSMS(XMLNode::emptyNode(), nullptr);
    case 3: return new (std::nothrow) ActionGetEmails(XMLNode::emptyNode(), nullptr);
    case 4: return new (std::nothrow) ActionGeocode(XMLNode::emptyNode(), nullptr);
    case 5: return new (std::nothrow) ActionTranslate(XMLNode::emptyNode(), nullptr);
    case 6: return new (std::nothrow) ActionGetInfoOnIP(XMLNode::emptyNode(), nullptr);
    case 7: return new (std::nothrow) ActionCheckSMS(XMLNode::emptyNode(), nullptr);
    case 8: return new (std::nothrow) ActionSendTable(XMLNode::emptyNode(), nullptr);
    case 9: return new (std::nothrow) ActionReceiveTable(XMLNode::emptyNode(), nullptr);
    case 10: return new (std::nothrow) ActionRosette(XMLNode::emptyNode(), nullptr);
    case 11: return new (std::nothrow) ActionWebServer(XMLNode::emptyNode(), nullptr);
    case 12: return new (std::nothrow) ActionWebReply(XMLNode::emptyNode(), nullptr);
    default:
        return nullptr;
    }
}

void MyQuorvaneEmailSMSPlugin::registerScriptObjects(QScriptEngine* engine) {
    registerSendMailScriptClass(engine);
}

void* MyQuorvaneEmailSMSPlugin::nullEntry6(XMLNode /*node*/) { return nullptr; }

// The verification record that Qt 4's plug-in loader reads before it loads a
// plug-in; Qt 5's loader reads the metadata that moc writes instead.
extern "C" Q_DECL_EXPORT const char* qt_plugin_query_verification_data() {
    static const char record[] =
        "pattern=QT_PLUGIN_VERIFICATION_DATA\n"
        "version=4.8.7\n"
        "debug=false\n"
        "buildkey=x86_64 linux g++-4 full-config";
    return record;
}
