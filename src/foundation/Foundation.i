// The foundation's public classes on the generated surfaces: one
// LUMIVOX_WRAP line per header (see lumivox/Wrap.i).

// A static and a member function of one name cannot share a wrapper.
%rename(DataTypeOf) Raster::GetDataType(ComponentKind, uint32_t);
%rename(BytesPerVoxelOf) Raster::GetBytesPerVoxel(DataType);

// The settings' own flat functions are exported as they are written.
%rename("$ignore", regextarget=1, fullname=1) "^ConfigManager_";

LUMIVOX_WRAP("foundation/Status.h")
LUMIVOX_WRAP("foundation/MemoryReservation.h")
LUMIVOX_WRAP("foundation/Raster.h")
LUMIVOX_WRAP("foundation/ConfigManager.h")
LUMIVOX_WRAP("foundation/Camera.h")
