#pragma once
#include <QString>
#include <vector>

class WideOStream;

// Escapes text for an XML attribute value quoted with ' or ": & < > " ' and
// tab, line feed and carriage return become references, so that no value can
// end the attribute or add another. The returned buffer is valid only until
// the next call of toXML or freeBuffer.
class ToXMLStringTool {
public:
    const char16_t* toXML(const char16_t* source);
    const char16_t* toXML(const QString& source);
    static QString escape(const QString& source);
    // The first character of `text` that an XML 1.0 document cannot hold,
    // not even as a reference (a control character other than tab, line
    // feed and carriage return, a surrogate without its pair, U+FFFE,
    // U+FFFF), as its code; -1 when every character can be written.
    static int firstUnwritable(const QString& text);
    // "U+0001" for a character code.
    static QString codeText(int code);
    // True when `text` holds a character that firstUnwritable finds: `out`
    // then fails with "<subject> holds the character U+XXXX, which a graph
    // document cannot hold", the reason also given in *reason.
    static bool failIfUnwritable(WideOStream& out, const QString& text, const QString& subject,
                                 QString* reason = nullptr);
    void freeBuffer();

private:
    std::vector<char16_t> buffer;
};
