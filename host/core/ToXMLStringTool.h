#pragma once
#include <QString>
#include <vector>

// Escapes text for an XML attribute value quoted with ' or ": & < > " ' and
// tab, line feed and carriage return become references, so that no value can
// end the attribute or add another. The returned buffer is valid only until
// the next call of toXML or freeBuffer.
class ToXMLStringTool {
public:
    const char16_t* toXML(const char16_t* source);
    const char16_t* toXML(const QString& source);
    static QString escape(const QString& source);
    void freeBuffer();

private:
    std::vector<char16_t> buffer;
};
