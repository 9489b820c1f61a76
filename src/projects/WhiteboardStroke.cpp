/*
 * Carries a stroke through the stream field by field; the order of the calls fixes the byte
 * layout.
 */
#include "projects/WhiteboardStroke.h"

#include "foundation/Serialisation.h"

void SerialiseFields(SB::SerialisationStream& stream, WhiteboardStroke& stroke)
{
    SB::TransferField(stream, stroke.point1);
    SB::TransferField(stream, stroke.point2);
    SB::TransferField(stream, stroke.color);
    SB::TransferField(stream, stroke.radius);
}
