/*
 * Turns the JSON of an active catalogue entry, as read by ReadActiveEntry, into a ViewProject
 * record for the caller.
 */
#include "online/ViewDataSupplier.h"

const CatalogueKind ViewDataSupplier::kKind = {"project/", "publishProject", "unpublishProject",
                                               "Your project has been submitted for review."};

ViewProject ViewDataSupplier::GetViewProject(uint32_t id)
{
    ViewProject project;
    const Json::Value json = ReadActiveEntry(id);
    if (!json.isObject())
        return project;
    // asInt throws on a value it cannot convert, so the test comes first and such an id becomes 0.
    project.id = json["id"].isConvertibleTo(Json::intValue) ? json["id"].asInt() : 0;
    project.projectName = TextMember(json, "title");
    project.dataURL = TextMember(json, "hyperlink");
    project.thumbnailURL = TextMember(json, "thumbnailUrl");
    project.citation = TextMember(json, "description");
    project.published = true;
    ReadDataSize(json, project.dataSizeMB);
    return project;
}
