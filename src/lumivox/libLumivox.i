// The flat host interface of libLumivox.so: SWIG's C# back end over the
// public classes. Only the C++ wrapper is built (into the library); the C#
// proxies SWIG writes beside it are for a .NET host's build.
//
// A class joins the interface with one LUMIVOX_WRAP line in its
// subsystem's interface file; a subsystem joins with one %include below.
%module(directors="1") libLumivox

%include "lumivox/Wrap.i"

// File paths travel as UTF-8 text, as strings do.
%apply std::string { SB::Path };
%apply const std::string& { const SB::Path& };

// Every exception leaves a flat call as a pending host exception carrying
// the engine's message (a reader's through its own message accessor); the
// call then returns its null value.
%{
#include "lumivox/HostExceptions.h"
%}
%exception {
    try {
        $action
    } catch (...) {
        SWIG_CSharpSetPendingException(SWIG_CSharpApplicationException,
                                       Lumivox::DescribeCurrentException().c_str());
        return $null;
    }
}

LUMIVOX_WRAP("lumivox/BuildInfo.h")
%include "foundation/Foundation.i"
%include "statesync/StateSync.i"
%include "imagefiles/ImageFiles.i"
%include "projectstore/ProjectStore.i"
%include "annotations/Annotations.i"
%include "skeletons/Skeletons.i"
%include "volumesources/VolumeSources.i"
%include "analysis/Analysis.i"
%include "projects/Projects.i"
%include "online/Online.i"
%include "libraries/Libraries.i"
%include "multiplayer/Multiplayer.i"
// After the libraries and the client: the narration player takes the host's
// callback objects and hands out pairs of flags.
%include "narration/Narration.i"
%include "app/App.i"
