// The data libraries on the host interface and in the scripting module: one
// LUMIVOX_WRAP line per header (see lumivox/Wrap.i). Hosts and scripts may
// make projects libraries of their own; they work on the same file as the
// application's.

// A host derives its callback objects from CSharpCallback on its own side.
%feature("director") CSharpCallback;
// The entry is one value type for every surface: LibraryEntry.
%feature("flatnested") IVolumeLibrary::LibraryEntry;
// C++ callers' form of the callback: a std::function means nothing to a host.
%ignore VolumeLibrary::SetRemoteProjectOpenedCallback(std::function<void(const std::string&)>);

LUMIVOX_WRAP("libraries/CSharpCallback.h")
// The library's interface as the projects see it declares the entry type;
// it is implemented here alone, so it is wrapped here.
LUMIVOX_WRAP("projects/LibraryHost.h")
LUMIVOX_WRAP("libraries/VolumeLibrary.h")
%template(VolumeLibraryList) std::vector<IVolumeLibrary::LibraryEntry>;
