/*
 * Looks up children and texts of a parsed tree through non-owning handles, where a miss gives an
 * empty handle or a null text, so calls can be chained.
 */
#include "JsonNode.h"

#include <QChar>

namespace {

inline char16_t lower(char16_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + ('a' - 'A')) : c;
    return QChar(c).toLower().unicode();
}

} // namespace

bool jsonNamesEqualIgnoringCase(const char16_t* a, const char16_t* b)
{
    for (;; ++a, ++b) {
        if (lower(*a) != lower(*b))
            return false;
        if (*a == 0)
            return true;
    }
}

JsonNode JsonNode::getChildNode(int i) const
{
    if (!d_ || i < 0 || i >= d_->childCount)
        return JsonNode();
    return JsonNode(d_->children[i]);
}

JsonNode JsonNode::getChildNode(const char16_t* name, int* i) const
{
    if (!d_ || !name)
        return JsonNode();
    int k = i && *i > 0 ? *i : 0;
    for (; k < d_->childCount; ++k) {
        const char16_t* a = d_->children[k]->name;
        const char16_t* b = name;
        for (;; ++a, ++b) {
            // Only the search name is unescaped: skipping the backslash leaves the escaped unit to
            // compare, so a\/b matches a stored a/b.
            if (*b == '\\' && (b[1] == '\\' || b[1] == '/'))
                ++b;
            if (lower(*a) != lower(*b))
                break;
            if (*a == 0) {
                // A repeated call with the same i goes on behind this match: found at 2, the next
                // search starts at 3.
                if (i)
                    *i = k + 1;
                return JsonNode(d_->children[k]);
            }
        }
    }
    return JsonNode();
}

const char16_t* JsonNode::getText(int i) const
{
    if (!d_ || i < 0 || i >= d_->textCount)
        return nullptr;
    return d_->texts[i];
}

void JsonNode::release()
{
    // Stops at INT32_MIN, since decrementing it would be signed overflow.
    if (d_ && d_->refCount != INT32_MIN)
        --d_->refCount;
}
