// PresentationsDataSupplier: the catalogue of shared presentations
// (online/CatalogueDataSupplier.h), entries below "presentation/".
//
// Ownership and thread safety: as CatalogueDataSupplier.
#pragma once

#include "online/CatalogueDataSupplier.h"

#include <cstdint>
#include <string>

struct PresentationEntry {
    int32_t id = 0;
    std::string title;
    std::string author;
    std::string creationDateString;
    std::string description;
    std::string dataURL;
    std::string thumbnailURL;
    bool published = false;
    float dataSizeMB = 0.0f;
};

class PresentationsDataSupplier : public CatalogueDataSupplier {
public:
    static const CatalogueKind kKind;

    PresentationsDataSupplier() : CatalogueDataSupplier(kKind) {}

    // The entry; an unfilled record (empty texts, zero numbers) when it
    // cannot be read or is not active.
    PresentationEntry GetPresentation(uint32_t id);
    bool DownloadPresentation(const std::string& url, const std::string& destination)
    {
        return Download(url, destination);
    }
};
