// Writes small FBX files for the reader's tests: binary node records of
// either width (before and from version 7500), with typed properties and
// raw or deflated arrays. Text files are written by the tests as strings.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace FbxBytes {

using Bytes = std::vector<uint8_t>;

template <typename T>
void Append(Bytes& out, T value)
{
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

struct Prop {
    char type;
    Bytes bytes; // everything after the type byte
};

inline Prop I(int32_t v)
{
    Prop p{'I', {}};
    Append(p.bytes, v);
    return p;
}
inline Prop L(int64_t v)
{
    Prop p{'L', {}};
    Append(p.bytes, v);
    return p;
}
inline Prop D(double v)
{
    Prop p{'D', {}};
    Append(p.bytes, v);
    return p;
}
inline Prop F(float v)
{
    Prop p{'F', {}};
    Append(p.bytes, v);
    return p;
}
inline Prop C(uint8_t v)
{
    return Prop{'C', {v}};
}
inline Prop Sized(char type, const std::string& s)
{
    Prop p{type, {}};
    Append(p.bytes, static_cast<uint32_t>(s.size()));
    p.bytes.insert(p.bytes.end(), s.begin(), s.end());
    return p;
}
inline Prop S(const std::string& s)
{
    return Sized('S', s);
}
inline Prop R(const std::string& s)
{
    return Sized('R', s);
}

// An array property; `deflate` stores the elements as a zlib stream.
// `count` overrides the element count written in the header (-1: the real
// one).
template <typename T>
Prop Array(char type, const std::vector<T>& values, bool deflate = false, int64_t count = -1)
{
    Bytes raw;
    for (T v : values) {
        Append(raw, v);
    }
    Bytes payload = raw;
    if (deflate) {
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        payload.resize(size);
        compress(payload.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
        payload.resize(size);
    }
    Prop p{type, {}};
    Append(p.bytes, static_cast<uint32_t>(count < 0 ? values.size() : static_cast<uint64_t>(count)));
    Append(p.bytes, static_cast<uint32_t>(deflate ? 1 : 0));
    Append(p.bytes, static_cast<uint32_t>(payload.size()));
    p.bytes.insert(p.bytes.end(), payload.begin(), payload.end());
    return p;
}
// A deflated array of `count` zero elements of `elementSize` bytes, deflated
// in pieces so that no buffer of the inflated size is ever made: a few
// hundred kilobytes that inflate a thousand times.
inline Prop DeflatedZeros(char type, uint32_t count, size_t elementSize)
{
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    const Bytes zeros(size_t(1) << 20, 0);
    Bytes payload;
    uint64_t left = uint64_t(count) * elementSize;
    Bytes out(size_t(1) << 16);
    int flush = Z_NO_FLUSH;
    do {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = const_cast<uint8_t*>(zeros.data());
        stream.avail_in = static_cast<uInt>(piece);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            payload.insert(payload.end(), out.data(), out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    Prop p{type, {}};
    Append(p.bytes, count);
    Append(p.bytes, uint32_t(1));
    Append(p.bytes, static_cast<uint32_t>(payload.size()));
    p.bytes.insert(p.bytes.end(), payload.begin(), payload.end());
    return p;
}

inline Prop Doubles(const std::vector<double>& v, bool deflate = false)
{
    return Array('d', v, deflate);
}
inline Prop Floats(const std::vector<float>& v, bool deflate = false)
{
    return Array('f', v, deflate);
}
inline Prop Ints(const std::vector<int32_t>& v, bool deflate = false)
{
    return Array('i', v, deflate);
}
inline Prop Longs(const std::vector<int64_t>& v, bool deflate = false)
{
    return Array('l', v, deflate);
}

struct Node {
    std::string name;
    std::vector<Prop> props;
    std::vector<Node> children;
    // Real files close a node with a null record when it has children or
    // no properties.
    bool nullRecord() const { return !children.empty() || props.empty(); }
};

inline size_t NullRecordSize(uint32_t version)
{
    return version >= 7500 ? 25 : 13;
}

inline void PutWord(Bytes& out, size_t at, uint64_t value, bool wide)
{
    if (wide) {
        std::memcpy(out.data() + at, &value, 8);
    } else {
        const auto narrow = static_cast<uint32_t>(value);
        std::memcpy(out.data() + at, &narrow, 4);
    }
}

inline void WriteNode(Bytes& out, const Node& node, uint32_t version)
{
    const bool wide = version >= 7500;
    const size_t w = wide ? 8 : 4;
    const size_t start = out.size();
    out.resize(out.size() + 3 * w);
    out.push_back(static_cast<uint8_t>(node.name.size()));
    out.insert(out.end(), node.name.begin(), node.name.end());
    const size_t propsStart = out.size();
    for (const Prop& p : node.props) {
        out.push_back(static_cast<uint8_t>(p.type));
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }
    const size_t propsLength = out.size() - propsStart;
    for (const Node& child : node.children) {
        WriteNode(out, child, version);
    }
    if (node.nullRecord()) {
        out.resize(out.size() + NullRecordSize(version), 0);
    }
    PutWord(out, start, out.size(), wide);
    PutWord(out, start + w, node.props.size(), wide);
    PutWord(out, start + 2 * w, propsLength, wide);
}

inline Bytes Header(uint32_t version)
{
    const char magic[] = "Kaydara FBX Binary  ";
    Bytes out(magic, magic + 20);
    out.push_back(0);
    out.push_back(0x1a);
    out.push_back(0);
    Append(out, version);
    return out;
}

// A whole binary file: the header, the top-level nodes, the closing null
// record and a short footer.
inline Bytes Binary(const std::vector<Node>& nodes, uint32_t version = 7400)
{
    Bytes out = Header(version);
    for (const Node& node : nodes) {
        WriteNode(out, node, version);
    }
    out.resize(out.size() + NullRecordSize(version), 0);
    const char footer[] = "footer-bytes";
    out.insert(out.end(), footer, footer + sizeof(footer) - 1);
    return out;
}

inline Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace FbxBytes
