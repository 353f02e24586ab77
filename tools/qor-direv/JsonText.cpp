#include "JsonText.h"

#include <charconv>
#include <cmath>

namespace qor::cli
{
namespace
{
    void writeString (juce::MemoryOutputStream& out, const juce::String& text)
    {
        out << '"';
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            switch (c)
            {
                case '"':  out << "\\\""; break;
                case '\\': out << "\\\\"; break;
                case '\n': out << "\\n"; break;
                case '\r': out << "\\r"; break;
                case '\t': out << "\\t"; break;
                default:
                    if (c < 0x20)
                        out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                    else
                        out << juce::String::charToString (c);
            }
        }
        out << '"';
    }

    void writeDouble (juce::MemoryOutputStream& out, double value)
    {
        if (! std::isfinite (value))
        {
            out << "null";
            return;
        }
        char digits[32];
        const auto result = std::to_chars (digits, digits + sizeof digits, value);
        out.write (digits, (size_t) (result.ptr - digits));
    }

    void newline (juce::MemoryOutputStream& out, int indent)
    {
        out << juce::newLine << juce::String::repeatedString (" ", indent);
    }

    void write (juce::MemoryOutputStream& out, const juce::var& v, int indent)
    {
        if (v.isVoid() || v.isUndefined())
            out << "null";
        else if (v.isBool())
            out << ((bool) v ? "true" : "false");
        else if (v.isInt() || v.isInt64())
            out << juce::String ((juce::int64) v);
        else if (v.isDouble())
            writeDouble (out, (double) v);
        else if (v.isString())
            writeString (out, v.toString());
        else if (const auto* array = v.getArray())
        {
            out << '[';
            for (int i = 0; i < array->size(); ++i)
            {
                out << (i > 0 ? ", " : "");
                write (out, array->getReference (i), indent);
            }
            out << ']';
        }
        else if (auto* object = v.getDynamicObject())
        {
            const auto& properties = object->getProperties();
            out << '{';
            for (int i = 0; i < properties.size(); ++i)
            {
                newline (out, indent + 2);
                writeString (out, properties.getName (i).toString());
                out << ": ";
                write (out, properties.getValueAt (i), indent + 2);
                out << (i + 1 < properties.size() ? "," : "");
            }
            newline (out, indent);
            out << '}';
        }
        else
            out << "null";
    }
} // namespace

juce::String jsonText (const juce::var& value)
{
    juce::MemoryOutputStream out;
    write (out, value, 0);
    return out.toUTF8();
}
} // namespace qor::cli
