/*
 * Builds a dialog as a Win32-style binary template and shows it through the platform's own
 * dialogs. Dialog adds each control to its DialogTemplate and keeps the changing values (checks,
 * edit texts, list entries, selections) in separate arrays keyed by control id. show parses the
 * template back into a DialogRecord, puts those values in, runs the dialog, and copies the values
 * out again only when the result is 1. The writer and TemplateReader must agree field by field, so
 * a change to the layout has to be made in both.
 */
#include "core/src/Dialog"

#include "core/src/Exception"
#include "platform/Dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace core {

namespace {

// Exclusive limit: reserve and append throw at this size, so the largest template is one byte
// smaller.
const int64_t kMaxTemplate = int64_t(0x7fffffff);

// CP1252 0x80..0x9F; the five undefined bytes keep their value.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Decodes all of text as UTF-8; false on any malformed, overlong or surrogate sequence.
bool decodeUtf8(const unsigned char* text, size_t n, Array<uint32_t>& out)
{
    size_t i = 0;
    while (i < n) {
        unsigned char lead = text[i];
        int extra = 0;
        uint32_t code = 0;
        uint32_t minimum = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, code = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // n - i counts the lead byte too, so it must be greater than extra. E2 82 at the end of
        // the text leaves 2 bytes where extra is 2, and is refused as cut short.
        if (n - i <= size_t(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char next = text[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            code = code << 6 | (next & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes
        // must reach. On a refusal here or above, out still holds the characters decoded so far,
        // so the caller has to clear it.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        out.push_back(code);
        i += size_t(extra) + 1;
    }
    return true;
}

// Shifts bind tighter than |, so the lead byte is the marker plus the top bits. 0xE9 gives 0xC0 |
// 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Reads a template back into the records the toolkit side shows. Every read is checked against
// the bytes that remain.
class TemplateReader
{
public:
    TemplateReader(const uint8_t* data, int64_t length) : m_data(data), m_length(length), m_pos(0), m_ok(true) {}

    bool ok() const { return m_ok; }

    uint16_t u16()
    {
        // A failed read returns 0 and leaves the position alone. m_ok is never set back to true,
        // so a caller may read several fields in a row and ask ok() once at the end.
        if (m_length - m_pos < 2) {
            m_ok = false;
            return 0;
        }
        uint16_t value = uint16_t(m_data[m_pos] | m_data[m_pos + 1] << 8);
        m_pos += 2;
        return value;
    }

    uint32_t u32()
    {
        // Read in a statement of its own because the operands of | have no fixed order, and the
        // low half comes first in the data.
        uint32_t low = u16();
        return low | uint32_t(u16()) << 16;
    }

    int s16() { return int(int16_t(u16())); }

    std::string text()
    {
        std::string out;
        while (m_ok) {
            uint32_t unit = u16();
            if (!m_ok || unit == 0)
                break;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                uint32_t low = u16();
                // A high surrogate must be followed by a low one. At the end of the data u16 gives
                // 0, which fails this test as well.
                if (low < 0xDC00 || low > 0xDFFF) {
                    m_ok = false;
                    break;
                }
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, unit);
        }
        return out;
    }

    // A menu, class or title field: 0xFFFF and an ordinal, or a text.
    std::string ordinalOrText(uint16_t& ordinal)
    {
        ordinal = 0;
        // Only peeks, so that a plain text is still read from its first unit. An ordinal of 0 on
        // return tells the caller that the field held text, which may be empty: a single zero
        // word, as written for "no menu", takes that path.
        if (m_length - m_pos >= 2 && m_data[m_pos] == 0xFF && m_data[m_pos + 1] == 0xFF) {
            u16();
            ordinal = u16();
            return std::string();
        }
        return text();
    }

    void align4()
    {
        // Rounds up from the start of the template: 50 becomes 52, and 52 stays. If the result
        // lies past the end, the position goes there too, and later reads fail because the
        // remaining length is negative.
        int64_t padded = (m_pos + 3) & ~int64_t(3);
        if (padded > m_length)
            m_ok = false;
        m_pos = padded;
    }

    void skip(int64_t n)
    {
        if (n > m_length - m_pos)
            m_ok = false;
        else
            m_pos += n;
    }

private:
    const uint8_t* m_data;
    int64_t m_length;
    int64_t m_pos;
    bool m_ok;
};

// Walks the template in the order the DialogTemplate constructor and itemRecord write it. Fields
// the record has no use for, such as the extended styles and the dialog's position, are still
// read, since each read moves the position to the next field. On false the record may be partly
// filled.
bool readTemplate(const DialogTemplate& source, platform::DialogRecord& record)
{
    TemplateReader in(source.data(), source.length());
    uint32_t style = in.u32();
    in.u32();
    int count = in.u16();
    in.s16();
    in.s16();
    record.width = in.s16();
    record.height = in.s16();
    record.centered = (style & DS_CENTER) != 0;
    uint16_t ordinal = 0;
    in.ordinalOrText(ordinal);
    in.ordinalOrText(ordinal);
    record.title = in.text();
    // The point size and font name are present only with this flag; reading them without it would
    // consume the first item.
    if (style & DS_SETFONT) {
        record.pointSize = in.u16();
        record.fontName = in.text();
    }
    for (int i = 0; i < count && in.ok(); ++i) {
        in.align4();
        platform::DialogControl control;
        uint32_t itemStyle = in.u32();
        in.u32();
        control.x = in.s16();
        control.y = in.s16();
        control.width = in.s16();
        control.height = in.s16();
        control.id = in.u16();
        uint16_t atom = 0;
        std::string className = in.ordinalOrText(atom);
        uint16_t titleOrdinal = 0;
        control.text = in.ordinalOrText(titleOrdinal);
        // Steps over the item's creation data, whose length in bytes comes first. addItem writes a
        // length of 0.
        in.skip(in.u16());
        if (!in.ok())
            break;
        // An item is classified only after it has been read to its end, so leaving one out keeps
        // the position right for the next. A class given by name has atom 0 and is left out, as
        // are list boxes (0x83) and scroll bars (0x84).
        if (atom == 0x82) {
            control.kind = platform::DialogControl::Label;
        } else if (atom == 0x80) {
            // The low four bits of a button's style are its type, a number and not separate flags,
            // hence the mask and the comparison.
            bool check = (itemStyle & 0xF) == BS_AUTOCHECKBOX;
            control.kind = check ? platform::DialogControl::CheckBox : platform::DialogControl::Button;
        } else if (atom == 0x81) {
            control.kind = platform::DialogControl::Edit;
        } else if (atom == 0x85 && (itemStyle & 0x3) == CBS_DROPDOWNLIST) {
            control.kind = platform::DialogControl::DropDown;
        } else {
            // Classes the toolkit side has no widget for are left out.
            continue;
        }
        record.controls.push_back(control);
    }
    return in.ok();
}

platform::DialogControl* findControl(platform::DialogRecord& record, int id)
{
    for (platform::DialogControl& control : record.controls) {
        // The template stores ids in 16 bits, so the wanted id is cut the same way: 70000 is
        // looked up as 4464. The first match wins, so ids should be unique within a dialog.
        if (control.id == (id & 0xFFFF))
            return &control;
    }
    return nullptr;
}

} // namespace

Array<char16_t> toUtf16(const char* text)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text ? text : "");
    size_t n = std::strlen(reinterpret_cast<const char*>(bytes));
    Array<uint32_t> codes;
    // One bad sequence makes the whole text count as CP1252, not just the bad byte. A lone E9 at
    // the end of a word fails as UTF-8 and becomes U+00E9, and byte 0x80 becomes U+20AC through
    // the table.
    if (!decodeUtf8(bytes, n, codes)) {
        codes.clear();
        for (size_t i = 0; i < n; ++i)
            codes.push_back(bytes[i] >= 0x80 && bytes[i] < 0xA0 ? kCp1252High[bytes[i] - 0x80] : bytes[i]);
    }
    Array<char16_t> out;
    for (int i = 0; i < codes.size(); ++i) {
        uint32_t code = codes[i];
        if (code >= 0x10000) {
            // Splits a code above 0xFFFF into a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
            // which gives D83D and DE00.
            code -= 0x10000;
            out.push_back(char16_t(0xD800 + (code >> 10)));
            out.push_back(char16_t(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(char16_t(code));
        }
    }
    // The terminator is part of the result, so appendString writes it without a step of its own.
    out.push_back(char16_t(0));
    return out;
}

// DialogTemplate.

DialogTemplate::DialogTemplate(const char* title, uint32_t style, int x, int y, int width, int height,
                               const char* fontName, int pointSize)
    : m_data(nullptr), m_length(0), m_capacity(0)
{
    // The flag has to match the font fields written below. A caller that passes no font name must
    // leave DS_SETFONT out of style, or a reader would look for fields that are not there.
    append32(fontName ? style | DS_SETFONT : style);
    append32(0);
    // The item count, at byte offset 8 after the two 32-bit styles. It starts at 0 and countItem
    // raises it in place, so nothing may be inserted before it.
    append16(0);
    append16(uint16_t(x));
    append16(uint16_t(y));
    append16(uint16_t(width));
    append16(uint16_t(height));
    append16(0);   // no menu
    append16(0);   // the standard dialog class
    appendString(title);
    if (fontName) {
        append16(uint16_t(pointSize));
        appendString(fontName);
    }
}

DialogTemplate::~DialogTemplate()
{
    std::free(m_data);
}

void DialogTemplate::reserve(int64_t capacity)
{
    if (capacity <= m_capacity)
        return;
    if (capacity >= kMaxTemplate)
        throw Exception("dialog template too large");
    // Kept in a local because a failed realloc leaves the old block allocated; m_data still owns
    // it when the exception leaves. A successful one may move the block, which makes earlier
    // pointers into it invalid.
    void* grown = std::realloc(m_data, size_t(capacity));
    if (!grown)
        throw Exception("out of memory");
    m_data = static_cast<uint8_t*>(grown);
    m_capacity = capacity;
}

void DialogTemplate::append(const void* bytes, int64_t n)
{
    if (n <= 0)
        return;
    // n is tested alone first, so the sum cannot overflow.
    if (n >= kMaxTemplate || m_length + n >= kMaxTemplate)
        throw Exception("dialog template too large");
    // Asks for more than is needed, to save calls: an empty template given 2 bytes reserves 4. The
    // new capacity covers m_length + n even when clamped, as the test above keeps that sum below
    // the limit. The bytes passed in must not lie inside this template, since growing may move it.
    if (m_length + n > m_capacity)
        reserve(std::min<int64_t>(m_capacity + 2 * n, kMaxTemplate - 1));
    std::memcpy(m_data + m_length, bytes, size_t(n));
    m_length += n;
}

void DialogTemplate::append16(uint16_t value)
{
    // Low byte first whatever the machine's own order, as TemplateReader::u16 expects.
    uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    append(bytes, 2);
}

void DialogTemplate::append32(uint32_t value)
{
    append16(uint16_t(value));
    append16(uint16_t(value >> 16));
}

void DialogTemplate::appendString(const char* text)
{
    Array<char16_t> units = toUtf16(text);
    for (int i = 0; i < units.size(); ++i)
        append16(uint16_t(units[i]));
}

void DialogTemplate::align(int multiple)
{
    if (multiple <= 1)
        return;
    static const uint8_t zeros[16] = {};
    int64_t remainder = m_length % multiple;
    // Pads with zeros in runs of up to 16: a length of 50 aligned to 4 gets 2 bytes, and a gap of
    // 40 is filled as 16, 16 and 8.
    for (int64_t pad = remainder ? multiple - remainder : 0; pad > 0; pad -= 16)
        append(zeros, pad < 16 ? pad : 16);
}

int DialogTemplate::itemCount() const
{
    return m_length >= 10 ? int(m_data[8] | m_data[9] << 8) : 0;
}

void DialogTemplate::countItem()
{
    // The count has only 16 bits in the template, so a dialog must stay at 65535 items or fewer.
    int count = itemCount() + 1;
    m_data[8] = uint8_t(count);
    m_data[9] = uint8_t(count >> 8);
}

void DialogTemplate::itemRecord(uint32_t style, uint32_t exStyle, int x, int y, int w, int h, int id)
{
    // Every item starts at a 4-byte boundary, whatever names its class.
    align(4);
    append32(style);
    append32(exStyle);
    append16(uint16_t(x));
    append16(uint16_t(y));
    append16(uint16_t(w));
    append16(uint16_t(h));
    append16(uint16_t(id));
}

void DialogTemplate::addItem(uint16_t classAtom, const char* text, uint32_t style, uint32_t exStyle, int x, int y,
                             int w, int h, int id)
{
    itemRecord(style, exStyle, x, y, w, h, id);
    // 0xFFFF marks the class as an ordinal; the overload that takes a class name writes a string
    // here instead.
    append16(0xFFFF);
    append16(classAtom);
    appendString(text);
    append16(0);
    // Counted last, so an append that throws partway leaves the item out of the count.
    countItem();
}

void DialogTemplate::addItem(const char* className, const char* text, uint32_t style, uint32_t exStyle, int x,
                             int y, int w, int h, int id)
{
    itemRecord(style, exStyle, x, y, w, h, id);
    appendString(className);
    appendString(text);
    append16(0);
    countItem();
}

void DialogTemplate::addButton(const char* text, uint32_t style, uint32_t exStyle, int x, int y, int w, int h, int id)
{
    addItem(uint16_t(0x80), text, style, exStyle, x, y, w, h, id);
}

void DialogTemplate::addEdit(const char* text, uint32_t style, uint32_t exStyle, int x, int y, int w, int h, int id)
{
    addItem(uint16_t(0x81), text, style, exStyle, x, y, w, h, id);
}

void DialogTemplate::addStatic(const char* text, uint32_t style, uint32_t exStyle, int x, int y, int w, int h, int id)
{
    addItem(uint16_t(0x82), text, style, exStyle, x, y, w, h, id);
}

void DialogTemplate::addListBox(const char* text, uint32_t style, uint32_t exStyle, int x, int y, int w, int h, int id)
{
    addItem(uint16_t(0x83), text, style, exStyle, x, y, w, h, id);
}

void DialogTemplate::addScrollBar(const char* text, uint32_t style, uint32_t exStyle, int x, int y, int w, int h,
                                  int id)
{
    addItem(uint16_t(0x84), text, style, exStyle, x, y, w, h, id);
}

void DialogTemplate::addComboBox(const char* text, uint32_t style, uint32_t exStyle, int x, int y, int w, int h,
                                 int id)
{
    addItem(uint16_t(0x85), text, style, exStyle, x, y, w, h, id);
}

// Dialog.

Dialog::Dialog(const char* title, int width, int height)
    : m_template(title, WS_CAPTION | DS_CENTER, 0, 0, width, height, "Arial", 8), m_nextId(1000)
{
}

Dialog::~Dialog() = default;

void Dialog::addLabel(const char* text, int x, int y, int w, int h)
{
    // Labels share the id 0xFFFF because no value is ever looked up for them.
    m_template.addStatic(text, WS_VISIBLE, 0, x, y, w, h, 0xFFFF);
}

void Dialog::addButton(const char* text, int id, int x, int y, int w, int h)
{
    // The caller picks this id, while the other controls are numbered from 1000 upwards; a button
    // id in that range could be mistaken for one of them.
    m_template.addButton(text, WS_VISIBLE | WS_TABSTOP, 0, x, y, w, h, id);
}

int Dialog::addCheckBox(const char* text, bool checked, int x, int y, int w, int h)
{
    int id = m_nextId++;
    m_template.addButton(text, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, x, y, w, h, id);
    m_checkBoxes.push_back(CheckBox{id, checked});
    return id;
}

int Dialog::addEditField(const char* text, int x, int y, int w, int h)
{
    int id = m_nextId++;
    // Created empty: the text waits in m_editFields until show puts it into the record.
    m_template.addEdit("", WS_VISIBLE | WS_TABSTOP | WS_BORDER, 0, x, y, w, h, id);
    m_editFields.push_back(EditField{id, String(text ? text : "")});
    return id;
}

int Dialog::addDropDownList(int x, int y, int w, int h)
{
    int id = m_nextId++;
    m_template.addComboBox("", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 0, x, y, w, h, id);
    m_selections.push_back(Selection{id, -1});
    return id;
}

void Dialog::addListEntry(int listId, const char* text, bool select)
{
    m_listEntries.push_back(ListEntry{listId, String(text ? text : "")});
    if (!select)
        return;
    // The entries of all lists share one array, so the index is counted among those of this list.
    // If list 1000 has two entries and list 1001 has one, a third entry selected for 1000 gets
    // index 2, not 3.
    int entries = 0;
    for (int i = 0; i < m_listEntries.size(); ++i) {
        if (m_listEntries[i].id == listId)
            ++entries;
    }
    for (int i = 0; i < m_selections.size(); ++i) {
        if (m_selections[i].id == listId)
            m_selections[i].index = entries - 1;
    }
}

void Dialog::setCheckBox(int id, bool checked)
{
    for (int i = 0; i < m_checkBoxes.size(); ++i) {
        if (m_checkBoxes[i].id == id)
            m_checkBoxes[i].checked = checked;
    }
}

bool Dialog::getCheckBox(int id) const
{
    for (int i = 0; i < m_checkBoxes.size(); ++i) {
        if (m_checkBoxes[i].id == id)
            return m_checkBoxes[i].checked;
    }
    return false;
}

void Dialog::setEditText(int id, const char* text)
{
    for (int i = 0; i < m_editFields.size(); ++i) {
        if (m_editFields[i].id == id)
            m_editFields[i].text = text ? text : "";
    }
}

String Dialog::getEditText(int id) const
{
    for (int i = 0; i < m_editFields.size(); ++i) {
        if (m_editFields[i].id == id)
            return m_editFields[i].text;
    }
    return String();
}

int Dialog::getListSelection(int id) const
{
    for (int i = 0; i < m_selections.size(); ++i) {
        if (m_selections[i].id == id)
            return m_selections[i].index;
    }
    // -1 stands both for an unknown id and for a list with nothing selected.
    return -1;
}

int Dialog::show()
{
    platform::DialogRecord record;
    // A template that cannot be read gives -1 without showing anything.
    if (!readTemplate(m_template, record))
        return -1;

    // The values go in as the dialog's initialisation puts them.
    for (int i = 0; i < m_checkBoxes.size(); ++i) {
        platform::DialogControl* control = findControl(record, m_checkBoxes[i].id);
        if (control && m_checkBoxes[i].checked)
            control->checked = true;
    }
    for (int i = 0; i < m_editFields.size(); ++i) {
        if (platform::DialogControl* control = findControl(record, m_editFields[i].id))
            control->editText = m_editFields[i].text.c_str();
    }
    for (int i = 0; i < m_listEntries.size(); ++i) {
        if (platform::DialogControl* control = findControl(record, m_listEntries[i].id))
            control->entries.push_back(m_listEntries[i].text.c_str());
    }
    for (int i = 0; i < m_selections.size(); ++i) {
        platform::DialogControl* control = findControl(record, m_selections[i].id);
        int index = m_selections[i].index;
        // The entries have to be in place before this loop, as the index is checked against their
        // number. A selection of -1 leaves the control's default.
        if (control && index >= 0 && size_t(index) < control->entries.size())
            control->selection = index;
    }

    int result = platform::runDialog(record);
    // Other results leave the stored values as they were before the dialog opened, so the getters
    // return the old ones and a later show starts from them.
    if (result != 1)
        return result;
    for (int i = 0; i < m_checkBoxes.size(); ++i) {
        if (const platform::DialogControl* control = findControl(record, m_checkBoxes[i].id))
            m_checkBoxes[i].checked = control->checked;
    }
    for (int i = 0; i < m_editFields.size(); ++i) {
        if (const platform::DialogControl* control = findControl(record, m_editFields[i].id))
            m_editFields[i].text = String(control->editText.data(), int(control->editText.size()));
    }
    for (int i = 0; i < m_selections.size(); ++i) {
        if (const platform::DialogControl* control = findControl(record, m_selections[i].id))
            m_selections[i].index = control->selection;
    }
    return 1;
}

} // namespace core
