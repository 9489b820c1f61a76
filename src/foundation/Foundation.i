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

// Streams on the surfaces. A host opens a file by path and mode
// (FileHandle.OpenFile) or takes a handle an engine call returns, so every
// handle it holds has a stream. Raw bytes travel as byte vectors, a typed
// read's value as an out-argument.
%include <typemaps.i>
%template(ByteVector) std::vector<char>;
%{
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"

#include <algorithm>
#include <stdexcept>
%}

// Only the stream modes of the stream interface reach the surfaces.
%rename("$ignore", regextarget=1, fullname=1) "^SB::IFile::[A-Z][a-z]";
LUMIVOX_WRAP("foundation/IFile.h")

// The engine's own forms: handles made on a stream, raw pointers, and the
// reads whose value is not a plain number.
%ignore SB::FileHandle::FileHandle;
%ignore SB::FileHandle::GetFile;
%ignore SB::FileHandle::GetPointerConst;
%ignore SB::FileHandle::GetPointer;
%ignore SB::FileHandle::Open;
%ignore SB::FileHandle::Read;
%ignore SB::FileHandle::Write;
%ignore SB::FileHandle::ReadCompressed;
%ignore SB::FileHandle::WriteCompressed;
%ignore SB::FileHandle::ReadString;
%ignore SB::PathFromWide;
%ignore SB::PathToWide;
%ignore SB::PathFromUtf8;
%ignore SB::PathToUtf8;
%extend SB::FileHandle {
    // The file at `path` as given, opened in `mode`; one that cannot be
    // opened is an error.
    static SB::FileHandle OpenFile(const SB::Path& path, SB::IFile::MODE mode)
    {
        SB::FileHandle opened = SB::FileSystem::OpenFile(path, mode, SB::Location::WorkingDir);
        if (!opened.Valid())
            throw std::runtime_error("cannot open " + SB::PathToUtf8(path));
        return opened;
    }
    // Up to `size` bytes from the position (fewer at the end).
    std::vector<char> ReadBytes(size_t size) const
    {
        std::vector<char> bytes(std::min(size, $self->GetSize() - std::min($self->GetSize(), $self->Tell())));
        size_t count = 0;
        $self->Read(bytes.data(), bytes.size(), &count);
        bytes.resize(count);
        return bytes;
    }
    // True when every byte was written.
    bool WriteBytes(const std::vector<char>& bytes) { return $self->Write(bytes.data(), bytes.size()); }
}
// A read's value: an out-argument of the type's C name.
%apply bool& OUTPUT { bool& v };
%apply signed char& OUTPUT { int8_t& v };
%apply short& OUTPUT { int16_t& v };
%apply unsigned short& OUTPUT { uint16_t& v };
%apply int& OUTPUT { int32_t& v };
%apply unsigned int& OUTPUT { uint32_t& v };
%apply long long& OUTPUT { int64_t& v };
%apply unsigned long long& OUTPUT { uint64_t& v };
%apply float& OUTPUT { float& v };
%apply double& OUTPUT { double& v };
LUMIVOX_WRAP("foundation/FileHandle.h")
%clear bool& v, int8_t& v, int16_t& v, uint16_t& v, int32_t& v, uint32_t& v, int64_t& v, uint64_t& v, float& v,
       double& v;
