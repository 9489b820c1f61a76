// FBX geometry: control points, polygons and their fan triangulation, the
// per-vertex layers expanded to one value per output vertex, and the
// deformers that map control points to output vertices (skin clusters and
// blend-shape channels with their shapes).
#include "openfbx/OfbxInternals.h"

#include <cstring>
#include <utility>

namespace ofbx {

namespace {

// Starting value of both cluster matrices, so a cluster without Transform or TransformLink data
// keeps the identity.
const Matrix kIdentityMatrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// The last corner of a polygon is stored as the bitwise complement of its control point, so -4
// stands for 3 and closes the polygon. The result is never negative, whatever the entry, so
// callers need to check only the upper bound.
int decode_index(int entry)
{
    return entry < 0 ? ~entry : entry;
}

// The first index-list position of every polygon, and one past the last
// (a list that ends without a closing negative entry closes its last
// polygon at its end).
std::vector<size_t> polygon_starts(const std::vector<int>& indices)
{
    // For {0, 1, 2, -4, 4, 5, -7} the result is {0, 4, 7}: a quad at positions 0 to 3 and a
    // triangle at 4 to 6. Polygon p runs from starts[p] up to, but not including, starts[p + 1].
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < indices.size(); ++i) {
        // A negative entry in the last place opens no further polygon; without the second test the
        // end would be listed twice and yield a polygon of no corners.
        if (indices[i] < 0 && i + 1 < indices.size()) {
            starts.push_back(i + 1);
        }
    }
    starts.push_back(indices.size());
    // An empty list keeps the single start 0, so loops over p + 1 < starts.size() find no polygon.
    if (indices.empty()) {
        starts.pop_back();
    }
    return starts;
}

// Returns false for a mapping name not listed here, which makes parse_vertex_data fail. "AllSame"
// is one of those; parse_materials handles it on its own.
bool read_mapping(const Element& layer, VertexDataMapping& mapping)
{
    const Element* element = layer.find_child("MappingInformationType");
    // A layer that does not say how it maps lists one value per corner.
    if (!element || !element->m_first_property) {
        mapping = VertexDataMapping::BY_POLYGON_VERTEX;
        return true;
    }
    const DataView& value = element->m_first_property->m_value;
    if (value == "ByPolygonVertex") {
        mapping = VertexDataMapping::BY_POLYGON_VERTEX;
    } else if (value == "ByPolygon") {
        mapping = VertexDataMapping::BY_POLYGON;
    } else if (value == "ByVertice" || value == "ByVertex") {
        mapping = VertexDataMapping::BY_VERTEX;
    } else {
        return false;
    }
    return true;
}

// Reads a layer's values and, where it is indexed, the indices into them. An empty out_indices
// tells splat to use the values directly; that is the outcome for "Direct", for a layer without a
// reference type and for "IndexToDirect" without an index child.
template <typename T>
bool parse_vertex_data(const Element& layer, const char* data_name, const char* index_name, std::vector<T>& out,
                       std::vector<int>& out_indices, VertexDataMapping& mapping)
{
    const Element* data = layer.find_child(data_name);
    if (!data || !data->m_first_property) {
        return false;
    }
    out_indices.clear();
    if (!read_mapping(layer, mapping)) {
        return false;
    }
    const Element* reference = layer.find_child("ReferenceInformationType");
    if (reference && reference->m_first_property) {
        const DataView& value = reference->m_first_property->m_value;
        if (value == "IndexToDirect") {
            const Element* indices = layer.find_child(index_name);
            if (indices && indices->m_first_property && !parse_vec_data(*indices->m_first_property, &out_indices)) {
                return false;
            }
        } else if (!(value == "Direct")) {
            return false;
        }
    } else if (reference) {
        return false;
    }
    std::vector<float> tmp;
    return parse_double_vec_data(*data->m_first_property, &out, &tmp);
}

// An index that is negative or past the end gives a zero value. The layer code relies on this:
// indices from the file are not checked beforehand, and splat passes -1 on purpose where an index
// list is too short.
template <typename T>
T value_at(const std::vector<T>& data, long long index)
{
    return index >= 0 && static_cast<size_t>(index) < data.size() ? data[static_cast<size_t>(index)] : T{};
}

// One value per entry of the polygon-vertex index list.
template <typename T>
void splat(std::vector<T>& out, VertexDataMapping mapping, const std::vector<T>& data, const std::vector<int>& indices,
           const std::vector<int>& original_indices)
{
    out.clear();
    switch (mapping) {
    case VertexDataMapping::BY_POLYGON_VERTEX:
        // Direct data is taken over at its own length, which may differ from the number of
        // corners; remap brings it to the output size afterwards.
        if (indices.empty()) {
            out = data;
        } else {
            out.resize(indices.size());
            for (size_t i = 0; i < indices.size(); ++i) {
                out[i] = value_at(data, indices[i]);
            }
        }
        break;
    case VertexDataMapping::BY_VERTEX:
        out.resize(original_indices.size());
        for (size_t i = 0; i < original_indices.size(); ++i) {
            // The value depends on the control point alone, so corners that share one get the same
            // value. With an index list, the entry -4 means control point 3, whose value is
            // data[indices[3]].
            const auto control_point = static_cast<size_t>(decode_index(original_indices[i]));
            long long index = static_cast<long long>(control_point);
            if (!indices.empty()) {
                index = control_point < indices.size() ? indices[control_point] : -1;
            }
            out[i] = value_at(data, index);
        }
        break;
    case VertexDataMapping::BY_POLYGON: {
        out.resize(original_indices.size());
        long long polygon = 0;
        for (size_t i = 0; i < original_indices.size(); ++i) {
            long long index = polygon;
            if (!indices.empty()) {
                index = static_cast<size_t>(polygon) < indices.size() ? indices[static_cast<size_t>(polygon)] : -1;
            }
            out[i] = value_at(data, index);
            // Counted up after the value is stored, because the negative entry is itself the last
            // corner of the current polygon.
            if (original_indices[i] < 0) {
                ++polygon;
            }
        }
        break;
    }
    }
}

// One value per output vertex.
template <typename T>
void remap(std::vector<T>& values, const std::vector<int>& to_old_indices)
{
    // A layer without values stays empty, so the geometry's accessors return null instead of a run
    // of zeros.
    if (values.empty()) {
        return;
    }
    std::vector<T> old;
    old.swap(values);
    values.resize(to_old_indices.size());
    // The entries are positions in the polygon-vertex list, not control points. A triangulated
    // quad has 0, 1, 2, 0, 2, 3, so its four corner values become six; a position past the end of
    // a short layer gives zero.
    for (size_t i = 0; i < to_old_indices.size(); ++i) {
        values[i] = value_at(old, to_old_indices[i]);
    }
}

// Reads a layer, spreads it to the corners of the file's polygons with splat, then picks the
// values of the output vertices with remap. Splat has to come first, since only original_indices
// shows where a polygon ends. True with an untouched target means the layer adds nothing; false
// means it could not be read.
template <typename T>
bool parse_layer(const Element& layer, const char* data_name, const char* index_name,
                 const std::vector<int>& original_indices, const std::vector<int>& to_old_indices,
                 std::vector<T>& target, bool skip_unset_indices = false)
{
    // Exporters write layers that declare a mapping but carry no data child
    // at all (an empty UV set, for one); such a layer adds nothing.
    if (!layer.find_child(data_name)) {
        return true;
    }
    std::vector<T> data;
    std::vector<int> indices;
    VertexDataMapping mapping;
    if (!parse_vertex_data(layer, data_name, index_name, data, indices, mapping)) {
        return false;
    }
    if (data.empty()) {
        return true;
    }
    // Only the first index decides: -1 there drops the whole layer. A -1 further on merely gives
    // that corner a zero value.
    if (skip_unset_indices && !indices.empty() && indices[0] == -1) {
        return true;
    }
    splat(target, mapping, data, indices, original_indices);
    remap(target, to_old_indices);
    return true;
}

// Stores material indices in the order in which triangulate makes its triangles; the two agree
// because both split the list with polygon_starts and give nothing for polygons under three
// corners. No material layer is fine, while false comes with `message` set.
bool parse_materials(const Element& element, const std::vector<int>& original_indices, Geometry& geometry,
                     const char*& message)
{
    const Element* layer = element.find_child("LayerElementMaterial");
    if (!layer) {
        return true;
    }
    const Element* mapping = layer->find_child("MappingInformationType");
    const Element* reference = layer->find_child("ReferenceInformationType");
    if (!mapping || !reference || !mapping->m_first_property || !reference->m_first_property) {
        message = "Invalid LayerElementMaterial";
        return false;
    }
    const DataView& mapping_value = mapping->m_first_property->m_value;
    if (mapping_value == "ByPolygon" && reference->m_first_property->m_value == "IndexToDirect") {
        const Element* materials = layer->find_child("Materials");
        if (!materials || !materials->m_first_property) {
            message = "Invalid LayerElementMaterial";
            return false;
        }
        std::vector<int> per_polygon;
        if (!parse_vec_data(*materials->m_first_property, &per_polygon)) {
            message = "Failed to parse material indices";
            return false;
        }
        // One index per fan triangle; polygons past the list take 0, entries
        // past the polygons are left out.
        const std::vector<size_t> starts = polygon_starts(original_indices);
        for (size_t p = 0; p + 1 < starts.size(); ++p) {
            const size_t corners = starts[p + 1] - starts[p];
            const int material = value_at(per_polygon, static_cast<long long>(p));
            // A polygon of n corners makes n - 2 triangles, so material 7 on a quad is stored
            // twice and on a two-corner polygon not at all.
            for (size_t t = 2; t < corners; ++t) {
                geometry.m_materials.push_back(material);
            }
        }
        return true;
    }
    // Leaves m_materials empty, so materials() returns null just as for a geometry without a
    // material layer.
    if (mapping_value == "AllSame") {
        return true;
    }
    message = "Mapping not supported";
    return false;
}

} // namespace

Geometry::NewVertex::~NewVertex()
{
    // Freed in a loop: a control point shared by many output vertices has a
    // long chain.
    NewVertex* node = next;
    while (node) {
        NewVertex* following = node->next;
        // Cut off before the delete: the node's own destructor would otherwise free the rest of
        // the chain, which this loop still has to walk through `following`.
        node->next = nullptr;
        delete node;
        node = following;
    }
}

// Null stands both for an index outside 0 to kUvMax - 1 and for a set without values.
const Vec2* Geometry::uvs(int index) const
{
    if (index < 0 || index >= kUvMax || m_uvs[index].empty()) {
        return nullptr;
    }
    return m_uvs[index].data();
}

// Splits polygons into fans around their first corner and appends to two parallel lists: the
// control point of a triangle corner and its position in old_indices. The quad {5, 6, 7, -9} gives
// control points 5, 6, 7, 5, 7, 8 and positions 0, 1, 2, 0, 2, 3. The lists are not cleared here,
// so they should arrive empty.
void triangulate(const std::vector<int>& old_indices, std::vector<int>* to_old_vertices,
                 std::vector<int>* to_old_indices)
{
    const std::vector<size_t> starts = polygon_starts(old_indices);
    auto emit = [&](size_t position) {
        to_old_vertices->push_back(decode_index(old_indices[position]));
        to_old_indices->push_back(static_cast<int>(position));
    };
    for (size_t p = 0; p + 1 < starts.size(); ++p) {
        const size_t first = starts[p];
        const size_t end = starts[p + 1];
        // Polygons of fewer than three corners make no triangle.
        if (end - first < 3) {
            continue;
        }
        for (size_t i = first + 2; i < end; ++i) {
            emit(first);
            emit(i - 1);
            emit(i);
        }
    }
}

// Builds the output vertices first, then the chains from control points to them, and reads the
// layers last because they need to_old_indices. A failure is reported through `message`, since the
// last error is kept per thread and geometry jobs may run on other threads than the load.
bool parse_geometry(const Element& element, bool triangulate_polygons, Geometry& geometry, const char*& message)
{
    const Element* vertices_element = element.find_child("Vertices");
    // A geometry without vertices is accepted and stays empty; missing polygons are an error only
    // once there are vertices.
    if (!vertices_element || !vertices_element->m_first_property) {
        return true;
    }
    const Element* polygons = element.find_child("PolygonVertexIndex");
    if (!polygons || !polygons->m_first_property) {
        message = "Indices missing";
        return false;
    }
    std::vector<Vec3> vertices;
    // A local list, not the allocator's scratch, which belongs to the loading thread.
    std::vector<float> tmp;
    if (!parse_double_vec_data(*vertices_element->m_first_property, &vertices, &tmp)) {
        message = "Failed to parse vertices";
        return false;
    }
    std::vector<int> original_indices;
    if (!parse_vec_data(*polygons->m_first_property, &original_indices)) {
        message = "Failed to parse indices";
        return false;
    }
    // The one bounds check on control points. The lookups in `vertices` and m_to_new_vertices
    // below index without a test and depend on it.
    for (int entry : original_indices) {
        if (static_cast<size_t>(decode_index(entry)) >= vertices.size()) {
            message = "Failed to parse indices";
            return false;
        }
    }

    std::vector<int> to_old_indices;
    if (triangulate_polygons) {
        triangulate(original_indices, &geometry.m_to_old_vertices, &to_old_indices);
        const size_t n = geometry.m_to_old_vertices.size();
        geometry.m_vertices.resize(n);
        geometry.m_indices.resize(n);
        for (size_t i = 0; i < n; ++i) {
            geometry.m_vertices[i] = vertices[static_cast<size_t>(geometry.m_to_old_vertices[i])];
            // Triangulated corners share no vertices, so an index is its own position, and the
            // third of a triangle is complemented to close it as in the file: 0, 1, -3, 3, 4, -6.
            geometry.m_indices[i] = i % 3 == 2 ? ~static_cast<int>(i) : static_cast<int>(i);
        }
    } else {
        geometry.m_vertices = vertices;
        geometry.m_indices = original_indices;
        geometry.m_to_old_vertices.resize(original_indices.size());
        to_old_indices.resize(original_indices.size());
        for (size_t i = 0; i < original_indices.size(); ++i) {
            geometry.m_to_old_vertices[i] = decode_index(original_indices[i]);
            // Corners keep their positions when polygons stay whole, so remap only fits a layer's
            // length to the corner count.
            to_old_indices[i] = static_cast<int>(i);
        }
    }

    geometry.m_to_new_vertices.clear();
    geometry.m_to_new_vertices.resize(vertices.size());
    // The last node of a chain, so that appending needs no walk and keeps the indices increasing.
    // The pointers may lead into m_to_new_vertices, which must not be resized while they are in
    // use.
    std::vector<Geometry::NewVertex*> tails(vertices.size(), nullptr);
    for (size_t i = 0; i < geometry.m_to_old_vertices.size(); ++i) {
        const auto old = static_cast<size_t>(geometry.m_to_old_vertices[i]);
        Geometry::NewVertex& head = geometry.m_to_new_vertices[old];
        // An index of -1 marks a head not used yet, and control points that no output vertex
        // refers to keep it. If control point 2 makes output vertices 2 and 4, the head holds 2
        // and one heap node holds 4.
        if (head.index == -1) {
            head.index = static_cast<int>(i);
            tails[old] = &head;
        } else {
            auto* node = new Geometry::NewVertex;
            node->index = static_cast<int>(i);
            tails[old]->next = node;
            tails[old] = node;
        }
    }

    if (!parse_materials(element, original_indices, geometry, message)) {
        return false;
    }

    // Goes through the children by hand because a geometry can hold several UV layers and
    // find_child gives just the first.
    for (const Element* layer = element.m_child; layer; layer = layer->m_sibling) {
        if (!(layer->m_id == "LayerElementUV")) {
            continue;
        }
        // The layer's first property is its set number, taken as 0 when absent. Numbers outside
        // the kUvMax sets are passed over without an error.
        const int uv_index = layer->m_first_property ? layer->m_first_property->m_value.to_int() : 0;
        if (uv_index < 0 || uv_index >= Geometry::kUvMax) {
            continue;
        }
        std::vector<Vec2> uvs;
        if (!parse_layer(*layer, "UV", "UVIndex", original_indices, to_old_indices, uvs, true)) {
            message = "Invalid UVs";
            return false;
        }
        // An empty result must not wipe a set that an earlier layer with the same number has
        // filled.
        if (!uvs.empty()) {
            geometry.m_uvs[uv_index] = std::move(uvs);
        }
    }

    const Element* tangents = element.find_child("LayerElementTangents");
    if (!tangents) {
        tangents = element.find_child("LayerElementTangent");
    }
    if (tangents) {
        // The data child that is present settles the spelling of both names, so data and index are
        // looked up as a matching pair.
        const bool plural = tangents->find_child("Tangents") != nullptr;
        if (!parse_layer(*tangents, plural ? "Tangents" : "Tangent", plural ? "TangentsIndex" : "TangentIndex",
                         original_indices, to_old_indices, geometry.m_tangents)) {
            message = "Invalid tangets";
            return false;
        }
    }

    const Element* colors = element.find_child("LayerElementColor");
    if (colors &&
        !parse_layer(*colors, "Colors", "ColorIndex", original_indices, to_old_indices, geometry.m_colors)) {
        message = "Invalid colors";
        return false;
    }

    // Optional like tangents and colors: without the layer the list stays empty and the geometry
    // still succeeds.
    const Element* normals = element.find_child("LayerElementNormal");
    if (normals &&
        !parse_layer(*normals, "Normals", "NormalsIndex", original_indices, to_old_indices, geometry.m_normals)) {
        message = "Invalid normals";
        return false;
    }
    return true;
}

// ---- Deformers ----

Cluster::Cluster(const Scene& scene, const Element& element)
    : Object(scene, element), m_transform_matrix(kIdentityMatrix), m_transform_link_matrix(kIdentityMatrix)
{
}

// Makes the cluster in the arena and reads its two matrices only. Indices and weights wait for
// Cluster::postprocess, which needs the skin link and the finished geometry. Null comes with the
// reason in set_error.
Cluster* parse_cluster(const Scene& scene, const Element& element, Allocator& allocator)
{
    Cluster* cluster = allocator.make<Cluster>(scene, element);
    const Element* link = element.find_child("TransformLink");
    if (link && link->m_first_property &&
        !link->m_first_property->values(cluster->m_transform_link_matrix.m,
                                        sizeof(cluster->m_transform_link_matrix.m))) {
        // The caller gets null and could not end the object itself, so its destructor runs here;
        // the storage stays with the arena until that ends.
        cluster->~Cluster();
        set_error("Failed to parse TransformLink");
        return nullptr;
    }
    const Element* transform = element.find_child("Transform");
    if (transform && transform->m_first_property &&
        !transform->m_first_property->values(cluster->m_transform_matrix.m, sizeof(cluster->m_transform_matrix.m))) {
        cluster->~Cluster();
        set_error("Failed to parse Transform");
        return nullptr;
    }
    return cluster;
}

// Needs m_skin set and the geometry's chains built beforehand. Returns false when the skin or its
// geometry is missing, an array cannot be read or the two counts differ.
bool Cluster::postprocess(Allocator& allocator)
{
    if (!m_skin) {
        return false;
    }
    const auto* geometry = static_cast<const Geometry*>(m_skin->resolve_object_link_reverse(ObjectType::GEOMETRY));
    if (!geometry) {
        return false;
    }
    // These scratch lists may still hold another object's data, and a missing child leaves them
    // unparsed, hence the clearing. Sharing them also means that postprocess calls on one
    // allocator must not run in parallel.
    std::vector<int>& indices = allocator.m_int_tmp;
    std::vector<double>& weights = allocator.m_double_tmp;
    indices.clear();
    weights.clear();
    const Element* indexes = m_element->find_child("Indexes");
    if (indexes && indexes->m_first_property && !parse_vec_data(*indexes->m_first_property, &indices)) {
        return false;
    }
    const Element* weights_element = m_element->find_child("Weights");
    if (weights_element && weights_element->m_first_property &&
        !parse_vec_data(*weights_element->m_first_property, &weights)) {
        return false;
    }
    // Index and weight belong together by position. Two empty lists pass and leave a cluster
    // without influence.
    if (indices.size() != weights.size()) {
        return false;
    }
    // Only a first estimate: the lists grow further when control points have several output
    // vertices.
    m_indices.reserve(indices.size());
    m_weights.reserve(weights.size());
    for (size_t i = 0; i < indices.size(); ++i) {
        const int control_point = indices[i];
        if (control_point < 0 || static_cast<size_t>(control_point) >= geometry->m_to_new_vertices.size()) {
            continue; // outside the geometry's control points
        }
        const Geometry::NewVertex& head = geometry->m_to_new_vertices[static_cast<size_t>(control_point)];
        if (head.index == -1) {
            continue;
        }
        // The weight is repeated, not divided: weight 0.5 on a control point with output vertices
        // 2 and 4 is stored as 0.5 for 2 and 0.5 for 4.
        for (const Geometry::NewVertex* node = &head; node; node = node->next) {
            m_indices.push_back(node->index);
            m_weights.push_back(weights[i]);
        }
    }
    return true;
}

// Reads the channel's own values, then lets its shapes build their vertices. The blend shape must
// already be linked to the channel and to a geometry, or the result is false.
bool BlendShapeChannel::postprocess(Allocator& allocator)
{
    if (!m_blend_shape) {
        return false;
    }
    const auto* geometry =
        static_cast<const Geometry*>(m_blend_shape->resolve_object_link_reverse(ObjectType::GEOMETRY));
    if (!geometry) {
        return false;
    }
    const Element* percent = m_element->find_child("DeformPercent");
    if (percent && percent->m_first_property) {
        const Property& value = *percent->m_first_property;
        if (!value.m_value.is_binary) {
            m_deform_percent = value.m_value.to_double();
        } else if (value.m_type == 'D' && value.m_value.size() == sizeof(double)) {
            m_deform_percent = value.m_value.to_double();
        } else if (value.m_type == 'F' && value.m_value.size() == sizeof(float)) {
            // to_double accepts only 8-byte binary values, so a float is read separately. It is
            // copied bytewise because its place in the file's data need not be aligned.
            float f;
            std::memcpy(&f, value.m_value.begin, sizeof(f));
            m_deform_percent = f;
        } else {
            return false;
        }
    }
    const Element* full_weights = m_element->find_child("FullWeights");
    if (full_weights && full_weights->m_first_property &&
        !parse_vec_data(*full_weights->m_first_property, &m_full_weights)) {
        return false;
    }
    // The first shape that fails ends the loop; shapes before it keep their results.
    for (Shape* shape : m_shapes) {
        if (!shape->postprocess(*geometry, allocator)) {
            return false;
        }
    }
    return true;
}

// The file lists offsets for some control points only; the result is a full list of moved
// positions, not of offsets. Requires the geometry to be filled first.
bool Shape::postprocess(const Geometry& geometry, Allocator& allocator)
{
    const Element* vertices = m_element->find_child("Vertices");
    const Element* normals = m_element->find_child("Normals");
    const Element* indexes = m_element->find_child("Indexes");
    if (!vertices || !vertices->m_first_property || !indexes || !indexes->m_first_property) {
        return false;
    }
    std::vector<Vec3>& delta_vertices = allocator.m_vec3_tmp;
    std::vector<Vec3>& delta_normals = allocator.m_vec3_tmp2;
    std::vector<int>& control_points = allocator.m_int_tmp;
    delta_vertices.clear();
    delta_normals.clear();
    control_points.clear();
    // An array that cannot be read leaves the shape without vertices yet counts as success, unlike
    // a missing Vertices or Indexes child above.
    if (!parse_double_vec_data(*vertices->m_first_property, &delta_vertices, &allocator.m_float_tmp) ||
        (normals && normals->m_first_property &&
         !parse_double_vec_data(*normals->m_first_property, &delta_normals, &allocator.m_float_tmp)) ||
        !parse_vec_data(*indexes->m_first_property, &control_points)) {
        return true;
    }
    const bool has_normals = normals && normals->m_first_property;
    // Offset i belongs to control_points[i], so the counts must agree; normals are held to this
    // only when the shape has them.
    if (delta_vertices.size() != control_points.size() ||
        (has_normals && delta_normals.size() != control_points.size())) {
        return false;
    }
    // Starting from full copies keeps the base values wherever the shape lists no offset.
    m_vertices = geometry.m_vertices;
    m_normals = geometry.m_normals;
    for (size_t i = 0; i < control_points.size(); ++i) {
        const int control_point = control_points[i];
        if (control_point < 0 || static_cast<size_t>(control_point) >= geometry.m_to_new_vertices.size()) {
            continue;
        }
        const Geometry::NewVertex& head = geometry.m_to_new_vertices[static_cast<size_t>(control_point)];
        if (head.index == -1) {
            continue;
        }
        // In a triangulated geometry this moves the copies of a control point together: an offset
        // of (0, 1, 0) raises output vertices 2 and 4 alike. A control point listed twice receives
        // both offsets.
        for (const Geometry::NewVertex* node = &head; node; node = node->next) {
            const auto v = static_cast<size_t>(node->index);
            if (v < m_vertices.size()) {
                m_vertices[v].x += delta_vertices[i].x;
                m_vertices[v].y += delta_vertices[i].y;
                m_vertices[v].z += delta_vertices[i].z;
            }
            // The base geometry may have no normals; m_normals is then empty and the normal
            // offsets are dropped.
            if (has_normals && v < m_normals.size()) {
                m_normals[v].x += delta_normals[i].x;
                m_normals[v].y += delta_normals[i].y;
                m_normals[v].z += delta_normals[i].z;
            }
        }
    }
    return true;
}

} // namespace ofbx
