// The online services and the remote volumes on the host interface: one
// LUMIVOX_WRAP line per header (see lumivox/Wrap.i).

// The project upload: the host drives the relay the core owns
// (Core.GetSpecivaultRelay).
LUMIVOX_WRAP("online/SpecivaultRelay.h")

// Usage reporting and the version check, which the application hands the
// host (vxApplication.GetUsageReporter, vxApplication.GetVersionChecker).
// The session's record is a value type of its own, its tables the host's
// maps; what the reporter and the checker share with their requests stays
// inside.
%include <std_map.i>
%feature("flatnested") UsageReporter::Session;
%ignore UsageReporter::Shared;
%ignore VersionChecker::Shared;
LUMIVOX_WRAP("online/UsageReporter.h")
%template(UsageLogTimes) std::map<std::string, float>;
%template(UsageEventCounts) std::map<std::string, int32_t>;
LUMIVOX_WRAP("online/VersionChecker.h")

// The presentation and view catalogues (Core.GetPresentationsDataSupplier,
// Core.GetViewDataSupplier). A catalogue's kind (its paths and texts) and
// the parsing of its entries are the engine's own.
%ignore CatalogueKind;
%ignore CatalogueDataSupplier::CatalogueDataSupplier;
%ignore CatalogueDataSupplier::ReadDataSize;
%ignore CatalogueDataSupplier::TextMember;
%ignore PresentationsDataSupplier::kKind;
%ignore ViewDataSupplier::kKind;
LUMIVOX_WRAP("online/CatalogueDataSupplier.h")
LUMIVOX_WRAP("online/PresentationsDataSupplier.h")
LUMIVOX_WRAP("online/ViewDataSupplier.h")

// The BossDB reader: a host makes one to browse a server's catalogue and
// opens a region with it or with GetBossDBDataProvider. The request pool and
// the pause between attempts are the tests' seams.
%ignore BossDBReader::SetRequestPool;
%ignore BossDBReader::SetRetrySleep;
// It overrides every pure function of IReader; SWIG, reading the using
// declaration ahead of the override, takes it for abstract and would make
// no constructor.
%feature("notabstract") BossDBReader;
LUMIVOX_WRAP("online/BossDBReader.h")

// The remote DVID slice of a project (BaseProject.GetDVIDGrabber). Its
// interface is declared with the projects and implemented here alone, so it
// is wrapped here. A project makes its own grabber; the error sink, the
// texture and the slice source are the engine's.
%ignore DVIDGrabber::Create;
%ignore DVIDGrabber::SetErrorSink;
%ignore DVIDGrabber::GetTexture;
%ignore DVIDGrabber::SliceSource;
LUMIVOX_WRAP("projects/OnlineHost.h")
LUMIVOX_WRAP("online/DVIDGrabber.h")
