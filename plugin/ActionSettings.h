#pragma once
#include "ToXMLStringTool.h"
#include "WideOStream.h"
#include "XMLNode.h"
#include <QString>

class ActionItem;

// The one escaper through which every action's save writes its text attributes.
extern ToXMLStringTool sharedXmlEscaper;

// Reading an action's settings from its element, each with its default, and
// writing back only what differs from the default (texts compared exactly,
// case-sensitively). Secrets are written in the protected form of SecretStore
// and read in that form or in clear (documents saved before).
class ActionSettings {
public:
    static QString readText(const XMLNode& node, const char16_t* name, const QString& def = QString());
    static int readInt(const XMLNode& node, const char16_t* name, int def);
    static bool readBool(const XMLNode& node, const char16_t* name, bool def);
    static double readDouble(const XMLNode& node, const char16_t* name, double def);
    static QString readSecret(const XMLNode& node, const char16_t* name, const QString& def = QString());

    // The element head through the host with the format version 2.08.
    static void beginElement(ActionItem* action, WideOStream& out, const QString& name);
    static void writeText(WideOStream& out, const char* name, const QString& value, const QString& def = QString());
    static void writeInt(WideOStream& out, const char* name, int value, int def);
    static void writeBool(WideOStream& out, const char* name, bool value, bool def);
    static void writeDouble(WideOStream& out, const char* name, double value, double def);
    static void writeSecret(WideOStream& out, const char* name, const QString& value, const QString& def = QString());
    // "/>\n", and the escaper's buffer is released.
    static void endElement(WideOStream& out);
};
