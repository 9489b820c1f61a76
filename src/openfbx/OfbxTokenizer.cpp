// The token tree of FBX files: views, elements and properties, the arena,
// the binary and text tokenizers and the array readers.
#include "openfbx/OfbxInternals.h"

#include <zlib.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

namespace ofbx {

namespace {

// Error text and fault flags are kept per thread, so parses on different threads don't disturb
// each other. The flags stay set until their clear function is called, which has to happen before
// the work whose outcome they should report.
thread_local const char* g_last_error = "";
thread_local bool g_conversion_fault = false;
// Set when an array is refused for exceeding the byte limit; checked_array_count returns -1 for
// that as for a malformed array, and this flag tells the two apart.
thread_local bool g_array_limit_fault = false;
std::atomic<u64> g_max_array_bytes{kDefaultMaxArrayBytes};

// A deflate stream expands its input at most 1032 times.
constexpr u64 kMaxDeflateRatio = 1032;

// Copies rather than casts the pointer because values in a packed file may sit at any address. The
// bytes are taken as they are, which gives the right value on a little-endian host. The caller
// must have checked that sizeof(T) bytes are there.
template <typename T>
T read_le(const u8* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

bool is_c_space(u8 c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal number at the start of [begin, end) as the C library's atoi,
// atoll and atof read it: leading white space, a sign, as many characters as
// form a number. 0 when there is none.
template <typename T>
T parse_text_number(const u8* begin, const u8* end)
{
    const char* p = reinterpret_cast<const char*>(begin);
    const char* e = reinterpret_cast<const char*>(end);
    // std::from_chars takes neither leading white space nor a plus sign, so both are passed over
    // by hand.
    while (p != e && is_c_space(static_cast<u8>(*p))) {
        ++p;
    }
    if (p != e && *p == '+') {
        ++p;
    }
    // std::from_chars leaves this zero alone when it finds no number or one out of range:
    // "3000000000" read as an int gives 0, with no fault flagged.
    T value{};
    if constexpr (std::is_floating_point_v<T>) {
        std::from_chars(p, e, value, std::chars_format::general);
    } else if constexpr (std::is_unsigned_v<T>) {
        // strtoull takes a minus sign and negates the value.
        if (p != e && *p == '-') {
            // "-1" becomes 18446744073709551615 here; parse_global_settings casts such a value
            // back to a signed number.
            long long negative = 0;
            std::from_chars(p, e, negative);
            value = static_cast<T>(negative);
        } else {
            std::from_chars(p, e, value);
        }
    } else {
        std::from_chars(p, e, value);
    }
    return value;
}

} // namespace

const char* last_error()
{
    return g_last_error;
}

void set_error(const char* message)
{
    // Keeps the pointer, not a copy, so the message has to outlive its use; a string literal does.
    g_last_error = message;
}

void set_max_array_bytes(u64 bytes)
{
    g_max_array_bytes = bytes;
}

u64 max_array_bytes()
{
    return g_max_array_bytes;
}

void clear_array_limit_fault()
{
    g_array_limit_fault = false;
}

bool array_limit_fault()
{
    return g_array_limit_fault;
}

void clear_conversion_fault()
{
    g_conversion_fault = false;
}

bool conversion_fault()
{
    return g_conversion_fault;
}

void mark_conversion_fault()
{
    g_conversion_fault = true;
}

// ---- DataView ----

bool DataView::operator==(const char* rhs) const
{
    // The lengths are compared first, so "UpAxis" doesn't match "UpAxisSign". The test for zero
    // keeps memcmp away from the null pointers of an empty view.
    const size_t n = std::strlen(rhs);
    return n == size() && (n == 0 || std::memcmp(begin, rhs, n) == 0);
}

u64 DataView::to_u64() const
{
    // Text is parsed, while binary data has to be exactly as wide as the result. Since 0 is also a
    // valid value, a wrong width raises the conversion fault as well; the three conversions below
    // work the same way.
    if (!is_binary) {
        return parse_text_number<u64>(begin, end);
    }
    if (size() != sizeof(u64)) {
        mark_conversion_fault();
        return 0;
    }
    return read_le<u64>(begin);
}

i64 DataView::to_i64() const
{
    if (!is_binary) {
        return parse_text_number<long long>(begin, end);
    }
    if (size() != sizeof(i64)) {
        mark_conversion_fault();
        return 0;
    }
    return read_le<i64>(begin);
}

int DataView::to_int() const
{
    if (!is_binary) {
        return parse_text_number<int>(begin, end);
    }
    if (size() != sizeof(int)) {
        mark_conversion_fault();
        return 0;
    }
    // The width is all that is checked, so a 4-byte 'F' value would come out as its bit pattern;
    // the property type is for the caller to check.
    return read_le<int32_t>(begin);
}

double DataView::to_double() const
{
    if (!is_binary) {
        return parse_text_number<double>(begin, end);
    }
    if (size() != sizeof(double)) {
        mark_conversion_fault();
        return 0;
    }
    return read_le<double>(begin);
}

// ---- Element ----

const Element* Element::find_child(const char* name) const
{
    for (const Element* child = m_child; child; child = child->m_sibling) {
        if (child->m_id == name) {
            return child;
        }
    }
    return nullptr;
}

const Property* Element::property(int index) const
{
    // Counts from zero and gives null past the end of the list, which lets callers test the result
    // instead of counting first.
    const Property* property = m_first_property;
    for (int i = 0; property && i < index; ++i) {
        property = property->m_next;
    }
    return property;
}

// ---- Allocator ----

Allocator::~Allocator()
{
    // Frees whole pages without running the destructors of the objects in them, so whatever is
    // allocated here must not own other memory. Elements and properties of a token tree become
    // invalid at this point.
    while (m_first) {
        PageHeader* next = m_first->next;
        ::operator delete(m_first);
        m_first = next;
    }
}

void* Allocator::allocate(size_t size)
{
    if (m_first) {
        // Rounds up to a multiple of 8 for alignment: an offset of 13 becomes 16.
        const size_t offset = (size_t(m_first->offset) + 7) & ~size_t(7);
        if (offset + size <= kPageData) {
            m_first->offset = static_cast<u32>(offset + size);
            return reinterpret_cast<u8*>(m_first) + kPageHeader + offset;
        }
    }
    // Earlier pages aren't searched, so the room left in them stays unused. A request must fit in
    // one page, at most kPageData bytes.
    auto* page = static_cast<PageHeader*>(::operator new(kPageBytes));
    page->next = m_first;
    page->offset = static_cast<u32>(size);
    m_first = page;
    return reinterpret_cast<u8*>(page) + kPageHeader;
}

size_t Allocator::page_count() const
{
    size_t n = 0;
    for (const PageHeader* page = m_first; page; page = page->next) {
        ++n;
    }
    return n;
}

// ---- Binary tokenizer ----

namespace {

// Keeps begin <= current <= end, which remaining() relies on. offset() counts from the start of
// the file because node records store their end as a file position.
struct Cursor {
    const u8* current;
    const u8* begin;
    const u8* end;

    size_t remaining() const { return static_cast<size_t>(end - current); }
    u64 offset() const { return static_cast<u64>(current - begin); }
};

constexpr const char* kPastTheEnd = "Reading past the end";
constexpr char kBinaryMagic[] = "Kaydara FBX Binary";
constexpr size_t kBinaryMagicSize = 18;
constexpr size_t kBinaryHeaderSize = 27;

bool read_bytes(Cursor& cursor, size_t n, const u8*& out)
{
    // Comparing against the remaining count avoids forming a pointer past the data, however large
    // n is. On failure neither the cursor nor out changes.
    if (cursor.remaining() < n) {
        set_error(kPastTheEnd);
        return false;
    }
    out = cursor.current;
    cursor.current += n;
    return true;
}

template <typename T>
bool read_value(Cursor& cursor, T& out)
{
    const u8* p;
    if (!read_bytes(cursor, sizeof(T), p)) {
        return false;
    }
    out = read_le<T>(p);
    return true;
}

bool read_word(Cursor& cursor, bool wide, u64& out)
{
    // Sizes and offsets in a node record have 8 bytes in wide files and 4 in others; both end up
    // in a u64.
    if (wide) {
        return read_value(cursor, out);
    }
    u32 narrow;
    if (!read_value(cursor, narrow)) {
        return false;
    }
    out = narrow;
    return true;
}

Property* read_property(Cursor& cursor, Allocator& allocator)
{
    u8 type;
    if (!read_value(cursor, type)) {
        return nullptr;
    }
    Property* property = allocator.make<Property>();
    property->m_type = type;
    property->m_value.is_binary = true;
    // Position after the type byte. 'R' and array values keep this as their start, so their views
    // include the length or header; read_array_header needs those first 12 bytes.
    const u8* begin = cursor.current;
    size_t length = 0;
    switch (type) {
    case 'C':
        length = 1;
        break;
    case 'Y':
        length = 2;
        break;
    case 'I':
    case 'F':
        length = 4;
        break;
    case 'D':
    case 'L':
        length = 8;
        break;
    case 'S':
    case 'R': {
        u32 size;
        if (!read_value(cursor, size)) {
            return nullptr;
        }
        // A string's view starts behind its 4-byte length: a size of 5 gives 5 bytes for 'S' but 9
        // for 'R'.
        if (type == 'S') {
            begin = cursor.current;
        }
        const u8* bytes;
        if (!read_bytes(cursor, size, bytes)) {
            return nullptr;
        }
        property->m_value.begin = begin;
        property->m_value.end = cursor.current;
        return property;
    }
    case 'b':
    case 'i':
    case 'l':
    case 'f':
    case 'd': {
        const u8* header;
        if (!read_bytes(cursor, 12, header)) {
            return nullptr;
        }
        // The header holds count, encoding and payload size, 4 bytes each. The size is enough to
        // step over the data, so unpacking waits until the array is asked for.
        const u32 payload = read_le<u32>(header + 8);
        const u8* bytes;
        if (!read_bytes(cursor, payload, bytes)) {
            return nullptr;
        }
        property->m_value.begin = begin;
        property->m_value.end = cursor.current;
        return property;
    }
    default:
        // The length of an unknown type can't be told, so there is no way to skip it and the whole
        // parse fails.
        set_error("Unknown property type");
        return nullptr;
    }
    const u8* bytes;
    if (!read_bytes(cursor, length, bytes)) {
        return nullptr;
    }
    property->m_value.begin = bytes;
    property->m_value.end = bytes + length;
    return property;
}

// One node record. True with `out` null for a null record; false on failure.
bool read_element(Cursor& cursor, u32 version, Allocator& allocator, int depth, Element*& out)
{
    out = nullptr;
    // Each level of nodes is a level of recursion, so this bound protects the stack from deeply
    // nested input.
    if (depth > kMaxNesting) {
        set_error(kNestingMessage);
        return false;
    }
    const bool wide = (version & 0xffff) >= 7500;
    // Three words and a name length byte: 3 * 8 + 1 = 25, or 3 * 4 + 1 = 13.
    const u64 null_record = wide ? 25 : 13;
    u64 end_offset;
    if (!read_word(cursor, wide, end_offset)) {
        return false;
    }
    if (end_offset == 0) {
        return true;
    }
    u64 property_count;
    u64 property_length;
    u8 name_length;
    const u8* name;
    if (!read_word(cursor, wide, property_count) || !read_word(cursor, wide, property_length) ||
        !read_value(cursor, name_length) || !read_bytes(cursor, name_length, name)) {
        return false;
    }
    Element* element = allocator.make<Element>();
    // The name points into the file data, as property values do, so that buffer has to outlive the
    // tree.
    element->m_id = DataView{name, name + name_length, true};

    // Every property takes at least one byte, so the count is bounded by the
    // data before the loop runs into its end.
    Property** link = &element->m_first_property;
    for (u64 i = 0; i < property_count; ++i) {
        Property* property = read_property(cursor, allocator);
        if (!property) {
            return false;
        }
        *link = property;
        // link addresses the field where the next node belongs, so file order is kept and the
        // first node needs no special case. The child lists and the text tokenizer build their
        // chains the same way.
        link = &property->m_next;
    }

    // At its recorded end the element has no children, and then no closing null record follows
    // either.
    if (cursor.offset() >= end_offset) {
        out = element;
        return true;
    }
    Element** child_link = &element->m_child;
    // Runs until just the closing null record is left: in a narrow file with end_offset 100 a
    // child may start up to offset 86, and at 87 the loop stops.
    while (cursor.offset() + null_record < end_offset) {
        Element* child;
        if (!read_element(cursor, version, allocator, depth + 1, child)) {
            return false;
        }
        if (!child) {
            break;
        }
        *child_link = child;
        child_link = &child->m_sibling;
    }
    const u8* skipped;
    if (!read_bytes(cursor, null_record, skipped)) {
        return false;
    }
    out = element;
    return true;
}

Element* tokenize_binary(const u8* data, size_t size, u32& version, Allocator& allocator)
{
    Cursor cursor{data, data, data + size};
    const u8* header;
    if (!read_bytes(cursor, kBinaryHeaderSize, header)) {
        return nullptr;
    }
    version = read_le<u32>(header + 23);
    Element* root = allocator.make<Element>();
    root->m_id = DataView{nullptr, nullptr, true};
    Element** link = &root->m_child;
    // A null record ends the top level, and bytes after it aren't read. Data that runs out before
    // one appears is a failure.
    for (;;) {
        Element* child;
        if (!read_element(cursor, version, allocator, 1, child)) {
            return nullptr;
        }
        if (!child) {
            return root;
        }
        *link = child;
        link = &child->m_sibling;
    }
}

// ---- Text tokenizer ----

bool is_insignificant_space(u8 c)
{
    // The line feed is left out because it ends an element's property list.
    return is_c_space(c) && c != '\n';
}

bool is_id_char(u8 c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_digit(u8 c)
{
    return c >= '0' && c <= '9';
}

struct TextCursor {
    const u8* current;
    const u8* end;

    bool at_end() const { return current >= end; }
    u8 peek() const { return *current; }
};

void skip_insignificant_spaces(TextCursor& cursor)
{
    while (!cursor.at_end() && is_insignificant_space(cursor.peek())) {
        ++cursor.current;
    }
}

void skip_line(TextCursor& cursor)
{
    while (!cursor.at_end() && cursor.peek() != '\n') {
        ++cursor.current;
    }
    if (!cursor.at_end()) {
        ++cursor.current;
    }
}

// White space of every kind, line feeds and comment lines.
void skip_spaces_and_comments(TextCursor& cursor)
{
    for (;;) {
        while (!cursor.at_end() && is_c_space(cursor.peek())) {
            ++cursor.current;
        }
        if (!cursor.at_end() && cursor.peek() == ';') {
            skip_line(cursor);
            continue;
        }
        return;
    }
}

void skip_digits(TextCursor& cursor)
{
    while (!cursor.at_end() && is_digit(cursor.peek())) {
        ++cursor.current;
    }
}

Property* read_text_property(TextCursor& cursor, Allocator& allocator)
{
    Property* property = allocator.make<Property>();
    property->m_value.is_binary = false;
    // The first character decides the type. The cursor must not be at the end, which the loop in
    // read_text_element makes sure of.
    const u8 c = cursor.peek();
    if (c == '"') {
        property->m_type = 'S';
        ++cursor.current;
        const u8* begin = cursor.current;
        // There are no escapes: the string runs to the next quote, or to the end of the data when
        // none follows.
        while (!cursor.at_end() && cursor.peek() != '"') {
            ++cursor.current;
        }
        property->m_value.begin = begin;
        property->m_value.end = cursor.current;
        if (!cursor.at_end()) {
            ++cursor.current;
        }
        return property;
    }
    if (is_digit(c) || c == '-') {
        property->m_type = 'L';
        const u8* begin = cursor.current;
        if (c == '-') {
            ++cursor.current;
        }
        skip_digits(cursor);
        // A dot turns the integer into a double: -12 stays 'L' and 1.5e-3 becomes 'D'. The
        // exponent is looked for behind a dot.
        if (!cursor.at_end() && cursor.peek() == '.') {
            property->m_type = 'D';
            ++cursor.current;
            skip_digits(cursor);
            if (!cursor.at_end() && (cursor.peek() == 'e' || cursor.peek() == 'E')) {
                ++cursor.current;
                if (!cursor.at_end() && cursor.peek() == '-') {
                    ++cursor.current;
                }
                skip_digits(cursor);
            }
        }
        property->m_value.begin = begin;
        property->m_value.end = cursor.current;
        return property;
    }
    if (c == 'C' || c == 'T' || c == 'W' || c == 'Y') {
        property->m_type = c;
        property->m_value.begin = cursor.current;
        property->m_value.end = cursor.current + 1;
        ++cursor.current;
        return property;
    }
    if (c == '*') {
        property->m_type = 'l';
        // The declared length and the opening brace are passed over, and the items are counted
        // instead. For "*3 { a: 1,2.5,3 }" the two commas and the end of the list bring count to
        // 3, and the dot changes the type to 'd'.
        while (!cursor.at_end() && cursor.peek() != ':') {
            ++cursor.current;
        }
        if (!cursor.at_end()) {
            ++cursor.current;
        }
        skip_insignificant_spaces(cursor);
        const u8* begin = cursor.current;
        bool is_double = false;
        bool item_has_content = false;
        int count = 0;
        while (!cursor.at_end() && cursor.peek() != '}') {
            const u8 v = cursor.peek();
            if (v == ',') {
                count += item_has_content ? 1 : 0;
                item_has_content = false;
            } else if (!is_c_space(v)) {
                item_has_content = true;
                is_double = is_double || v == '.';
            }
            ++cursor.current;
        }
        count += item_has_content ? 1 : 0;
        property->m_value.begin = begin;
        property->m_value.end = cursor.current;
        property->m_count = count;
        if (is_double) {
            property->m_type = 'd';
        }
        // The closing brace is consumed here, so read_text_element doesn't take the array's braces
        // for a block of children.
        if (!cursor.at_end()) {
            ++cursor.current;
        }
        return property;
    }
    set_error("TODO");
    return nullptr;
}

Element* read_text_element(TextCursor& cursor, Allocator& allocator, int depth)
{
    if (depth > kMaxNesting) {
        set_error(kNestingMessage);
        return nullptr;
    }
    const u8* id_begin = cursor.current;
    while (!cursor.at_end() && is_id_char(cursor.peek())) {
        ++cursor.current;
    }
    Element* element = allocator.make<Element>();
    element->m_id = DataView{id_begin, cursor.current, false};
    if (cursor.at_end()) {
        set_error("Unexpected end of file");
        return nullptr;
    }
    if (cursor.peek() != ':') {
        set_error("Unexpected character");
        return nullptr;
    }
    ++cursor.current;
    skip_insignificant_spaces(cursor);
    if (cursor.at_end()) {
        set_error("Unexpected end of file");
        return nullptr;
    }

    Property** link = &element->m_first_property;
    // A line feed ends the list, a brace opens the children. Each round consumes at least one
    // character or fails, so the loop ends.
    while (!cursor.at_end() && cursor.peek() != '\n' && cursor.peek() != '{') {
        Property* property = read_text_property(cursor, allocator);
        if (!property) {
            return nullptr;
        }
        *link = property;
        link = &property->m_next;
        if (!cursor.at_end() && cursor.peek() == ',') {
            ++cursor.current;
            // After a comma the list may go on in the next line, so line feeds are skipped here
            // and not below.
            skip_spaces_and_comments(cursor);
        }
        skip_insignificant_spaces(cursor);
    }

    if (!cursor.at_end() && cursor.peek() == '{') {
        ++cursor.current;
        skip_spaces_and_comments(cursor);
        Element** child_link = &element->m_child;
        while (!cursor.at_end() && cursor.peek() != '}') {
            Element* child = read_text_element(cursor, allocator, depth + 1);
            if (!child) {
                return nullptr;
            }
            *child_link = child;
            child_link = &child->m_sibling;
            skip_spaces_and_comments(cursor);
        }
        if (!cursor.at_end()) {
            ++cursor.current;
        }
    }
    return element;
}

} // namespace

bool is_binary_fbx(const u8* data, size_t size)
{
    return size >= kBinaryMagicSize && std::memcmp(data, kBinaryMagic, kBinaryMagicSize) == 0;
}

Element* tokenize_text(const u8* data, size_t size, Allocator& allocator)
{
    TextCursor cursor{data, data + size};
    Element* root = allocator.make<Element>();
    root->m_id = DataView{nullptr, nullptr, false};
    Element** link = &root->m_child;
    while (!cursor.at_end()) {
        const u8 c = cursor.peek();
        if (c == ';' || c == '\r' || c == '\n') {
            skip_line(cursor);
            skip_insignificant_spaces(cursor);
            continue;
        }
        Element* child = read_text_element(cursor, allocator, 1);
        if (!child) {
            return nullptr;
        }
        *link = child;
        link = &child->m_sibling;
    }
    return root;
}

Element* tokenize(const u8* data, size_t size, u32& version, Allocator& allocator)
{
    version = 0;
    if (is_binary_fbx(data, size)) {
        return tokenize_binary(data, size, version, allocator);
    }
    return tokenize_text(data, size, allocator);
}

// ---- Arrays ----

namespace {

int element_size(u8 type)
{
    switch (type) {
    case 'd':
    case 'l':
        return 8;
    case 'f':
    case 'i':
        return 4;
    default:
        // Zero marks a type with no array reader, among them 'b', which the binary tokenizer
        // accepts.
        return 0;
    }
}

struct ArrayHeader {
    u32 count = 0;
    // 0 for raw elements, 1 for a zlib stream; decode_binary refuses others.
    u32 encoding = 0;
    u32 length = 0;
    const u8* payload = nullptr;
};

bool read_array_header(const Property& property, ArrayHeader& header)
{
    const DataView& view = property.m_value;
    if (view.size() < 12) {
        return false;
    }
    header.count = read_le<u32>(view.begin);
    header.encoding = read_le<u32>(view.begin + 4);
    header.length = read_le<u32>(view.begin + 8);
    header.payload = view.begin + 12;
    // The size test above keeps this subtraction from wrapping around, and the comparison holds
    // length to the bytes really there.
    return header.length <= view.size() - 12;
}

bool decompress(const u8* in, size_t in_size, u8* out, size_t out_size)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<u8*>(in);
    stream.avail_in = static_cast<uInt>(in_size);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(out_size);
    // One call is enough because input and output are complete. Output larger than out_size or a
    // truncated stream doesn't reach Z_STREAM_END and fails; a shorter output passes and leaves
    // the rest of out as it was.
    const int status = inflate(&stream, Z_SYNC_FLUSH);
    const bool ended = inflateEnd(&stream) == Z_OK;
    return status == Z_STREAM_END && ended;
}

// The raw little-endian elements of a binary array into `out`, which holds
// `out_bytes` bytes.
bool decode_binary(const ArrayHeader& header, int elem_size, void* out, size_t out_bytes)
{
    if (header.encoding == 0) {
        if (header.length > out_bytes) {
            return false;
        }
        if (header.length > 0) {
            std::memcpy(out, header.payload, header.length);
        }
        return true;
    }
    if (header.encoding == 1) {
        const u64 need = u64(header.count) * u64(elem_size);
        if (need > out_bytes) {
            return false;
        }
        return decompress(header.payload, header.length, static_cast<u8*>(out), static_cast<size_t>(need));
    }
    return false;
}

template <typename T>
constexpr u8 native_type()
{
    if constexpr (std::is_same_v<T, double>) {
        return 'd';
    } else if constexpr (std::is_same_v<T, float>) {
        return 'f';
    } else if constexpr (std::is_same_v<T, int>) {
        return 'i';
    } else {
        return 'l';
    }
}

template <typename Source, typename T>
bool convert_binary(const ArrayHeader& header, T* out, size_t capacity)
{
    // Elements the array brings: its count when deflated, its payload's
    // whole elements when raw.
    const size_t n = header.encoding == 0 ? header.length / sizeof(Source) : header.count;
    // Capacity counts elements and is checked before tmp is allocated, so that a false count can't
    // ask for more than the caller has room for. A raw 'f' payload of 10 bytes fails, as 10 % 4
    // leaves 2.
    if (n > capacity || (header.encoding == 0 && header.length % sizeof(Source) != 0)) {
        return false;
    }
    std::vector<Source> tmp(n);
    if (!decode_binary(header, sizeof(Source), tmp.data(), n * sizeof(Source))) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<T>(tmp[i]);
    }
    return true;
}

} // namespace

int checked_array_count(const Property& property)
{
    // Binary counts are checked against the data actually present before callers size a vector by
    // them; -1 means malformed or over the limit. Text arrays were counted while tokenizing.
    if (!property.m_value.is_binary) {
        return property.m_count;
    }
    const int size = element_size(property.m_type);
    ArrayHeader header;
    if (size == 0 || !read_array_header(property, header)) {
        return -1;
    }
    const u64 bytes = u64(header.count) * u64(size);
    if (header.count > u32(std::numeric_limits<int>::max())) {
        return -1;
    }
    if (header.encoding == 0 && bytes > header.length) {
        return -1;
    }
    // A payload of 100 bytes may claim up to 100 * 1032 + 64 = 103264 bytes; more couldn't come
    // out of it.
    if (header.encoding == 1 && bytes > u64(header.length) * kMaxDeflateRatio + 64) {
        return -1;
    }
    // Comes last so that the fault flag marks arrays that are plausible but too big, not malformed
    // ones.
    if (bytes > max_array_bytes()) {
        g_array_limit_fault = true;
        return -1;
    }
    return static_cast<int>(header.count);
}

template <typename T>
bool parse_array_raw(const Property& property, T* out, int max_size)
{
    if (max_size < 0) {
        return false;
    }
    // max_size is in bytes, and a partial element doesn't count: 20 bytes hold two doubles.
    const size_t capacity = static_cast<size_t>(max_size) / sizeof(T);
    if (property.m_value.is_binary) {
        const u8 type = property.m_type;
        const int size = element_size(type);
        ArrayHeader header;
        if (size == 0 || !read_array_header(property, header)) {
            return false;
        }
        // The stored type matches, so the bytes go straight into out without the temporary vector
        // of convert_binary. An array with fewer elements than fit succeeds.
        if (type == native_type<T>() || (sizeof(T) == 8 && std::is_integral_v<T> && type == 'l')) {
            return decode_binary(header, size, out, capacity * sizeof(T));
        }
        switch (type) {
        case 'd':
            return convert_binary<double>(header, out, capacity);
        case 'f':
            return convert_binary<float>(header, out, capacity);
        case 'i':
            return convert_binary<int32_t>(header, out, capacity);
        case 'l':
            return convert_binary<int64_t>(header, out, capacity);
        default:
            return false;
        }
    }

    const u8* p = property.m_value.begin;
    const u8* end = property.m_value.end;
    size_t n = 0;
    // An unreadable item becomes 0 rather than an error. Each item is parsed at p, then p moves
    // behind the next comma.
    while (p < end && n < capacity) {
        if constexpr (std::is_same_v<T, int>) {
            out[n] = parse_text_number<int>(p, end);
        } else if constexpr (std::is_same_v<T, u64>) {
            out[n] = parse_text_number<u64>(p, end);
        } else if constexpr (std::is_same_v<T, i64>) {
            out[n] = parse_text_number<long long>(p, end);
        } else if constexpr (std::is_same_v<T, float>) {
            out[n] = static_cast<float>(parse_text_number<double>(p, end));
        } else {
            out[n] = parse_text_number<double>(p, end);
        }
        ++n;
        while (p < end && *p != ',') {
            ++p;
        }
        if (p < end) {
            ++p;
        }
    }
    // Text has to fill out completely, unlike binary data; items beyond the capacity are ignored.
    return n == capacity;
}

// The template body lives in this source file, so other files can link these instantiations and no
// further ones.
template bool parse_array_raw<int>(const Property&, int*, int);
template bool parse_array_raw<i64>(const Property&, i64*, int);
template bool parse_array_raw<u64>(const Property&, u64*, int);
template bool parse_array_raw<float>(const Property&, float*, int);
template bool parse_array_raw<double>(const Property&, double*, int);

// ---- Property ----

int Property::count() const
{
    switch (m_type) {
    case 'd':
    case 'f':
    case 'i':
    case 'l':
        break;
    default:
        // Asking a scalar for its count is flagged, since the returned 0 looks like an empty
        // array.
        mark_conversion_fault();
        return 0;
    }
    if (!m_value.is_binary) {
        return m_count;
    }
    if (m_value.size() < 4) {
        return 0;
    }
    // The header's own claim, not compared with the payload; checked_array_count does that.
    const u32 count = read_le<u32>(m_value.begin);
    return count > u32(std::numeric_limits<int>::max()) ? 0 : static_cast<int>(count);
}

bool Property::values(i64* values, int size) const
{
    // size is the buffer length in bytes, as in the overloads below.
    return parse_array_raw(*this, values, size);
}

bool Property::values(u64* values, int size) const
{
    return parse_array_raw(*this, values, size);
}

bool Property::values(float* values, int size) const
{
    return parse_array_raw(*this, values, size);
}

bool Property::values(int* values, int size) const
{
    return parse_array_raw(*this, values, size);
}

bool Property::values(double* values, int size) const
{
    return parse_array_raw(*this, values, size);
}

// ---- Vector readers ----

namespace {

template <typename T>
bool parse_vec_data_impl(const Property& property, std::vector<T>* out_vec)
{
    if (!property.m_value.is_binary) {
        const int count = property.count();
        if (count <= 0) {
            out_vec->clear();
            return count == 0;
        }
        out_vec->resize(static_cast<size_t>(count));
        return parse_array_raw(property, out_vec->data(), static_cast<int>(sizeof(T) * out_vec->size()));
    }
    const u8 type = property.m_type;
    // Binary 'l' arrays are refused here, though text ones pass above because the tokenizer marks
    // integer lists 'l'.
    if (type != 'd' && type != 'f' && type != 'i') {
        return false;
    }
    const int count = checked_array_count(property);
    if (count < 0) {
        return false;
    }
    out_vec->resize(static_cast<size_t>(count));
    if (count == 0) {
        return true;
    }
    // parse_array_raw takes an int, so the bytes must fit one: 300 million floats do with 1.2e9,
    // as many doubles don't.
    const u64 bytes = u64(count) * sizeof(T);
    if (bytes > u64(std::numeric_limits<int>::max())) {
        return false;
    }
    return parse_array_raw(property, out_vec->data(), static_cast<int>(bytes));
}

template <typename V, int N>
bool parse_double_vec_data_impl(const Property& property, std::vector<V>* out_vec, std::vector<float>* tmp)
{
    // The vectors are filled through a double pointer as one flat array, which needs members
    // without padding.
    static_assert(sizeof(V) == N * sizeof(double), "vectors of doubles");
    const u8 type = property.m_type;
    if (!property.m_value.is_binary || type == 'd') {
        const int count = property.m_value.is_binary ? checked_array_count(property) : property.count();
        if (count < 0) {
            return false;
        }
        // Rounds down to whole vectors. From ten values in text, Vec3 takes nine and the tenth is
        // ignored; a binary 'd' array of ten fails, because decode_binary finds it larger than the
        // three vectors.
        out_vec->resize(static_cast<size_t>(count / N));
        if (out_vec->empty()) {
            return true;
        }
        const u64 bytes = u64(out_vec->size()) * sizeof(V);
        if (bytes > u64(std::numeric_limits<int>::max())) {
            return false;
        }
        return parse_array_raw(property, reinterpret_cast<double*>(out_vec->data()), static_cast<int>(bytes));
    }
    if (type == 'f') {
        // tmp holds the floats before they are widened. It belongs to the caller, so its memory
        // can serve several calls.
        tmp->clear();
        if (!parse_vec_data_impl(property, tmp)) {
            return false;
        }
        out_vec->resize(tmp->size() / N);
        double* out = reinterpret_cast<double*>(out_vec->data());
        for (size_t i = 0; i < out_vec->size() * N; ++i) {
            out[i] = (*tmp)[i];
        }
        return true;
    }
    // Binary arrays of other types, such as 'i', are refused; an integer list in text took the
    // first branch.
    return false;
}

} // namespace

bool parse_vec_data(const Property& property, std::vector<int>* out_vec)
{
    return parse_vec_data_impl(property, out_vec);
}

bool parse_vec_data(const Property& property, std::vector<float>* out_vec)
{
    return parse_vec_data_impl(property, out_vec);
}

bool parse_vec_data(const Property& property, std::vector<double>* out_vec)
{
    return parse_vec_data_impl(property, out_vec);
}

bool parse_double_vec_data(const Property& property, std::vector<Vec2>* out_vec, std::vector<float>* tmp)
{
    return parse_double_vec_data_impl<Vec2, 2>(property, out_vec, tmp);
}

bool parse_double_vec_data(const Property& property, std::vector<Vec3>* out_vec, std::vector<float>* tmp)
{
    return parse_double_vec_data_impl<Vec3, 3>(property, out_vec, tmp);
}

bool parse_double_vec_data(const Property& property, std::vector<Vec4>* out_vec, std::vector<float>* tmp)
{
    return parse_double_vec_data_impl<Vec4, 4>(property, out_vec, tmp);
}

} // namespace ofbx
