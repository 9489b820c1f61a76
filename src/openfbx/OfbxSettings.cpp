// The FBX file-wide settings and frame rate, the takes (named time ranges),
// and the geometric transform of meshes with the Euler rotation orders.
#include "openfbx/OfbxInternals.h"

#include <cmath>

namespace ofbx {

namespace {

// A mode outside 0 to 14 gives -1, which a caller has to tell from a real rate. Mode 14 hands back
// custom_frame_rate unchanged; mode 11, for example, gives 24.
float frame_rate(int time_mode, float custom_frame_rate)
{
    switch (time_mode) {
    case 0:
        return 1;
    case 1:
        return 120;
    case 2:
        return 100;
    case 3:
        return 60;
    case 4:
        return 50;
    case 5:
        return 48;
    case 6:
    case 7:
        return 30;
    case 8:
    case 9:
        return 29.970026f;
    case 10:
        return 25;
    case 11:
        return 24;
    case 12:
        return 1000;
    case 13:
        return 23.976f;
    case 14:
        return custom_frame_rate;
    default:
        return -1;
    }
}

// Column-major storage: row i of column j sits at m[i + 4 * j]. On a column vector the product
// applies rhs first and lhs second, which decides the order of the factors in rotation_matrix.
Matrix multiply(const Matrix& lhs, const Matrix& rhs)
{
    Matrix result;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += lhs.m[i + 4 * k] * rhs.m[k + 4 * j];
            }
            result.m[i + 4 * j] = sum;
        }
    }
    return result;
}

Matrix identity()
{
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

// A time pair of two 'L' values, in seconds.
bool read_time_pair(const Element* element, double& from, double& to)
{
    // The element has to be non-null. Both values are checked before either output is written, so
    // from and to keep their old contents on failure. A text number with a decimal point is
    // tokenized as 'D' and is therefore refused here.
    const Property* first = element->m_first_property;
    const Property* second = first ? first->m_next : nullptr;
    if (!second || first->m_type != 'L' || second->m_type != 'L') {
        return false;
    }
    from = static_cast<double>(first->m_value.to_i64()) * kSecondsPerTick;
    to = static_cast<double>(second->m_value.to_i64()) * kSecondsPerTick;
    return true;
}

// Properties 5 to 7 of a "Properties70" entry; false when there are fewer
// or a value is not a double.
bool read_vec3_entry(const Element* entry, Vec3& out)
{
    if (!entry) {
        return false;
    }
    // The index counts from zero, so 4 is the fifth property. A non-null z implies that x and y
    // exist too, which is why the null test below looks at z alone.
    const Property* x = entry->property(4);
    const Property* y = x ? x->m_next : nullptr;
    const Property* z = y ? y->m_next : nullptr;
    if (!z || !x->m_value.convertible(8) || !y->m_value.convertible(8) || !z->m_value.convertible(8)) {
        return false;
    }
    out = {x->m_value.to_double(), y->m_value.to_double(), z->m_value.to_double()};
    return true;
}

} // namespace

void parse_global_settings(const Element& root, Scene& scene)
{
    const Element* settings = root.find_child("GlobalSettings");
    const Element* properties = settings ? settings->find_child("Properties70") : nullptr;
    // Without these nodes the settings and the frame rate stay as the scene had them; that isn't
    // an error.
    if (!properties) {
        return;
    }
    GlobalSettings& s = scene.m_settings;
    struct IntField {
        const char* name;
        int* field;
    };
    // Each row ties a property name to the field it fills. The table picks the conversion, so a
    // field has to stand in the table of its own type.
    const IntField ints[] = {
        {"UpAxis", &s.UpAxis},
        {"UpAxisSign", &s.UpAxisSign},
        {"FrontAxis", &s.FrontAxis},
        {"FrontAxisSign", &s.FrontAxisSign},
        {"CoordAxis", &s.CoordAxis},
        {"CoordAxisSign", &s.CoordAxisSign},
        {"OriginalUpAxis", &s.OriginalUpAxis},
        {"OriginalUpAxisSign", &s.OriginalUpAxisSign},
        {"TimeMode", &s.TimeMode},
    };
    struct FloatField {
        const char* name;
        float* field;
    };
    const FloatField floats[] = {
        {"UnitScaleFactor", &s.UnitScaleFactor},
        {"OriginalUnitScaleFactor", &s.OriginalUnitScaleFactor},
        {"CustomFrameRate", &s.CustomFrameRate},
    };
    struct TimeField {
        const char* name;
        double* field;
    };
    const TimeField times[] = {{"TimeSpanStart", &s.TimeSpanStart}, {"TimeSpanStop", &s.TimeSpanStop}};

    for (const Element* entry = properties->m_child; entry; entry = entry->m_sibling) {
        if (!entry->m_first_property) {
            continue;
        }
        const DataView& name = entry->m_first_property->m_value;
        const Property* value = entry->property(4);
        // Values of another size than their field's are left out.
        if (value) {
            for (const IntField& field : ints) {
                if (name == field.name && value->m_value.convertible(sizeof(int))) {
                    *field.field = value->m_value.to_int();
                }
            }
            for (const FloatField& field : floats) {
                if (name == field.name && value->m_value.convertible(sizeof(double))) {
                    *field.field = static_cast<float>(value->m_value.to_double());
                }
            }
            for (const TimeField& field : times) {
                // Times are signed tick counts: the cast from u64 to i64 brings a negative start
                // back, where a direct conversion to double would turn -1 into about 1.8e19.
                if (name == field.name && value->m_value.convertible(sizeof(u64))) {
                    *field.field = static_cast<double>(static_cast<i64>(value->m_value.to_u64())) * kSecondsPerTick;
                }
            }
        }
        // Worked out again after each named entry because TimeMode and CustomFrameRate may come in
        // either order. With TimeMode 14 read first, the rate is the old custom value until the
        // CustomFrameRate entry arrives.
        scene.m_scene_frame_rate = frame_rate(s.TimeMode, s.CustomFrameRate);
    }
}

bool parse_takes(Scene& scene)
{
    // Returns true when there is no Takes node, since takes are optional. A malformed take stops
    // the parse with false, and the takes before it stay in m_take_infos.
    const Element* takes = scene.m_root_element->find_child("Takes");
    if (!takes) {
        return true;
    }
    for (const Element* take = takes->m_child; take; take = take->m_sibling) {
        if (!(take->m_id == "Take")) {
            continue;
        }
        TakeInfo info;
        if (!take->m_first_property || take->m_first_property->m_type != 'S') {
            set_error("Invalid name in take");
            return false;
        }
        info.name = take->m_first_property->m_value;
        // The file name and both time ranges may be missing and then keep the defaults of
        // TakeInfo; a child that is present but malformed fails the parse.
        if (const Element* filename = take->find_child("FileName")) {
            if (!filename->m_first_property || filename->m_first_property->m_type != 'S') {
                set_error("Invalid filename in take");
                return false;
            }
            info.filename = filename->m_first_property->m_value;
        }
        if (const Element* local = take->find_child("LocalTime")) {
            if (!read_time_pair(local, info.local_time_from, info.local_time_to)) {
                set_error("Invalid local time in take");
                return false;
            }
        }
        if (const Element* reference = take->find_child("ReferenceTime")) {
            if (!read_time_pair(reference, info.reference_time_from, info.reference_time_to)) {
                set_error("Invalid reference time in take");
                return false;
            }
        }
        scene.m_take_infos.push_back(info);
    }
    return true;
}

// The letters of an Euler order name the axes in the order they are applied: EULER_XYZ returns rz
// * ry * rx, which turns a column vector about x first and z last.
Matrix rotation_matrix(const Vec3& degrees, RotationOrder order)
{
    constexpr double kToRadians = 0.017453292519943295;
    const double x = degrees.x * kToRadians;
    const double y = degrees.y * kToRadians;
    const double z = degrees.z * kToRadians;
    Matrix rx = identity();
    Matrix ry = identity();
    Matrix rz = identity();
    // Indices follow the column-major layout, so the sine at m[6] is row 2 of column 1, counted
    // from zero. For 90 degrees about z, rz gets about 0 at m[0] and 1 at m[1], which carries the
    // x axis onto the y axis.
    rx.m[5] = rx.m[10] = std::cos(x);
    rx.m[6] = std::sin(x);
    rx.m[9] = -std::sin(x);
    ry.m[0] = ry.m[10] = std::cos(y);
    ry.m[8] = std::sin(y);
    ry.m[2] = -std::sin(y);
    rz.m[0] = rz.m[5] = std::cos(z);
    rz.m[1] = std::sin(z);
    rz.m[4] = -std::sin(z);
    switch (order) {
    case RotationOrder::EULER_XZY:
        return multiply(multiply(ry, rz), rx);
    case RotationOrder::EULER_YZX:
        return multiply(multiply(rx, rz), ry);
    case RotationOrder::EULER_YXZ:
        return multiply(multiply(rz, rx), ry);
    case RotationOrder::EULER_ZXY:
        return multiply(multiply(ry, rx), rz);
    case RotationOrder::EULER_ZYX:
        return multiply(multiply(rx, ry), rz);
    case RotationOrder::SPHERIC_XYZ:
        // The error text is set, yet a matrix is still returned, the same as for EULER_ZYX; the
        // result alone doesn't show that the order is unsupported.
        set_error("Unsupported rotation order.");
        return multiply(multiply(rx, ry), rz);
    case RotationOrder::EULER_XYZ:
    default:
        return multiply(multiply(rz, ry), rx);
    }
}

// Each of the three properties falls back by itself to its neutral value when it is absent or
// unreadable, so a mesh with none of them gets the identity matrix.
Matrix Mesh::geometric_matrix() const
{
    Vec3 translation{0, 0, 0};
    Vec3 rotation{0, 0, 0};
    Vec3 scaling{1, 1, 1};
    if (!read_vec3_entry(resolve_property("GeometricTranslation"), translation)) {
        translation = {0, 0, 0};
    }
    if (!read_vec3_entry(resolve_property("GeometricRotation"), rotation)) {
        rotation = {0, 0, 0};
    }
    if (!read_vec3_entry(resolve_property("GeometricScaling"), scaling)) {
        scaling = {1, 1, 1};
    }
    Matrix scale = identity();
    scale.m[0] = static_cast<float>(scaling.x);
    scale.m[5] = static_cast<float>(scaling.y);
    scale.m[10] = static_cast<float>(scaling.z);
    Matrix transform = rotation_matrix(rotation, RotationOrder::EULER_XYZ);
    transform.m[12] = translation.x;
    transform.m[13] = translation.y;
    transform.m[14] = translation.z;
    return multiply(scale, transform);
}

} // namespace ofbx
