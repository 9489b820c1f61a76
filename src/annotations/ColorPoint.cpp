/*
 * Encodes a counting point field by field; the order of the transfers is the encoded layout.
 */
#include "annotations/ColorPoint.h"

#include "foundation/Serialisation.h"

namespace Annotations {

void SerialiseFields(SB::SerialisationStream& stream, ColorPoint& point)
{
    SB::TransferField(stream, point.position);
    SB::TransferField(stream, point.color);
    SB::TransferField(stream, point.uniqueID);
}

} // namespace Annotations
