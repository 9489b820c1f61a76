/*
 * Encodes a mask stroke field by field; Write and Read must keep the same field order, because the
 * bytes carry nothing that names a field.
 */
#include "annotations/MaskStroke.h"

namespace SB {

void Serialiser<MaskStroke>::Write(SerialisationStream& stream, const MaskStroke& value)
{
    Serialise(stream, value.positionAndRadius);
    Serialise(stream, value.flags);
    Serialise(stream, value.rotation);
}

void Serialiser<MaskStroke>::Read(SerialisationStream& stream, MaskStroke& value)
{
    Deserialise(stream, value.positionAndRadius);
    Deserialise(stream, value.flags);
    Deserialise(stream, value.rotation);
}

} // namespace SB
