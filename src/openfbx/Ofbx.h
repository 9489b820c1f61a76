// The FBX reader: binary (versions 6200 and later) and text FBX files become
// an ofbx::Scene of typed objects (meshes with their geometry, materials,
// textures with embedded images, deformers, animation, settings and takes).
//
// ofbx::load copies the caller's bytes into the scene; the token tree
// (elements and their properties) and every name and value are views into
// that copy, and the tree and the objects live in the scene's arena. The
// caller owns the scene and ends it with Scene::destroy; every pointer and
// view obtained from it dies with it.
//
// The reader is fed files from anywhere: it never throws and never stops the
// process. A failed load returns null, and ofbx::last_error names the cause.
// Every size and offset read from a file is checked against the data; array
// counts are accepted only where the data can hold them.
//
// Thread safety: a load runs on the caller's thread (the geometry jobs on
// the job processor's threads, each writing only its own geometry); a
// finished scene is only read and may be read from any thread. The last
// error is kept per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

namespace ofbx {

using u8 = uint8_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i64 = int64_t;

struct Vec2 {
    double x, y;
};
struct Vec3 {
    double x, y, z;
};
struct Vec4 {
    double x, y, z, w;
};
// 16 doubles, column-major: m[12], m[13], m[14] hold the translation.
struct Matrix {
    double m[16];
};
struct Color {
    float r, g, b;
};

// The text of the last failure on this thread ("" before any).
const char* last_error();

// The most bytes one array of a file may hold once inflated. A load that
// meets a larger declared array fails with kArrayLimitMessage before it
// allocates or inflates anything: a deflated array expands up to a thousand
// times, so the data present alone does not bound it. Real models stay far
// below the default of 256 MB (32 M doubles, 10 M vertices). Process-wide;
// may be changed from any thread between loads.
constexpr u64 kDefaultMaxArrayBytes = u64(256) << 20;
constexpr const char* kArrayLimitMessage = "an array is larger once inflated than one array may be";
void set_max_array_bytes(u64 bytes);
u64 max_array_bytes();

// Bytes of the scene's copy of the file. A binary view holds the encoded
// value; a text view the characters of the value.
struct DataView {
    const u8* begin = nullptr;
    const u8* end = nullptr;
    bool is_binary = true;

    size_t size() const { return static_cast<size_t>(end - begin); }
    bool empty() const { return begin == end; }
    // Same length and same bytes as the zero-terminated text.
    bool operator==(const char* rhs) const;
    bool operator!=(const char* rhs) const { return !(*this == rhs); }

    // Binary views must be 8, 8, 4 and 8 bytes long; a view of another size
    // reads as 0 and marks the conversion fault of this thread, which fails
    // the load that meets it. Text views are parsed as decimal numbers,
    // independently of the process's locale.
    u64 to_u64() const;
    i64 to_i64() const;
    int to_int() const;
    double to_double() const;
    // True when the conversion to a value of `bytes` bytes can succeed.
    bool convertible(size_t bytes) const { return !is_binary || size() == bytes; }

    // Copies at most N - 1 bytes and a terminating zero.
    template <int N>
    void to_string(char (&out)[N]) const
    {
        size_t n = 0;
        for (const u8* c = begin; c != end && n < N - 1; ++c) {
            out[n++] = static_cast<char>(*c);
        }
        out[n] = 0;
    }
};

class Property;

// One node of the token tree. Elements live in the scene's arena and are
// never destroyed one by one.
class Element {
public:
    virtual ~Element() = default;
    virtual const Element* first_child() const { return m_child; }
    virtual const Element* sibling() const { return m_sibling; }
    virtual DataView id() const { return m_id; }
    virtual const Property* first_property() const { return m_first_property; }

    // The first child whose id equals `name`, or null.
    const Element* find_child(const char* name) const;
    // The property at `index` (from 0), or null.
    const Property* property(int index) const;

    DataView m_id;
    Element* m_child = nullptr;
    Element* m_sibling = nullptr;
    Property* m_first_property = nullptr;
};

// One typed value of an element.
class Property {
public:
    enum Type : u8 {
        BOOL = 'C',
        INT16 = 'Y',
        INTEGER = 'I',
        FLOAT = 'F',
        DOUBLE = 'D',
        LONG = 'L',
        STRING = 'S',
        BINARY = 'R',
        ARRAY_BOOL = 'b',
        ARRAY_INT = 'i',
        ARRAY_LONG = 'l',
        ARRAY_FLOAT = 'f',
        ARRAY_DOUBLE = 'd',
    };

    virtual ~Property() = default;
    virtual Type type() const { return static_cast<Type>(m_type); }
    virtual const Property* next() const { return m_next; }
    virtual DataView value() const { return m_value; }
    // The element count of a 'd', 'f', 'i' or 'l' array; any other property
    // counts 0 and marks the conversion fault.
    virtual int count() const;
    // Copy the array into the buffer (`size` in bytes), converting between
    // the element types 'd', 'f', 'i' and 'l' where they differ from the
    // buffer's; false when the array cannot be read or does not fit.
    virtual bool values(i64* values, int size) const;
    virtual bool values(u64* values, int size) const;
    virtual bool values(float* values, int size) const;
    virtual bool values(int* values, int size) const;
    virtual bool values(double* values, int size) const;

    int32_t m_count = 0;
    u8 m_type = INTEGER;
    DataView m_value;
    Property* m_next = nullptr;
};

// The arena of one scene: pages of 4 MiB + 8 bytes (a 16-byte header, then
// kPageData bytes for objects, placed 8-byte aligned). Nothing is freed
// until the arena ends. It also keeps scratch lists that the loading thread
// reuses.
class Allocator {
public:
    static constexpr size_t kPageBytes = (size_t(4) << 20) + 8;
    static constexpr size_t kPageHeader = 16;
    static constexpr size_t kPageData = 4194292;

    Allocator() = default;
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;
    ~Allocator();

    // Raw storage for an object of `size` bytes; the caller keeps `size` at
    // most kPageData.
    void* allocate(size_t size);
    template <typename T, typename... Args>
    T* make(Args&&... args)
    {
        static_assert(sizeof(T) <= kPageData, "an object fits a page");
        return new (allocate(sizeof(T))) T(static_cast<Args&&>(args)...);
    }
    size_t page_count() const;

    std::vector<float> m_float_tmp;
    std::vector<int> m_int_tmp;
    std::vector<double> m_double_tmp;
    std::vector<Vec3> m_vec3_tmp;
    std::vector<Vec3> m_vec3_tmp2;

private:
    struct PageHeader {
        PageHeader* next;
        u32 offset;
    };
    static_assert(sizeof(PageHeader) <= kPageHeader, "the page header takes 16 bytes");
    PageHeader* m_first = nullptr;
};

// Array readers of the scene objects.
bool parse_vec_data(const Property& property, std::vector<int>* out_vec);
bool parse_vec_data(const Property& property, std::vector<float>* out_vec);
bool parse_vec_data(const Property& property, std::vector<double>* out_vec);
bool parse_double_vec_data(const Property& property, std::vector<Vec2>* out_vec, std::vector<float>* tmp);
bool parse_double_vec_data(const Property& property, std::vector<Vec3>* out_vec, std::vector<float>* tmp);
bool parse_double_vec_data(const Property& property, std::vector<Vec4>* out_vec, std::vector<float>* tmp);

enum class ObjectType : int {
    ROOT,
    GEOMETRY,
    SHAPE,
    MATERIAL,
    MESH,
    TEXTURE,
    LIMB_NODE,
    PLAIN_NODE,
    NODE_ATTRIBUTE,
    CLUSTER,
    SKIN,
    BLEND_SHAPE,
    BLEND_SHAPE_CHANNEL,
    ANIMATION_STACK,
    ANIMATION_LAYER,
    ANIMATION_CURVE,
    ANIMATION_CURVE_NODE,
    POSE,
};

enum class RotationOrder : int {
    EULER_XYZ,
    EULER_XZY,
    EULER_YZX,
    EULER_YXZ,
    EULER_ZXY,
    EULER_ZYX,
    SPHERIC_XYZ,
};

enum class LoadFlags : u64 {
    TRIANGULATE = 1,
    IGNORE_GEOMETRY = 2,
    IGNORE_BLEND_SHAPES = 4,
};

enum class VertexDataMapping : int {
    BY_POLYGON_VERTEX,
    BY_POLYGON,
    BY_VERTEX,
};

enum TextureSlot : int {
    DIFFUSE,
    NORMAL,
    SPECULAR,
    SHININESS,
    AMBIENT,
    EMISSIVE,
    REFLECTION,
    TEXTURE_SLOT_COUNT,
};

class Scene;
class Geometry;
class Material;
class Texture;
class Skin;
class BlendShape;
class Pose;

// FBX time: ticks of 1/46,186,158,000 second.
constexpr i64 kTicksPerSecond = 46186158000LL;
constexpr double kSecondsPerTick = 2.165150866196751e-11;

// The Euler rotation of `degrees` in the given order.
Matrix rotation_matrix(const Vec3& degrees, RotationOrder order);

// Base of every scene object; objects live in the scene's arena, their
// destructors are run by Scene::destroy.
class Object {
public:
    Object(const Scene& scene, const Element& element);
    virtual ~Object() = default;
    virtual ObjectType type() const = 0;

    // The n-th object (from 0) of `type` connected to this one as a child,
    // through property `property` when it is not null; connections in file
    // order.
    const Object* resolve_object_link(ObjectType type, const char* property, int n) const;
    // The parent of `type` of the first connection from this object.
    const Object* resolve_object_link_reverse(ObjectType type) const;
    // The entry `name` of the object's "Properties70", or null. Its value
    // starts at the fifth property.
    const Element* resolve_property(const char* name) const;

    u64 m_id = 0;
    char m_name[128];
    const Element* m_element;
    const Object* m_node_attribute = nullptr;
    bool m_is_node = false;
    const Scene* m_scene;
};

class Root : public Object {
public:
    Root(const Scene& scene, const Element& element);
    ObjectType type() const override { return ObjectType::ROOT; }
};

class LimbNode : public Object {
public:
    LimbNode(const Scene& scene, const Element& element) : Object(scene, element) { m_is_node = true; }
    ObjectType type() const override { return ObjectType::LIMB_NODE; }
};

class PlainNode : public Object {
public:
    PlainNode(const Scene& scene, const Element& element) : Object(scene, element) { m_is_node = true; }
    ObjectType type() const override { return ObjectType::PLAIN_NODE; }
};

class NodeAttribute : public Object {
public:
    NodeAttribute(const Scene& scene, const Element& element);
    ObjectType type() const override { return ObjectType::NODE_ATTRIBUTE; }
    virtual DataView attribute_type() const { return m_attribute_type; }

    DataView m_attribute_type;
};

class Pose : public Object {
public:
    Pose(const Scene& scene, const Element& element);
    ObjectType type() const override { return ObjectType::POSE; }
    virtual Matrix matrix() const { return m_matrix; }
    virtual const Object* node() const { return m_node; }

    Matrix m_matrix;
    const Object* m_node = nullptr;
    DataView m_node_id;
};

class Mesh : public Object {
public:
    Mesh(const Scene& scene, const Element& element) : Object(scene, element) { m_is_node = true; }
    ObjectType type() const override { return ObjectType::MESH; }
    virtual const Pose* pose() const { return m_pose; }
    virtual const Geometry* geometry() const { return m_geometry; }
    // Geometric scaling × (rotation with the geometric translation).
    virtual Matrix geometric_matrix() const;
    // The caller keeps index < material_count().
    virtual const Material* material(int index) const { return m_materials[static_cast<size_t>(index)]; }
    virtual int material_count() const { return static_cast<int>(m_materials.size()); }

    const Pose* m_pose = nullptr;
    const Geometry* m_geometry = nullptr;
    std::vector<const Material*> m_materials;
};

class Geometry : public Object {
public:
    // For each control point, the chain of output vertices made from it in
    // increasing order; further nodes are heap-allocated and freed by the
    // geometry's destructor.
    struct NewVertex {
        NewVertex() = default;
        NewVertex(NewVertex&& other) noexcept : index(other.index), next(other.next) { other.next = nullptr; }
        NewVertex(const NewVertex&) = delete;
        NewVertex& operator=(const NewVertex&) = delete;
        ~NewVertex();
        int index = -1;
        NewVertex* next = nullptr;
    };

    Geometry(const Scene& scene, const Element& element) : Object(scene, element) {}
    ObjectType type() const override { return ObjectType::GEOMETRY; }
    virtual const Vec3* vertices() const { return m_vertices.empty() ? nullptr : m_vertices.data(); }
    virtual int vertex_count() const { return static_cast<int>(m_vertices.size()); }
    virtual const int* face_indices() const { return m_indices.empty() ? nullptr : m_indices.data(); }
    virtual int index_count() const { return static_cast<int>(m_indices.size()); }
    virtual const Vec3* normals() const { return m_normals.empty() ? nullptr : m_normals.data(); }
    virtual const Vec2* uvs(int index = 0) const;
    virtual const Vec4* colors() const { return m_colors.empty() ? nullptr : m_colors.data(); }
    virtual const Vec3* tangents() const { return m_tangents.empty() ? nullptr : m_tangents.data(); }
    virtual const Skin* skin() const { return m_skin; }
    virtual const BlendShape* blend_shape() const { return m_blend_shape; }
    virtual const int* materials() const { return m_materials.empty() ? nullptr : m_materials.data(); }

    static constexpr int kUvMax = 4;
    std::vector<Vec3> m_vertices;
    std::vector<Vec3> m_normals;
    std::vector<Vec2> m_uvs[kUvMax];
    std::vector<Vec4> m_colors;
    std::vector<Vec3> m_tangents;
    std::vector<int> m_materials;
    const Skin* m_skin = nullptr;
    const BlendShape* m_blend_shape = nullptr;
    std::vector<int> m_indices;
    std::vector<int> m_to_old_vertices;
    std::vector<NewVertex> m_to_new_vertices;
};

class Shape : public Object {
public:
    Shape(const Scene& scene, const Element& element) : Object(scene, element) {}
    ObjectType type() const override { return ObjectType::SHAPE; }
    virtual const Vec3* vertices() const { return m_vertices.empty() ? nullptr : m_vertices.data(); }
    virtual int vertex_count() const { return static_cast<int>(m_vertices.size()); }
    virtual const Vec3* normals() const { return m_normals.empty() ? nullptr : m_normals.data(); }

    // Moves the base geometry's output vertices by the shape's deltas.
    bool postprocess(const Geometry& geometry, Allocator& allocator);

    std::vector<Vec3> m_vertices;
    std::vector<Vec3> m_normals;
};

class Material : public Object {
public:
    Material(const Scene& scene, const Element& element);
    ObjectType type() const override { return ObjectType::MATERIAL; }
    virtual Color diffuse_color() const { return m_diffuse_color; }
    virtual Color specular_color() const { return m_specular_color; }
    virtual Color reflection_color() const { return m_reflection_color; }
    virtual Color ambient_color() const { return m_ambient_color; }
    virtual Color emissive_color() const { return m_emissive_color; }
    virtual double diffuse_factor() const { return m_diffuse_factor; }
    virtual double specular_factor() const { return m_specular_factor; }
    virtual double reflection_factor() const { return m_reflection_factor; }
    virtual double shininess() const { return m_shininess; }
    virtual double shininess_exponent() const { return m_shininess_exponent; }
    virtual double ambient_factor() const { return m_ambient_factor; }
    virtual double bump_factor() const { return m_bump_factor; }
    virtual double emissive_factor() const { return m_emissive_factor; }
    // The caller keeps slot below TEXTURE_SLOT_COUNT.
    virtual const Texture* texture(TextureSlot slot) const { return m_textures[slot]; }

    const Texture* m_textures[TEXTURE_SLOT_COUNT] = {};
    Color m_diffuse_color = {1, 1, 1};
    Color m_specular_color = {0, 0, 0};
    Color m_reflection_color = {0, 0, 0};
    Color m_ambient_color = {0, 0, 0};
    Color m_emissive_color = {0, 0, 0};
    double m_diffuse_factor = 0;
    double m_specular_factor = 0;
    double m_reflection_factor = 0;
    double m_shininess = 0;
    double m_shininess_exponent = 0;
    double m_ambient_factor = 0;
    double m_bump_factor = 0;
    double m_emissive_factor = 0;
};

class Texture : public Object {
public:
    Texture(const Scene& scene, const Element& element) : Object(scene, element) {}
    ObjectType type() const override { return ObjectType::TEXTURE; }
    virtual DataView file_name() const { return m_filename; }
    virtual DataView relative_file_name() const { return m_relative_filename; }
    // The "Content" of the Video whose media names this texture, or an empty
    // view. In binary files it starts with the 4-byte length prefix.
    virtual DataView embedded_data() const;

    DataView m_media;
    DataView m_filename;
    DataView m_relative_filename;
};

class Cluster : public Object {
public:
    Cluster(const Scene& scene, const Element& element);
    ObjectType type() const override { return ObjectType::CLUSTER; }
    virtual const int* indices() const { return m_indices.empty() ? nullptr : m_indices.data(); }
    virtual int indices_count() const { return static_cast<int>(m_indices.size()); }
    virtual const double* weights() const { return m_weights.empty() ? nullptr : m_weights.data(); }
    virtual int weights_count() const { return static_cast<int>(m_weights.size()); }
    virtual Matrix transform_matrix() const { return m_transform_matrix; }
    virtual Matrix transform_link_matrix() const { return m_transform_link_matrix; }
    virtual const Object* link() const { return m_link; }

    // Maps the control-point weights to the skin geometry's output vertices.
    bool postprocess(Allocator& allocator);

    const Object* m_link = nullptr;
    const Skin* m_skin = nullptr;
    std::vector<int> m_indices;
    std::vector<double> m_weights;
    Matrix m_transform_matrix;
    Matrix m_transform_link_matrix;
};

class Skin : public Object {
public:
    Skin(const Scene& scene, const Element& element) : Object(scene, element) {}
    ObjectType type() const override { return ObjectType::SKIN; }
    virtual int cluster_count() const { return static_cast<int>(m_clusters.size()); }
    virtual const Cluster* cluster(int index) const { return m_clusters[static_cast<size_t>(index)]; }

    std::vector<Cluster*> m_clusters;
};

class BlendShapeChannel;

class BlendShape : public Object {
public:
    BlendShape(const Scene& scene, const Element& element) : Object(scene, element) {}
    ObjectType type() const override { return ObjectType::BLEND_SHAPE; }
    virtual int channel_count() const { return static_cast<int>(m_channels.size()); }
    virtual const BlendShapeChannel* channel(int index) const { return m_channels[static_cast<size_t>(index)]; }

    std::vector<BlendShapeChannel*> m_channels;
};

class BlendShapeChannel : public Object {
public:
    BlendShapeChannel(const Scene& scene, const Element& element) : Object(scene, element) {}
    ObjectType type() const override { return ObjectType::BLEND_SHAPE_CHANNEL; }
    virtual double deform_percent() const { return m_deform_percent; }
    virtual int shape_count() const { return static_cast<int>(m_shapes.size()); }
    virtual const Shape* shape(int index) const { return m_shapes[static_cast<size_t>(index)]; }

    bool postprocess(Allocator& allocator);

    const BlendShape* m_blend_shape = nullptr;
    double m_deform_percent = 0;
    std::vector<double> m_full_weights;
    std::vector<Shape*> m_shapes;
};

class AnimationCurve : public Object {
public:
    AnimationCurve(const Scene& scene, const Element& element) : Object(scene, element) {}
    ObjectType type() const override { return ObjectType::ANIMATION_CURVE; }
    virtual int key_count() const { return static_cast<int>(m_times.size()); }
    virtual const i64* key_time() const { return m_times.empty() ? nullptr : m_times.data(); }
    virtual const float* key_value() const { return m_values.empty() ? nullptr : m_values.data(); }

    std::vector<i64> m_times;
    std::vector<float> m_values;
};

struct Connection {
    enum Kind : int32_t {
        OBJECT_OBJECT,
        OBJECT_PROPERTY,
    };
    Kind kind = OBJECT_OBJECT;
    u64 from = 0;
    u64 to = 0;
    DataView property;
};

class AnimationCurveNode : public Object {
public:
    AnimationCurveNode(const Scene& scene, const Element& element);
    ObjectType type() const override { return ObjectType::ANIMATION_CURVE_NODE; }
    // The caller keeps 0 <= index < 3.
    virtual const AnimationCurve* curve(int index) const { return m_curves[index].curve; }
    // The node's value at `time` seconds, per component.
    virtual Vec3 node_local_transform(double time) const;
    virtual const Object* bone() const { return m_bone; }

    struct Curve {
        const AnimationCurve* curve = nullptr;
        const Connection* connection = nullptr;
    };
    Curve m_curves[3];
    const Object* m_bone = nullptr;
    DataView m_bone_link_property;
    float m_defaults[3] = {0, 0, 0};
};

class AnimationLayer : public Object {
public:
    AnimationLayer(const Scene& scene, const Element& element) : Object(scene, element) {}
    ObjectType type() const override { return ObjectType::ANIMATION_LAYER; }
    virtual const AnimationCurveNode* curve_node(const Object& bone, const char* property) const;
    virtual const AnimationCurveNode* curve_node(int index) const;

    std::vector<const AnimationCurveNode*> m_curve_nodes;
};

class AnimationStack : public Object {
public:
    AnimationStack(const Scene& scene, const Element& element) : Object(scene, element) {}
    ObjectType type() const override { return ObjectType::ANIMATION_STACK; }
    // The index-th layer connected to the stack, or null.
    virtual const AnimationLayer* layer(int index) const;
};

struct GlobalSettings {
    int UpAxis = 0;
    int UpAxisSign = 1;
    int FrontAxis = 1;
    int FrontAxisSign = 1;
    int CoordAxis = 0;
    int CoordAxisSign = 1;
    int OriginalUpAxis = 0;
    int OriginalUpAxisSign = 1;
    float UnitScaleFactor = 1;
    float OriginalUnitScaleFactor = 1;
    double TimeSpanStart = 0; // seconds
    double TimeSpanStop = 0;  // seconds
    int TimeMode = 0;
    float CustomFrameRate = -1;
};

struct TakeInfo {
    DataView name;
    DataView filename;
    double local_time_from = 0; // seconds
    double local_time_to = 0;
    double reference_time_from = 0;
    double reference_time_to = 0;
};

struct Video {
    DataView filename;
    DataView content; // starts with the 4-byte length prefix
    DataView media;
};

// Runs `job` once for each of `count` records (record i at first + i ×
// stride) and returns when all have finished; calls may run in parallel.
using JobFunction = void (*)(void* record);
using JobProcessor = void (*)(JobFunction job, void* user, void* first, u32 stride, u32 count);

// A geometry to fill: the body of one job.
struct GeometryJob {
    const Element* element = nullptr;
    bool triangulate = false;
    Geometry* geometry = nullptr;
    u64 id = 0;
    bool error = false;
    const char* message = nullptr; // set with error
};

class Scene {
public:
    // Deletes the scene: every object's destructor runs before the arena's
    // pages are released.
    virtual void destroy() { delete this; }
    virtual const Element* root_element() const { return m_root_element; }
    virtual const Object* root() const { return m_root; }
    virtual const TakeInfo* take_info(const char* name) const;
    virtual int mesh_count() const { return static_cast<int>(m_meshes.size()); }
    virtual float scene_frame_rate() const { return m_scene_frame_rate; }
    virtual const GlobalSettings* global_settings() const { return &m_settings; }
    // The caller keeps 0 <= index < mesh_count().
    virtual const Mesh* mesh(int index) const { return m_meshes[static_cast<size_t>(index)]; }
    virtual int animation_stack_count() const { return static_cast<int>(m_animation_stacks.size()); }
    virtual const AnimationStack* animation_stack(int index) const
    {
        return m_animation_stacks[static_cast<size_t>(index)];
    }
    virtual const Object* const* all_objects() const { return m_all_objects.empty() ? nullptr : m_all_objects.data(); }
    virtual int all_object_count() const { return static_cast<int>(m_all_objects.size()); }
    virtual int embedded_data_count() const { return static_cast<int>(m_videos.size()); }
    virtual DataView embedded_data(int index) const { return m_videos[static_cast<size_t>(index)].content; }
    virtual DataView embedded_filename(int index) const { return m_videos[static_cast<size_t>(index)].filename; }
    virtual ~Scene();

    struct ObjectPair {
        const Element* element = nullptr;
        Object* object = nullptr;
    };
    // The object registered for `id`, or null.
    Object* object(u64 id) const;

    Element* m_root_element = nullptr;
    Root* m_root = nullptr;
    float m_scene_frame_rate = -1;
    GlobalSettings m_settings;
    std::unordered_map<u64, ObjectPair> m_object_map;
    // The ids of m_object_map in the order they were first met: objects are
    // made, and post-processed, in file order.
    std::vector<u64> m_object_order;
    std::vector<const Object*> m_all_objects;
    std::vector<Mesh*> m_meshes;
    std::vector<AnimationStack*> m_animation_stacks;
    std::vector<Connection> m_connections;
    // The file's bytes, followed by one zero byte outside m_data_size.
    std::vector<u8> m_data;
    size_t m_data_size = 0;
    std::vector<TakeInfo> m_take_infos;
    std::vector<Video> m_videos;
    // Every object made in the arena, the root included: their destructors
    // run when the scene ends, whether or not the load completed.
    std::vector<Object*> m_created;
    Allocator m_allocator;
};

// A new scene of the file's bytes, or null with the reason in last_error().
// `flags` combines LoadFlags. Without a job processor the geometry jobs run
// one after another on the calling thread.
Scene* load(const u8* data, int size, u64 flags, JobProcessor job_processor = nullptr, void* job_user_ptr = nullptr);

} // namespace ofbx
