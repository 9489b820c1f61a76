// The FBX scene: objects made from the "Objects" section, linked by the
// "Connections" section, and the load that drives the tokenizer and the
// object parsers.
#include "openfbx/OfbxInternals.h"

#include <cstring>

namespace ofbx {

namespace {

// The matrix a pose starts with; it stays when the pose has no "PoseNode" or its matrix cannot be
// read.
const Matrix kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

const Property* last_property(const Element& element)
{
    const Property* property = element.m_first_property;
    while (property && property->m_next) {
        property = property->m_next;
    }
    return property;
}

} // namespace

// ---- Objects ----

Object::Object(const Scene& scene, const Element& element) : m_element(&element), m_scene(&scene)
{
    // Terminated first, so an element without a second property has an empty name.
    m_name[0] = 0;
    const Property* name = element.property(1);
    if (name) {
        name->m_value.to_string(m_name);
    }
}

Root::Root(const Scene& scene, const Element& element) : Object(scene, element)
{
    std::strcpy(m_name, "RootNode");
    // `connect` tests this flag to decide whether a curve node linked under the object takes it as
    // its bone.
    m_is_node = true;
}

NodeAttribute::NodeAttribute(const Scene& scene, const Element& element) : Object(scene, element)
{
    const Element* flags = element.find_child("TypeFlags");
    if (flags && flags->m_first_property) {
        m_attribute_type = flags->m_first_property->m_value;
    }
}

Pose::Pose(const Scene& scene, const Element& element) : Object(scene, element), m_matrix(kIdentity) {}

// Walks the connections in file order and counts n down over the matches, so n = 1 returns the
// second child of that type. A null `property` accepts links of any property name.
const Object* Object::resolve_object_link(ObjectType type, const char* property, int n) const
{
    // Taken from the element because parse_objects sets m_id only after construction. An element
    // without properties yields 0, the id under which the root is mapped.
    const u64 id = m_element->m_first_property ? m_element->m_first_property->m_value.to_u64() : 0;
    for (const Connection& connection : m_scene->m_connections) {
        if (connection.to != id || connection.from == 0) {
            continue;
        }
        const Object* child = m_scene->object(connection.from);
        if (!child || child->type() != type) {
            continue;
        }
        if (property && connection.property != property) {
            continue;
        }
        if (n == 0) {
            return child;
        }
        --n;
    }
    return nullptr;
}

// Returns the first parent of the type in connection order. Links to id 0 are passed over, so the
// root is not found this way.
const Object* Object::resolve_object_link_reverse(ObjectType type) const
{
    const u64 id = m_element->m_first_property ? m_element->m_first_property->m_value.to_u64() : 0;
    for (const Connection& connection : m_scene->m_connections) {
        if (connection.from != id || connection.to == 0) {
            continue;
        }
        const Object* parent = m_scene->object(connection.to);
        if (parent && parent->type() == type) {
            return parent;
        }
    }
    return nullptr;
}

// Returns the whole entry, not its value: callers read the value from the entry's later
// properties. The first entry with the name wins.
const Element* Object::resolve_property(const char* name) const
{
    const Element* properties = m_element->find_child("Properties70");
    if (!properties) {
        return nullptr;
    }
    for (const Element* entry = properties->m_child; entry; entry = entry->m_sibling) {
        if (entry->m_first_property && entry->m_first_property->m_value == name) {
            return entry;
        }
    }
    return nullptr;
}

// ---- Scene ----

Scene::~Scene()
{
    // The objects live in the scene's allocator, so only their destructors are called here. The
    // allocator is a member and outlives this loop. An object listed twice in m_created would be
    // destroyed twice.
    for (Object* object : m_created) {
        object->~Object();
    }
}

// Null covers two cases: an id never seen, and an id that has an entry but no object, such as one
// named only by a connection.
Object* Scene::object(u64 id) const
{
    auto it = m_object_map.find(id);
    return it == m_object_map.end() ? nullptr : it->second.object;
}

const TakeInfo* Scene::take_info(const char* name) const
{
    for (const TakeInfo& info : m_take_infos) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

namespace {

// Creates and registers in one step, so ~Scene destroys the object. Objects from the parsers that
// take only an allocator must be pushed to m_created by their caller instead.
template <typename T>
T* make_object(Scene& scene, const Element& element)
{
    T* object = scene.m_allocator.make<T>(scene, element);
    scene.m_created.push_back(object);
    return object;
}

// Fills m_connections completely before any object is linked. `connect` later stores pointers to
// its elements, so the vector must not grow after this function. A file without the section simply
// has no links.
bool parse_connections(Scene& scene)
{
    const Element* connections = scene.m_root_element->find_child("Connections");
    if (!connections) {
        return true;
    }
    for (const Element* entry = connections->m_child; entry; entry = entry->m_sibling) {
        const Property* kind = entry->m_first_property;
        const Property* from = kind ? kind->m_next : nullptr;
        const Property* to = from ? from->m_next : nullptr;
        // Each step of the chain above passes null on, so testing `to` alone proves that all three
        // properties exist.
        if (!to || kind->m_type != 'S' || from->m_type != 'L' || to->m_type != 'L') {
            set_error("Invalid connection");
            return false;
        }
        Connection connection;
        connection.from = from->m_value.to_u64();
        connection.to = to->m_value.to_u64();
        if (kind->m_value == "OO") {
            connection.kind = Connection::OBJECT_OBJECT;
        } else if (kind->m_value == "OP") {
            connection.kind = Connection::OBJECT_PROPERTY;
            // An "OP" link needs a fourth value, the name of the parent's property it attaches to,
            // such as "d|X" for an animation curve.
            if (!to->m_next) {
                set_error("Invalid connection");
                return false;
            }
            connection.property = to->m_next->m_value;
        } else {
            set_error("Not supported");
            return false;
        }
        scene.m_connections.push_back(connection);
    }
    return true;
}

// A pose of the first "PoseNode"; null when that node lacks its "Node" or
// "Matrix", or names its node with a binary value that is no 64-bit id.
Pose* parse_pose(Scene& scene, const Element& element)
{
    const Element* pose_node = element.find_child("PoseNode");
    const Element* node = pose_node ? pose_node->find_child("Node") : nullptr;
    const Element* matrix = pose_node ? pose_node->find_child("Matrix") : nullptr;
    if (pose_node && (!node || !matrix || !node->m_first_property || !matrix->m_first_property ||
                      !node->m_first_property->m_value.convertible(sizeof(u64)))) {
        return nullptr;
    }
    Pose* pose = make_object<Pose>(scene, element);
    if (pose_node) {
        Matrix read;
        // Read into a local first, so a read that fails partway cannot leave the pose with a mixed
        // matrix.
        if (matrix->m_first_property->values(read.m, sizeof(read.m))) {
            pose->m_matrix = read;
        }
        // Only the id is kept here, since the node may not have been made yet; the last pass of
        // parse_objects resolves it.
        pose->m_node_id = node->m_first_property->m_value;
    }
    return pose;
}

bool is_deformer(const Property* third, const char* kind)
{
    return third && third->m_value == kind;
}

// The object for one "Objects" child, or null when the child makes none.
// False when its parser fails the load.
bool make_object_for(Scene& scene, u64 id_value, const Element& element, u64 flags,
                     std::vector<GeometryJob>& jobs, Object*& out)
{
    // A null `out` with a true result means "no object, carry on": the id keeps its empty entry
    // and links to it are skipped. Only the curve and cluster parsers can return false for the
    // load.
    out = nullptr;
    const bool ignore_geometry = flags & u64(LoadFlags::IGNORE_GEOMETRY);
    const bool ignore_blend_shapes = flags & u64(LoadFlags::IGNORE_BLEND_SHAPES);
    const Property* third = element.property(2);
    const DataView& id = element.m_id;
    if (id == "Geometry") {
        const Property* last = last_property(element);
        if (last && last->m_value == "Mesh" && !ignore_geometry) {
            // The geometry is created now but filled later by its job. `out` stays null on
            // purpose: parse_objects gives the geometry its id and map entry once the jobs have
            // succeeded.
            Geometry* geometry = make_object<Geometry>(scene, element);
            GeometryJob job;
            job.element = &element;
            job.triangulate = flags & u64(LoadFlags::TRIANGULATE);
            job.geometry = geometry;
            job.id = id_value;
            jobs.push_back(job);
        } else if (last && last->m_value == "Shape" && !ignore_geometry) {
            out = make_object<Shape>(scene, element);
        }
    } else if (id == "Material") {
        out = parse_material(scene, element, scene.m_allocator);
        // parse_material allocates without registering, so the push is needed for the destructor
        // to run; the same holds for curves, clusters and textures below.
        scene.m_created.push_back(out);
    } else if (id == "AnimationStack") {
        auto* stack = make_object<AnimationStack>(scene, element);
        scene.m_animation_stacks.push_back(stack);
        out = stack;
    } else if (id == "AnimationLayer") {
        out = make_object<AnimationLayer>(scene, element);
    } else if (id == "AnimationCurve") {
        AnimationCurve* curve = parse_animation_curve(scene, element, scene.m_allocator);
        if (!curve) {
            return false;
        }
        scene.m_created.push_back(curve);
        out = curve;
    } else if (id == "AnimationCurveNode") {
        out = make_object<AnimationCurveNode>(scene, element);
    } else if (id == "Deformer") {
        if (is_deformer(third, "Cluster")) {
            Cluster* cluster = parse_cluster(scene, element, scene.m_allocator);
            if (!cluster) {
                return false;
            }
            scene.m_created.push_back(cluster);
            out = cluster;
        } else if (is_deformer(third, "Skin")) {
            out = make_object<Skin>(scene, element);
        } else if (is_deformer(third, "BlendShape") && !ignore_blend_shapes) {
            out = make_object<BlendShape>(scene, element);
        } else if (is_deformer(third, "BlendShapeChannel") && !ignore_blend_shapes) {
            out = make_object<BlendShapeChannel>(scene, element);
        }
    } else if (id == "NodeAttribute") {
        out = make_object<NodeAttribute>(scene, element);
    } else if (id == "Model") {
        if (is_deformer(third, "Mesh")) {
            Mesh* mesh = make_object<Mesh>(scene, element);
            scene.m_meshes.push_back(mesh);
            out = mesh;
        } else if (is_deformer(third, "LimbNode")) {
            // Any other third value still makes a plain node, so links through it keep working; a
            // model with fewer than three properties makes nothing.
            out = make_object<LimbNode>(scene, element);
        } else if (third) {
            out = make_object<PlainNode>(scene, element);
        }
    } else if (id == "Texture") {
        out = parse_texture(scene, element, scene.m_allocator);
        scene.m_created.push_back(out);
    } else if (id == "Video") {
        const Property* media = element.property(1);
        const Element* content = element.find_child("Content");
        const Element* filename = element.find_child("Filename");
        // A video becomes a record in m_videos, not an object. It is kept only when name, content
        // and file name have the expected types; Texture::embedded_data later finds it by `media`.
        if (media && media->m_type == 'S' && content && content->m_first_property &&
            content->m_first_property->m_type == 'R' && filename && filename->m_first_property &&
            filename->m_first_property->m_type == 'S') {
            Video video;
            video.filename = filename->m_first_property->m_value;
            video.content = content->m_first_property->m_value;
            video.media = media->m_value;
            scene.m_videos.push_back(video);
        }
    } else if (id == "Pose") {
        out = parse_pose(scene, element);
    }
    return true;
}

// May run on a thread of the job processor. The error goes into the job record because set_error
// is kept per thread, and the loading thread would not see a text set here.
void run_geometry_job(void* record)
{
    auto* job = static_cast<GeometryJob*>(record);
    const char* message = nullptr;
    // A worker thread may run several jobs, so faults left by an earlier one are cleared before
    // this geometry is parsed.
    clear_conversion_fault();
    clear_array_limit_fault();
    job->error = !parse_geometry(*job->element, job->triangulate, *job->geometry, message);
    if (!job->error && conversion_fault()) {
        job->error = true;
        message = kConversionFaultMessage;
    }
    // The array limit is the more precise cause, so its text replaces whatever message the parser
    // gave.
    if (job->error && array_limit_fault()) {
        message = kArrayLimitMessage;
    }
    job->message = message;
}

void run_jobs_in_order(JobFunction job, void*, void* first, u32 stride, u32 count)
{
    // Advances by `stride` bytes, as a job processor must, since the records are passed untyped.
    // Job i starts at first + i * stride.
    for (u32 i = 0; i < count; ++i) {
        job(static_cast<u8*>(first) + size_t(i) * stride);
    }
}

// Looks the id up and adds an empty entry if it is new. m_object_order gets each id once, on first
// sight, so later passes follow the order of the file rather than that of the map.
Scene::ObjectPair& map_entry(Scene& scene, u64 id)
{
    auto [it, inserted] = scene.m_object_map.try_emplace(id);
    if (inserted) {
        scene.m_object_order.push_back(id);
    }
    return it->second;
}

// Applies one link in two steps: the first switch handles what depends on the child's type, the
// second what depends on the parent's. Type pairs that neither handles are accepted without
// effect; false means that the link breaks a one-to-one rule and fails the load.
bool connect(Scene& scene, const Connection& connection)
{
    // The pointer is copied out at once, since the next call may insert into the map.
    Object* child = map_entry(scene, connection.from).object;
    Object* parent = map_entry(scene, connection.to).object;
    if (!child || !parent) {
        return true;
    }
    switch (child->type()) {
    case ObjectType::NODE_ATTRIBUTE:
        // A parent holds one node attribute; a second link fails the load even if it names the
        // same attribute.
        if (parent->m_node_attribute) {
            set_error("Invalid node attribute");
            return false;
        }
        parent->m_node_attribute = child;
        break;
    case ObjectType::ANIMATION_CURVE_NODE:
        // A curve node can hang under both a node and an animation layer. This step records the
        // animated node and its property; the layer link is handled in the second switch.
        if (parent->m_is_node) {
            auto* node = static_cast<AnimationCurveNode*>(child);
            node->m_bone = parent;
            node->m_bone_link_property = connection.property;
        }
        break;
    default:
        break;
    }

    switch (parent->type()) {
    case ObjectType::MESH: {
        auto* mesh = static_cast<Mesh*>(parent);
        if (child->type() == ObjectType::GEOMETRY) {
            // One geometry per mesh, while materials may repeat and are kept in connection order.
            if (mesh->m_geometry) {
                set_error("Invalid mesh");
                return false;
            }
            mesh->m_geometry = static_cast<Geometry*>(child);
        } else if (child->type() == ObjectType::MATERIAL) {
            mesh->m_materials.push_back(static_cast<Material*>(child));
        }
        break;
    }
    case ObjectType::SKIN:
        if (child->type() == ObjectType::CLUSTER) {
            auto* skin = static_cast<Skin*>(parent);
            auto* cluster = static_cast<Cluster*>(child);
            // A cluster belongs to one skin, as the back pointer m_skin can name only one. The
            // test comes before the push, so neither side changes on failure.
            if (cluster->m_skin) {
                set_error("Invalid cluster");
                return false;
            }
            skin->m_clusters.push_back(cluster);
            cluster->m_skin = skin;
        }
        break;
    case ObjectType::BLEND_SHAPE:
        if (child->type() == ObjectType::BLEND_SHAPE_CHANNEL) {
            auto* blend_shape = static_cast<BlendShape*>(parent);
            auto* channel = static_cast<BlendShapeChannel*>(child);
            if (channel->m_blend_shape) {
                set_error("Invalid blend shape");
                return false;
            }
            blend_shape->m_channels.push_back(channel);
            channel->m_blend_shape = blend_shape;
        }
        break;
    case ObjectType::BLEND_SHAPE_CHANNEL:
        if (child->type() == ObjectType::SHAPE) {
            static_cast<BlendShapeChannel*>(parent)->m_shapes.push_back(static_cast<Shape*>(child));
        }
        break;
    case ObjectType::GEOMETRY: {
        auto* geometry = static_cast<Geometry*>(parent);
        if (child->type() == ObjectType::SKIN) {
            // A later skin or blend shape linked to the same geometry replaces the earlier one.
            geometry->m_skin = static_cast<Skin*>(child);
        } else if (child->type() == ObjectType::BLEND_SHAPE) {
            geometry->m_blend_shape = static_cast<BlendShape*>(child);
        }
        break;
    }
    case ObjectType::MATERIAL:
        if (child->type() == ObjectType::TEXTURE) {
            // The position in this table is the index into m_textures, so reordering the names
            // would move textures to other slots: "SpecularColor" fills slot 2.
            static const char* const slots[TEXTURE_SLOT_COUNT] = {
                "DiffuseColor",      "NormalMap",    "SpecularColor",   "ShininessExponent",
                "AmbientColor",      "EmissiveColor", "ReflectionFactor"};
            auto* material = static_cast<Material*>(parent);
            for (int slot = 0; slot < TEXTURE_SLOT_COUNT; ++slot) {
                if (connection.property == slots[slot]) {
                    // The first texture linked to a slot stays; later ones are ignored.
                    if (!material->m_textures[slot]) {
                        material->m_textures[slot] = static_cast<Texture*>(child);
                    }
                    break;
                }
            }
        }
        break;
    case ObjectType::CLUSTER: {
        const ObjectType type = child->type();
        if (type == ObjectType::LIMB_NODE || type == ObjectType::MESH || type == ObjectType::PLAIN_NODE) {
            auto* cluster = static_cast<Cluster*>(parent);
            // Repeating the link to the same node is accepted; a link to a second node fails the
            // load.
            if (cluster->m_link && cluster->m_link != child) {
                set_error("Invalid cluster");
                return false;
            }
            cluster->m_link = child;
        }
        break;
    }
    case ObjectType::ANIMATION_LAYER:
        if (child->type() == ObjectType::ANIMATION_CURVE_NODE) {
            static_cast<AnimationLayer*>(parent)->m_curve_nodes.push_back(static_cast<AnimationCurveNode*>(child));
        }
        break;
    case ObjectType::ANIMATION_CURVE_NODE:
        if (child->type() == ObjectType::ANIMATION_CURVE) {
            char property[32];
            connection.property.to_string(property);
            static const char* const components[3] = {"d|X", "d|Y", "d|Z"};
            auto* node = static_cast<AnimationCurveNode*>(parent);
            // The position of the name selects the component, so "d|Y" sets m_curves[1]. Other
            // names are ignored, and a later curve for the same component replaces the earlier.
            for (int c = 0; c < 3; ++c) {
                if (std::strcmp(property, components[c]) == 0) {
                    node->m_curves[c].curve = static_cast<AnimationCurve*>(child);
                    // Points into m_connections, which must therefore keep its storage as long as
                    // the node is used.
                    node->m_curves[c].connection = &connection;
                    break;
                }
            }
        }
        break;
    default:
        break;
    }
    return true;
}

// Works in passes whose order matters: map every id, make the objects, run the geometry jobs,
// apply the links, then postprocess. Links may name objects in any file order, so none is applied
// before all objects exist.
bool parse_objects(Scene& scene, u64 flags, JobProcessor job_processor, void* job_user_ptr)
{
    const Element* objects = scene.m_root_element->find_child("Objects");
    if (!objects) {
        return true;
    }
    scene.m_root = make_object<Root>(scene, *scene.m_root_element);
    // Connections use id 0 for the root, so it needs an entry like any other object.
    map_entry(scene, 0) = {scene.m_root_element, scene.m_root};

    for (const Element* child = objects->m_child; child; child = child->m_sibling) {
        const Property* id = child->m_first_property;
        if (!id || id->m_type != 'L') {
            set_error("Invalid");
            return false;
        }
        // A repeated id takes the later element but keeps its first place in the order, so one
        // object is made for it.
        map_entry(scene, id->m_value.to_u64()) = {child, nullptr};
    }

    std::vector<GeometryJob> jobs;
    // Objects made while walking may add entries; walk the ids known now.
    const size_t known = scene.m_object_order.size();
    for (size_t i = 0; i < known; ++i) {
        const u64 id = scene.m_object_order[i];
        if (id == 0) {
            continue;
        }
        Scene::ObjectPair& entry = scene.m_object_map[id];
        Object* object;
        if (!make_object_for(scene, id, *entry.element, flags, jobs, object)) {
            return false;
        }
        if (object) {
            object->m_id = id;
            entry.object = object;
            scene.m_all_objects.push_back(object);
        }
    }

    if (!jobs.empty()) {
        (job_processor ? job_processor : run_jobs_in_order)(run_geometry_job, job_user_ptr, jobs.data(),
                                                            sizeof(GeometryJob), static_cast<u32>(jobs.size()));
    }
    // Checked in file order, so the reported error is that of the first failing geometry,
    // whichever job finished first. The text is set here, on the loading thread.
    for (const GeometryJob& job : jobs) {
        if (job.error) {
            set_error(job.message ? job.message : "Invalid geometry");
            return false;
        }
    }
    for (const GeometryJob& job : jobs) {
        job.geometry->m_id = job.id;
        // Only now can `connect` find the geometries. They follow all other objects in
        // m_all_objects, whatever their place in the file.
        scene.m_object_map[job.id].object = job.geometry;
        scene.m_all_objects.push_back(job.geometry);
    }

    for (const Connection& connection : scene.m_connections) {
        if (!connect(scene, connection)) {
            return false;
        }
    }

    // Without geometry the whole last pass is left out, the resolving of poses included.
    if (flags & u64(LoadFlags::IGNORE_GEOMETRY)) {
        return true;
    }
    for (size_t i = 0; i < scene.m_object_order.size(); ++i) {
        Object* object = scene.m_object_map[scene.m_object_order[i]].object;
        if (!object) {
            continue;
        }
        switch (object->type()) {
        case ObjectType::CLUSTER:
            if (!static_cast<Cluster*>(object)->postprocess(scene.m_allocator)) {
                set_error("Failed to postprocess cluster");
                return false;
            }
            break;
        case ObjectType::BLEND_SHAPE_CHANNEL:
            if (!static_cast<BlendShapeChannel*>(object)->postprocess(scene.m_allocator)) {
                set_error("Failed to postprocess blend shape channel");
                return false;
            }
            break;
        case ObjectType::POSE: {
            auto* pose = static_cast<Pose*>(object);
            // An empty id means that the pose had no "PoseNode", so there is no node to look up.
            if (pose->m_node_id.empty()) {
                break;
            }
            Object* node = scene.object(pose->m_node_id.to_u64());
            pose->m_node = node;
            // Only meshes point back to their pose; if several poses name one mesh, the last in
            // object order stays.
            if (node && node->type() == ObjectType::MESH) {
                static_cast<Mesh*>(node)->m_pose = pose;
            }
            break;
        }
        default:
            break;
        }
    }
    return true;
}

} // namespace

Scene* load(const u8* data, int size, u64 flags, JobProcessor job_processor, void* job_user_ptr)
{
    // A null pointer is accepted with size 0, since nothing is copied then.
    if (size < 0 || (size > 0 && !data)) {
        set_error("Invalid input");
        return nullptr;
    }
    // Both faults are kept per thread, so one left by earlier work on this thread would otherwise
    // be charged to this load.
    clear_conversion_fault();
    clear_array_limit_fault();
    Scene* scene = new Scene();
    // The shared exit for failures once the scene exists. The error must be set before it is
    // called; its text has static lifetime and so outlasts the scene.
    auto fail = [scene]() -> Scene* {
        scene->destroy();
        return nullptr;
    };
    // One zero byte after the copy: text numbers never find a digit past it.
    scene->m_data.resize(static_cast<size_t>(size) + 1);
    if (size > 0) {
        std::memcpy(scene->m_data.data(), data, static_cast<size_t>(size));
    }
    scene->m_data.back() = 0;
    scene->m_data_size = static_cast<size_t>(size);
    scene->m_connections.reserve(1024);

    const u8* bytes = scene->m_data.data();
    const bool binary = is_binary_fbx(bytes, scene->m_data_size);
    u32 version = 0;
    Element* root = tokenize(bytes, scene->m_data_size, version, scene->m_allocator);
    // The version is judged once the header could be read, whatever became
    // of the records after it.
    if (binary && scene->m_data_size >= 27 && version < 6200) {
        // Replaces any error the tokenizer set, so an old binary file is reported by its version:
        // 6100 is refused, 6200 passes.
        set_error("Unsupported FBX file format version. Minimum supported version is 6.2");
        return fail();
    }
    if (!root) {
        return fail();
    }
    scene->m_root_element = root;

    // The order is required: parse_objects ends by applying the connections, so they must have
    // been read. The first step to fail stops the rest.
    if (!parse_connections(*scene) || !parse_takes(*scene) || !parse_objects(*scene, flags, job_processor, job_user_ptr)) {
        if (array_limit_fault()) {
            set_error(kArrayLimitMessage);
        }
        return fail();
    }
    parse_global_settings(*root, *scene);
    // Tested after the global settings, so that a value of the wrong size there fails the load
    // too.
    if (conversion_fault()) {
        set_error(kConversionFaultMessage);
        return fail();
    }
    return scene;
}

} // namespace ofbx
