/*
 * Turns a binary model file into a scene tree in two stages. Load first reads the tables in file
 * order through a Reader, which stops at the first failure, and keeps them in the loader's maps.
 * It then parses the XML scene text and walks its nodes recursively, looking up geometry, material
 * and effect by id in those maps to give each node its render proxies and local matrix. The tables
 * must therefore be complete before the scene is walked. ParseFloat supplies the numbers for the
 * transforms.
 */
#include "render/ModelLoader.h"

#include "render/Mesh.h"
#include "render/SceneNode.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <pugixml.hpp>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace SB {

namespace {

// The smallest encodings of the table entries, which bound what a stored
// count may claim before anything is allocated for it.
constexpr size_t kStringSize = 4;
// Four colour floats and one value make 20 bytes, the texture's length field 4 and the kind 4: 28
// in all. Must follow ReadChannel, as too large a minimum would refuse valid tables.
constexpr size_t kChannelSize = 5 * 4 + kStringSize + 4;
// An id length, ten channels of 28 bytes and the reserved int: 4 + 280 + 4 = 288 bytes.
constexpr size_t kEffectEntrySize = kStringSize + 10 * kChannelSize + 4;
constexpr size_t kPairEntrySize = 2 * kStringSize;
constexpr size_t kGeometryEntrySize = kStringSize + 4;
// The nine int32 fields of ReadMesh plus the length of the symbol, 40 bytes, as for a mesh without
// indices or vertices.
constexpr size_t kMeshEntrySize = 9 * 4 + kStringSize;

// Node elements nested deeper than this are left out: every walk over the
// tree recurses, and a hostile file must not exhaust the stack.
constexpr int kMaxNodeDepth = 256;

// 10^-22 .. 10^20; the two smallest read as 0.
const float kPowersOfTen[43] = {
    0.0f,  0.0f,  1e-20f, 1e-19f, 1e-18f, 1e-17f, 1e-16f, 1e-15f, 1e-14f, 1e-13f, 1e-12f,
    1e-11f, 1e-10f, 1e-9f, 1e-8f, 1e-7f, 1e-6f, 1e-5f, 1e-4f, 1e-3f, 1e-2f, 1e-1f,
    1e0f,  1e1f,  1e2f,  1e3f,  1e4f,  1e5f,  1e6f,  1e7f,  1e8f,  1e9f,  1e10f,
    1e11f, 1e12f, 1e13f, 1e14f, 1e15f, 1e16f, 1e17f, 1e18f, 1e19f, 1e20f,
};

float PowerOfTen(int exponent)
{
    // Exponents below the table vanish to 0. Those above it go to std::pow, which gives infinity
    // once the power exceeds the float range, as 10^39 does.
    if (exponent < -22)
        return 0.0f;
    if (exponent > 20)
        return std::pow(10.0f, static_cast<float>(exponent));
    // The offset of 22 puts 10^0 at index 22, so exponent -3 reads index 19, which holds 1e-3.
    return kPowersOfTen[exponent + 22];
}

bool IsModelDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string StripHashes(const char* text)
{
    // Turns a reference such as "#body" into the bare id "body" that the tables use as key. The
    // text must not be null; pugixml gives an empty string for a missing attribute.
    while (*text == '#')
        ++text;
    return text;
}

// Up to `count` numbers from the element's text; missing ones read as 0.
void ParseNumbers(const pugi::xml_node& element, float* numbers, int count)
{
    // An element without text gives an empty string, so all numbers become 0. Each ParseFloat call
    // moves the shared cursor on, and at the terminator it stays put, which is what fills a short
    // list with zeros.
    const char* cursor = element.child_value();
    for (int i = 0; i < count; ++i)
        numbers[i] = ModelLoader::ParseFloat(cursor);
}

} // namespace

// Reads the model file field by field; every read is checked against the
// bytes left, and the first failure is remembered for the log.
class ModelLoader::Reader {
public:
    // m_size asks the member, not the parameter, which has been moved from by then. This relies on
    // m_file being declared before m_size, since members are initialised in declaration order.
    explicit Reader(FileHandle file) : m_file(std::move(file)), m_size(m_file.GetSize()) {}

    size_t Remaining() const
    {
        const size_t at = m_file.Tell();
        // A position past the end gives 0; the unsigned subtraction would otherwise wrap to a huge
        // number and let every size check pass.
        return at < m_size ? m_size - at : 0;
    }
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    size_t Offset() const { return m_file.Tell(); }

    // Returns false so that callers can fail and return in one statement. Failed() tests for a
    // non-empty text, so `what` must not be empty.
    bool Fail(const std::string& what)
    {
        if (m_error.empty())
            m_error = what;
        return false;
    }

    bool Bytes(void* destination, size_t size, const char* what)
    {
        // After a failure nothing more is read, so the file position stays near the damage for the
        // log message.
        if (Failed())
            return false;
        if (size > Remaining() || !m_file.Read(static_cast<char*>(destination), size))
            return Fail(std::string("file ends inside ") + what);
        return true;
    }
    // The bytes are copied as they stand, so the host must share the file's little-endian order.
    bool Int(int32_t& value, const char* what) { return Bytes(&value, sizeof(value), what); }
    bool Float(float& value, const char* what) { return Bytes(&value, sizeof(value), what); }
    bool String(std::string& value, const char* what)
    {
        int32_t length = 0;
        if (!Int(length, what))
            return false;
        // The length is checked before the resize: a claimed length of 2000000000 with 100 bytes
        // left fails without allocating anything.
        if (length < 0 || static_cast<size_t>(length) > Remaining())
            return Fail(std::string("length ") + std::to_string(length) + " of " + what +
                        " exceeds the bytes left");
        value.resize(static_cast<size_t>(length));
        return length == 0 || Bytes(value.data(), value.size(), what);
    }
    // A table's entry count, accepted only when that many entries of at least
    // `minEntrySize` bytes fit in the bytes left.
    bool Count(int32_t& count, size_t minEntrySize, const char* what)
    {
        if (!Int(count, what))
            return false;
        // Widened to 64 bits before multiplying, so the product cannot wrap even where size_t has
        // 32 bits. A count of 1000 effects needs at least 288000 bytes left.
        if (count < 0 || static_cast<uint64_t>(count) * minEntrySize > Remaining())
            return Fail(std::string("count ") + std::to_string(count) + " of " + what +
                        " exceeds the bytes left");
        return true;
    }

private:
    // Keep this ahead of m_size; the constructor depends on the order.
    FileHandle m_file;
    size_t m_size;
    std::string m_error;
};

ModelLoader::ModelLoader() = default;
ModelLoader::~ModelLoader() = default;

std::unique_ptr<SceneNode> ModelLoader::Load(const std::string& path, bool meshFlag)
{
    auto root = std::make_unique<SceneNode>("root", meshFlag);
    root->m_localMatrix.assign(1, glm::mat4(1.0f));
    root->MarkDirty();
    root->SetMeshFlag(meshFlag);

    FileHandle file = FileSystem::OpenFile(path, IFile::FILE_READ, Location::Resources);
    if (!file.Valid()) {
        VXLOG_ERROR("Model file '%s' cannot be opened", path.c_str());
        return root;
    }

    Reader reader(file);
    std::string scene;
    // The && chain follows the order of the file and ends at the first failure, because a table
    // has no stored position and starts where the previous one ended. Entries read before a
    // failure stay in the maps.
    const bool tablesRead = ReadStringTable(reader) && ReadEffectTable(reader) && ReadMaterialTable(reader) &&
                            ReadGeometryTable(reader) && reader.String(scene, "scene text");
    if (!tablesRead) {
        // The rest of the file cannot be located; the scene comes last, so
        // nothing of it has been built.
        VXLOG_ERROR("Model file '%s' is damaged: %s (at byte %zu); no scene is built", path.c_str(),
                    reader.Error().c_str(), reader.Offset());
        return root;
    }

    pugi::xml_document document;
    document.load_buffer(scene.data(), scene.size(), pugi::parse_default, pugi::encoding_auto);
    if (!m_materialFactory)
        VXLOG_WARNING("Model file '%s' is loaded without a material factory; its meshes get no materials",
                      path.c_str());
    ReadVisualScene(document.document_element(), *root);
    return root;
}

bool ModelLoader::ReadStringTable(Reader& reader)
{
    int32_t count = 0;
    if (!reader.Count(count, kPairEntrySize, "string table"))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        std::string key, value;
        if (!reader.String(key, "string table key") || !reader.String(value, "string table value"))
            return false;
        // A key repeated within the file keeps its last value. Building the scene never looks
        // these pairs up; they are only handed out by GetStrings.
        m_strings.insert_or_assign(std::move(key), std::move(value));
    }
    return true;
}

bool ModelLoader::ReadChannel(Reader& reader, EffectChannel& channel)
{
    // && evaluates from left to right, so this order is the byte order in the file and must not be
    // rearranged.
    return reader.Float(channel.color.r, "effect channel") && reader.Float(channel.color.g, "effect channel") &&
           reader.Float(channel.color.b, "effect channel") && reader.Float(channel.color.a, "effect channel") &&
           reader.Float(channel.value, "effect channel") && reader.String(channel.texture, "channel texture") &&
           reader.Int(channel.kind, "effect channel");
}

bool ModelLoader::ReadEffectTable(Reader& reader)
{
    int32_t count = 0;
    if (!reader.Count(count, kEffectEntrySize, "effect table"))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        std::string id;
        // A fresh record per entry, so no value carries over from the previous effect. Its
        // meshFlag is not in the file; ReadNode sets it on a copy.
        EffectRecord effect;
        if (!reader.String(id, "effect id"))
            return false;
        for (EffectChannel& channel : effect.channels) {
            if (!ReadChannel(reader, channel))
                return false;
        }
        if (!reader.Int(effect.reserved, "effect"))
            return false;
        m_effects.insert_or_assign(std::move(id), std::move(effect));
    }
    return true;
}

bool ModelLoader::ReadMaterialTable(Reader& reader)
{
    int32_t count = 0;
    if (!reader.Count(count, kPairEntrySize, "material table"))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        std::string material, effect;
        if (!reader.String(material, "material id") || !reader.String(effect, "material effect id"))
            return false;
        // The effect id is stored without checking that the effect table has it.
        m_materials.insert_or_assign(std::move(material), std::move(effect));
    }
    return true;
}

bool ModelLoader::ReadGeometryTable(Reader& reader)
{
    int32_t count = 0;
    if (!reader.Count(count, kGeometryEntrySize, "geometry table"))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        std::string id;
        int32_t meshCount = 0;
        if (!reader.String(id, "geometry id") || !reader.Count(meshCount, kMeshEntrySize, "geometry meshes"))
            return false;
        // The geometry enters the map only once all its meshes have been read, so a table cut
        // short leaves no partial geometry behind.
        std::vector<MeshEntry> meshes;
        meshes.reserve(static_cast<size_t>(meshCount));
        for (int32_t m = 0; m < meshCount; ++m) {
            MeshEntry entry;
            entry.mesh = ReadMesh(reader);
            // The symbol comes after the mesh's index and vertex data, so ReadMesh must have
            // consumed exactly its own bytes. When it returns null, the reader already holds the
            // error.
            if (!entry.mesh || !reader.String(entry.symbol, "mesh material symbol"))
                return false;
            meshes.push_back(std::move(entry));
        }
        m_geometries.insert_or_assign(std::move(id), std::move(meshes));
    }
    return true;
}

std::shared_ptr<Mesh> ModelLoader::ReadMesh(Reader& reader)
{
    auto mesh = std::make_shared<Mesh>();
    // This is the order of the fields in the file, which differs from their order in Mesh.
    int32_t* const fields[9] = {&mesh->m_positionOffset, &mesh->m_alphaOffset,   &mesh->m_colorOffset,
                                &mesh->m_normalOffset,   &mesh->m_uvOffset,      &mesh->m_uv2Offset,
                                &mesh->m_verticesCount,  &mesh->m_indicesCount,  &mesh->m_vertexStride};
    for (int32_t* field : fields) {
        if (!reader.Int(*field, "mesh record"))
            return nullptr;
    }
    if (mesh->m_verticesCount < 0 || mesh->m_indicesCount < 0 || mesh->m_vertexStride < 0) {
        reader.Fail("mesh record with a negative count or stride");
        return nullptr;
    }
    // An attribute reaching past the vertex would make the GPU read past the
    // vertex buffer at the last vertex.
    const struct {
        int32_t offset;
        int32_t size;
    } attributes[] = {{mesh->m_positionOffset, 12}, {mesh->m_alphaOffset, 4}, {mesh->m_colorOffset, 12},
                      {mesh->m_normalOffset, 3},    {mesh->m_uvOffset, 8},    {mesh->m_uv2Offset, 8}};
    for (const auto& attribute : attributes) {
        if (attribute.offset == -1)
            continue;
        // The sizes match what Mesh::Draw reads per attribute. With a stride of 32, a uv at offset
        // 24 ends at 32 and fits, while one at 28 would end at 36 and is refused. The sum is taken
        // in 64 bits because an offset near the int32 maximum would overflow.
        if (attribute.offset < 0 || int64_t(attribute.offset) + attribute.size > mesh->m_vertexStride) {
            reader.Fail("mesh attribute offset " + std::to_string(attribute.offset) + " outside the vertex of " +
                        std::to_string(mesh->m_vertexStride) + " bytes");
            return nullptr;
        }
    }

    // The width follows from the number of indices, not of vertices: 65535 indices are stored as
    // 16-bit, 65536 as 32-bit. Whatever writes the file must apply the same rule, or everything
    // after this point is misread.
    const bool shortIndices = mesh->m_indicesCount <= 65535;
    const uint64_t indexBytes = uint64_t(mesh->m_indicesCount) * (shortIndices ? 2 : 4);
    const uint64_t vertexBytes = uint64_t(mesh->m_verticesCount) * uint64_t(mesh->m_vertexStride);
    // Both arrays are checked together before either is allocated. For 24 vertices of 32 bytes and
    // 36 short indices that is 768 + 72 = 840 bytes. Two int32 factors cannot overflow the 64-bit
    // products.
    if (indexBytes + vertexBytes > reader.Remaining()) {
        reader.Fail("mesh of " + std::to_string(mesh->m_verticesCount) + " vertices and " +
                    std::to_string(mesh->m_indicesCount) + " indices exceeds the bytes left");
        return nullptr;
    }
    // Exactly one index array is set, even for zero indices, and that tells Mesh::Upload the
    // width. The index values are not compared with the vertex count here; Upload does that.
    if (shortIndices) {
        mesh->m_rawShortIndices = std::make_unique<uint16_t[]>(static_cast<size_t>(mesh->m_indicesCount));
        if (!reader.Bytes(mesh->m_rawShortIndices.get(), indexBytes, "mesh indices"))
            return nullptr;
    } else {
        mesh->m_rawIntIndices = std::make_unique<int32_t[]>(static_cast<size_t>(mesh->m_indicesCount));
        if (!reader.Bytes(mesh->m_rawIntIndices.get(), indexBytes, "mesh indices"))
            return nullptr;
    }
    mesh->m_rawVertices = std::make_unique<uint8_t[]>(vertexBytes);
    if (!reader.Bytes(mesh->m_rawVertices.get(), vertexBytes, "mesh vertices"))
        return nullptr;
    return mesh;
}

void ModelLoader::ReadVisualScene(const pugi::xml_node& element, SceneNode& root)
{
    const std::string url =
        StripHashes(element.child("scene").child("instance_visual_scene").attribute("url").value());
    // The loop does not stop at a match, so scenes sharing the id all add their nodes to the root.
    // Missing elements come back from pugixml as null handles whose loops run zero times, leaving
    // the root without children.
    for (const pugi::xml_node& scene : element.child("library_visual_scenes").children("visual_scene")) {
        if (url != scene.attribute("id").value())
            continue;
        for (const pugi::xml_node& node : scene.children("node"))
            ReadNode(node, root, root);
    }
}

void ModelLoader::ReadNode(const pugi::xml_node& element, SceneNode& parent, SceneNode& root)
{
    // Counting starts with the parent itself, so a node directly under a parentless root has depth
    // 1, and depth 256 is the last accepted. Returning here drops the whole subtree.
    int depth = 0;
    for (const SceneNode* ancestor = &parent; ancestor; ancestor = ancestor->m_parent)
        ++depth;
    if (depth > kMaxNodeDepth) {
        VXLOG_WARNING("Model scene nests nodes deeper than %d levels; the deeper ones are left out", kMaxNodeDepth);
        return;
    }

    const pugi::xml_attribute nameAttribute = element.attribute("name");
    // Built before the node is added, so the count covers only earlier siblings: an unnamed first
    // child of "root" becomes "root-0".
    const std::string name = nameAttribute ? std::string(nameAttribute.value())
                                           : parent.m_name + "-" + std::to_string(parent.GetChildCount());
    auto created = std::make_unique<SceneNode>(name, &root);
    created->SetMeshFlag(parent.m_meshFlag);
    // AddChild takes over the pointer, so the node is reached through this reference from here on.
    SceneNode& node = *parent.AddChild(std::move(created));

    // Only the first instance_geometry is used. A node with none, or with an unknown id, gets no
    // proxies but still gets its transform and children.
    const pugi::xml_node instance = element.child("instance_geometry");
    const auto geometry = instance ? m_geometries.find(StripHashes(instance.attribute("url").value()))
                                   : m_geometries.end();
    if (geometry != m_geometries.end()) {
        // Maps each material symbol to a material id for this instance alone, so two nodes can
        // show the same geometry with different materials. A repeated symbol keeps its last
        // target.
        std::map<std::string, std::string> bindings;
        for (const pugi::xml_node& binding :
             instance.child("bind_material").child("technique_common").children("instance_material"))
            bindings[binding.attribute("symbol").value()] = StripHashes(binding.attribute("target").value());

        for (const MeshEntry& entry : geometry->second) {
            RenderProxy proxy;
            proxy.SetMesh(entry.mesh);
            const auto bound = bindings.find(entry.symbol);
            // Without a binding or a factory the proxy is still added, just with no material set.
            if (bound != bindings.end() && m_materialFactory) {
                const std::string& effectId = m_materials[bound->second];
                // A copy, because meshFlag is set per node while the table's record serves every
                // node using the effect. operator[] adds a default entry for an unknown id, so the
                // factory is called in that case too.
                EffectRecord effect = m_effects[effectId];
                effect.meshFlag = node.m_meshFlag;
                proxy.SetMaterial(m_materialFactory->CreateMaterial(effect, entry.symbol));
            }
            node.m_renderProxies.push_back(std::move(proxy));
        }
    }

    glm::mat4 local(1.0f);
    if (const pugi::xml_node matrix = element.child("matrix")) {
        float numbers[16];
        // Fewer than 16 numbers leave the rest at 0. Number 3, the end of the first row, lands in
        // local[3][0], the x translation.
        ParseNumbers(matrix, numbers, 16);
        // The text is row by row; glm stores columns.
        for (int i = 0; i < 16; ++i)
            local[i % 4][i / 4] = numbers[i];
    } else {
        // These defaults hold only for absent elements; one that is present but too short gets 0
        // for its missing numbers, scale included.
        float translate[3] = {0.0f, 0.0f, 0.0f};
        float scale[3] = {1.0f, 1.0f, 1.0f};
        float rotate[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        if (const pugi::xml_node element3 = element.child("translate"))
            ParseNumbers(element3, translate, 3);
        if (const pugi::xml_node element3 = element.child("scale"))
            ParseNumbers(element3, scale, 3);
        if (const pugi::xml_node element4 = element.child("rotate"))
            ParseNumbers(element4, rotate, 4);
        glm::mat4 rotation(1.0f);
        const glm::vec3 axis(rotate[0], rotate[1], rotate[2]);
        const float length = glm::length(axis);
        // An axis of almost no length cannot be normalised, as the division would give NaN or
        // infinity, so the rotation stays the identity. The factors turn degrees into radians: 90
        // becomes about 1.5708.
        if (length > 1.1920929e-7f)
            rotation = glm::rotate(glm::mat4(1.0f), rotate[3] * 0.0055555557f * 3.1415927f, axis / length);
        // A point is scaled first, then rotated, then moved, whatever the order of the elements in
        // the text. With scale 2, 90 degrees about z and a move of (5, 0, 0), point (1, 0, 0) goes
        // to (2, 0, 0), (0, 2, 0) and finally (5, 2, 0).
        local = glm::translate(glm::mat4(1.0f), glm::vec3(translate[0], translate[1], translate[2])) * rotation *
                glm::scale(glm::mat4(1.0f), glm::vec3(scale[0], scale[1], scale[2]));
    }
    // front() needs the node's matrix list to hold an entry already.
    node.m_localMatrix.front() = local;
    node.MarkDirty();

    for (const pugi::xml_node& child : element.children("node"))
        ReadNode(child, node, root);
}

float ModelLoader::ParseFloat(const char*& cursor)
{
    while (*cursor == ' ' || *cursor == '\t' || *cursor == '\n' || *cursor == '\r')
        ++cursor;
    bool negative = false;
    if (*cursor == '+' || *cursor == '-') {
        negative = *cursor == '-';
        ++cursor;
    }
    // A number has to begin with a digit after its sign, so ".5" reads as 0.
    if (!IsModelDigit(*cursor))
        return 0.0f;

    // Digits past the ninth add nothing a float can hold in the integer sum
    // and would overflow 32 bits; they still count towards the magnitude.
    int64_t integer = 0;
    int extraIntegerDigits = 0;
    for (; IsModelDigit(*cursor); ++cursor) {
        // Below 100000000 there is room for one more digit, which caps the sum at 999999999.
        // "12345678901" keeps 123456789 and counts two extra digits, so the value is then
        // multiplied by 100.
        if (integer < 100000000)
            integer = integer * 10 + (*cursor - '0');
        else
            ++extraIntegerDigits;
    }
    float value = static_cast<float>(integer);
    if (extraIntegerDigits > 0)
        value *= PowerOfTen(extraIntegerDigits);

    if (*cursor == '.') {
        ++cursor;
        int64_t fraction = 0;
        int digits = 0;
        for (; IsModelDigit(*cursor); ++cursor) {
            // Fraction digits past the ninth are skipped but still consumed. Leading zeros count
            // as digits: ".05" after an integer gives fraction 5 with two digits, hence 5 / 100.
            if (digits < 9) {
                fraction = fraction * 10 + (*cursor - '0');
                ++digits;
            }
        }
        if (digits > 0)
            value += static_cast<float>(fraction) / PowerOfTen(digits);
    }

    if (*cursor == 'e' || *cursor == 'E') {
        ++cursor;
        bool negativeExponent = false;
        if (*cursor == '+' || *cursor == '-') {
            negativeExponent = *cursor == '-';
            ++cursor;
        }
        // An "e" with no exponent digits makes the whole number 0, discarding the part already
        // read.
        if (!IsModelDigit(*cursor))
            return 0.0f;
        int exponent = 0;
        for (; IsModelDigit(*cursor); ++cursor) {
            // Growth stops at four digits, so a long exponent cannot overflow the int; such a
            // power is far outside the float range anyway.
            if (exponent < 1000)
                exponent = exponent * 10 + (*cursor - '0');
        }
        // For "-12.5e1" the value is 12.5 here and becomes 125; the sign is applied last.
        value *= PowerOfTen(negativeExponent ? -exponent : exponent);
    }
    return negative ? -value : value;
}

} // namespace SB
