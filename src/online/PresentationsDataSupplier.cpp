/*
 * Turns the JSON of one catalogue entry into a PresentationEntry, with the reading of the entry
 * and its text members left to the base class.
 */
#include "online/PresentationsDataSupplier.h"

const CatalogueKind PresentationsDataSupplier::kKind = {"presentation/", "publishPresentation",
                                                        "unpublishPresentation",
                                                        "Your presentation has been submitted for review."};

PresentationEntry PresentationsDataSupplier::GetPresentation(uint32_t id)
{
    PresentationEntry entry;
    const Json::Value json = ReadActiveEntry(id);
    // No usable entry: the caller gets the defaults, with published still false.
    if (!json.isObject())
        return entry;
    // Asked first because asInt throws on a value it cannot convert, such as a text.
    entry.id = json["id"].isConvertibleTo(Json::intValue) ? json["id"].asInt() : 0;
    entry.title = TextMember(json, "title");
    entry.author = TextMember(json, "author");
    entry.creationDateString = TextMember(json, "date_submitted");
    entry.description = TextMember(json, "description");
    entry.dataURL = TextMember(json, "hyperlink");
    entry.thumbnailURL = TextMember(json, "thumbnailUrl");
    entry.published = true;
    ReadDataSize(json, entry.dataSizeMB);
    return entry;
}
