// ViewDataSupplier: the catalogue of shared project views
// (online/CatalogueDataSupplier.h), entries below "project/".
//
// Ownership and thread safety: as CatalogueDataSupplier.
#pragma once

#include "online/CatalogueDataSupplier.h"

#include <cstdint>
#include <string>

struct ViewProject {
    int32_t id = 0;
    std::string projectName;
    std::string dataURL;
    std::string thumbnailURL;
    // Not filled by the supplier: the host keeps a fetched thumbnail here.
    std::string thumbnailData;
    std::string citation;
    float dataSizeMB = 0.0f;
    bool published = false;
};

class ViewDataSupplier : public CatalogueDataSupplier {
public:
    static const CatalogueKind kKind;

    ViewDataSupplier() : CatalogueDataSupplier(kKind) {}

    // The entry; an unfilled record (empty texts, zero numbers) when it
    // cannot be read or is not active.
    ViewProject GetViewProject(uint32_t id);
    bool DownloadProject(const std::string& url, const std::string& destination)
    {
        return Download(url, destination);
    }
};
