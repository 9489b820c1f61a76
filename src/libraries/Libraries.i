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
%ignore NarrationLibrary::SetNarrationSavedCallback(std::function<void()>);
%ignore NarrationLibrary::SetNarrationStrSavedCallback(std::function<void(const std::string&)>);
%ignore NarrationLibrary::SetNarrationVRDeleteCallback(std::function<void()>);
// The narration record's parts are value types of their own on every surface.
%feature("flatnested") NarrationFile::NarrationFileHeader;
%feature("flatnested") NarrationFile::Narration;
// The lists of paths reach a host as the paths' UTF-8 text, under the
// lists' own names.
%ignore NarrationLibrary::GetFiles;
%ignore NarrationLibrary::GetFolders;
%rename(GetFiles) NarrationLibrary::GetFileTexts;
%rename(GetFolders) NarrationLibrary::GetFolderTexts;
%extend NarrationLibrary {
    std::vector<std::string> GetFileTexts() const
    {
        std::vector<std::string> texts;
        for (const SB::Path& path : $self->GetFiles())
            texts.push_back(SB::PathToUtf8(path));
        return texts;
    }
    std::vector<std::string> GetFolderTexts() const
    {
        std::vector<std::string> texts;
        for (const SB::Path& path : $self->GetFolders())
            texts.push_back(SB::PathToUtf8(path));
        return texts;
    }
}

// The script names reach a host as UTF-8 text; the records' binary form is
// the serialisation's.
%ignore SerialiseFields(SB::SerialisationStream&, PythonScriptRecord&);
%ignore PythonScriptLibrary::GetScriptNames;
%rename(GetScriptNames) PythonScriptLibrary::GetScriptNameTexts;
%extend PythonScriptLibrary {
    std::vector<std::string> GetScriptNameTexts() const
    {
        std::vector<std::string> texts;
        for (const SB::Path& path : $self->GetScriptNames())
            texts.push_back(SB::PathToUtf8(path));
        return texts;
    }
}

// The teleprompter's script names likewise.
%ignore SerialiseFields(SB::SerialisationStream&, ScriptRecord&);
%ignore TeleprompterScriptLibrary::GetScriptNames;
%rename(GetScriptNames) TeleprompterScriptLibrary::GetScriptNameTexts;
%extend TeleprompterScriptLibrary {
    std::vector<std::string> GetScriptNameTexts() const
    {
        std::vector<std::string> texts;
        for (const SB::Path& path : $self->GetScriptNames())
            texts.push_back(SB::PathToUtf8(path));
        return texts;
    }
}

// Supplemental files: the record of a path with its position is a value
// type of its own; the lists of paths reach a host as the paths' UTF-8 text
// under the lists' own names, the files one kind at a time; the positions
// are asked path by path (GetIndexByPath).
%feature("flatnested") SupplementalLibrary::SupplementalFileEntry;
%ignore SupplementalLibrary::GetFiles;
%ignore SupplementalLibrary::GetFolders;
%ignore SupplementalLibrary::GetActiveFilesList;
%ignore SupplementalLibrary::GetIndexMap;
%ignore SupplementalLibrary::CollectFolderContents;
%rename(GetFiles) SupplementalLibrary::GetFileTexts;
%rename(GetFolders) SupplementalLibrary::GetFolderTexts;
%rename(GetActiveFilesList) SupplementalLibrary::GetActiveFileTexts;
// Slide shows: the paths an import registered reach a host as UTF-8 text.
%ignore SupplementalLibrary::ImportSlideShow;
%rename(ImportSlideShow) SupplementalLibrary::ImportSlideShowTexts;
%extend SupplementalLibrary {
    std::vector<std::string> ImportSlideShowTexts(const SB::Path& archive)
    {
        std::vector<std::string> texts;
        for (const SB::Path& path : $self->ImportSlideShow(archive))
            texts.push_back(SB::PathToUtf8(path));
        return texts;
    }
    std::vector<std::string> GetFileTexts(SupplementalLibrary::SupplementalFileFormat format) const
    {
        std::vector<std::string> texts;
        const SupplementalLibrary::SupplementalFileMap files = $self->GetFiles();
        const auto list = files.find(format);
        if (list != files.end())
            for (const SB::Path& path : list->second)
                texts.push_back(SB::PathToUtf8(path));
        return texts;
    }
    std::vector<std::string> GetFolderTexts() const
    {
        std::vector<std::string> texts;
        for (const SB::Path& path : $self->GetFolders())
            texts.push_back(SB::PathToUtf8(path));
        return texts;
    }
    std::vector<std::string> GetActiveFileTexts() const
    {
        std::vector<std::string> texts;
        for (const SB::Path& path : $self->GetActiveFilesList())
            texts.push_back(SB::PathToUtf8(path));
        return texts;
    }
}

// Presentations: the record's parts are value types of their own on every
// surface, and the lists of them are lists of those values; the library's
// paths reach a host as their UTF-8 text.
%feature("flatnested") PresentationFile::PresentationFileHeader;
%feature("flatnested") PresentationFile::NarrationProject;
%feature("flatnested") PresentationFile::SupplementaryFile;
%feature("flatnested") PresentationFile::Narration;
// The narration record has its own Narration on the surface.
%rename(PresentationNarration) PresentationFile::Narration;
%ignore PresentationLibrary::GetFiles;
%rename(GetFiles) PresentationLibrary::GetFileTexts;
%extend PresentationLibrary {
    std::vector<std::string> GetFileTexts() const
    {
        std::vector<std::string> texts;
        for (const SB::Path& path : $self->GetFiles())
            texts.push_back(SB::PathToUtf8(path));
        return texts;
    }
}

// Cards: the binary form's routine is the serialisation's, not a host's;
// the move forms are shadowed by the copies.
%ignore SerialiseFields(SB::SerialisationStream&, CardRecord&);
%ignore CardRecord::CardRecord(CardRecord&&);
%ignore CardRecord::operator=;
// The JSON form reaches a host as JSON text, under the same names.
%ignore CardRecord::ToJson() const;
%ignore CardRecord::FromJson(Json::Value);
%ignore CardRecord::PoseFromJson(Json::Value);
%ignore CardRecord::ScenePoseFromJson(Json::Value);
%rename(ToJson) CardRecord::ToJsonText;
%rename(FromJson) CardRecord::FromJsonText;
%rename(PoseFromJson) CardRecord::PoseFromJsonText;
%rename(ScenePoseFromJson) CardRecord::ScenePoseFromJsonText;
%{
#include "foundation/JsonParse.h"
#include <json/writer.h>
%}
%extend CardRecord {
    std::string ToJsonText() const { return Json::writeString(Json::StreamWriterBuilder(), $self->ToJson()); }
    // Text that is no JSON document is no object: nothing is read.
    void FromJsonText(const std::string& text)
    {
        Json::Value value;
        if (!SB::ParseJson(text, value))
            value = Json::Value();
        $self->FromJson(value);
    }
    // The text as a JSON string value: the record parses it.
    bool PoseFromJsonText(const std::string& text) { return $self->PoseFromJson(Json::Value(text)); }
    void ScenePoseFromJsonText(const std::string& text) { $self->ScenePoseFromJson(Json::Value(text)); }
}
// The opening's outcome is the C++ callers' (vxApplication); a host passes
// none. The project card is handed out by value.
%ignore CardManager::RestoreState(const CardRecord&, bool, bool, std::shared_ptr<ProjectOpening>);
%ignore CardManager::RestoreState(const CardRecord&, const char*);
%ignore CardManager::MakeProjectCard(const std::string&);
%rename(MakeProjectCard) CardManager::MakeProjectCardValue;
%extend CardManager {
    static CardRecord MakeProjectCardValue(const std::string& project) { return *CardManager::MakeProjectCard(project); }
}
%include <std_map.i>
%include <std_pair.i>

LUMIVOX_WRAP("libraries/CSharpCallback.h")
// The library's interface as the projects see it declares the entry type;
// it is implemented here alone, so it is wrapped here.
LUMIVOX_WRAP("projects/LibraryHost.h")
LUMIVOX_WRAP("libraries/VolumeLibrary.h")
LUMIVOX_WRAP("libraries/NarrationFile.h")
LUMIVOX_WRAP("libraries/NarrationLibrary.h")
LUMIVOX_WRAP("libraries/SupplementalLibrary.h")
LUMIVOX_WRAP("libraries/PythonScriptLibrary.h")
LUMIVOX_WRAP("libraries/TeleprompterScriptLibrary.h")
LUMIVOX_WRAP("libraries/PresentationFile.h")
LUMIVOX_WRAP("libraries/PresentationLibrary.h")
%template(PresentationProjectList) std::vector<PresentationFile::NarrationProject>;
%template(PresentationFileList) std::vector<PresentationFile::SupplementaryFile>;
%template(PresentationNarrationList) std::vector<PresentationFile::Narration>;
LUMIVOX_WRAP("libraries/CardRecord.h")
LUMIVOX_WRAP("libraries/CardManager.h")
%template(ProjectCards) std::map<std::string, CardRecord>;
%template(SharedCardState) std::pair<bool, CardRecord>;
%template(VolumeLibraryList) std::vector<IVolumeLibrary::LibraryEntry>;
