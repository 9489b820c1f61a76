// AboutJSONParser: the licence notices of the libraries the application
// links with, for the about screen. They are read from the resource
// "licenses.json" (an object with "version", "revisionDate" and the array
// "LumivoxLibs" of objects with "name", "license" and "website").
//
// Ownership: the application owns one parser, fills it once at start-up and
// hands it to the host on request.
// Thread safety: no lock. Fill it on one thread; afterwards any number of
// threads may read it as long as nobody parses again.
#pragma once

#include <string>
#include <utility>
#include <vector>

class AboutJSONParser {
public:
    struct AboutLicenseEntry {
        std::string name;
        std::string license;
        std::string website;
    };

    // The whole file as the host interface shows it; the parser itself keeps
    // only the list.
    struct LicenseJson {
        std::string version;
        std::string revisionDate;
        std::vector<AboutLicenseEntry> LumivoxLibs;
        bool isValid = false;
    };

    // The resource that holds the list.
    static constexpr const char* kFileName = "licenses.json";

    // `resourceName` is another resource to read instead (tests, tools).
    explicit AboutJSONParser(std::string resourceName = kFileName) : m_resourceName(std::move(resourceName)) {}

    // Rebuilds the list from the resource, in file order. A missing or
    // malformed file leaves the list empty and logs a warning; a member that
    // is missing, or is not a string, number or boolean, reads as "".
    void ParseAboutInfo();

    std::vector<AboutLicenseEntry> GetLicenseList() const { return m_licenses; }
    // The first entry whose name matches byte for byte; three empty strings
    // when there is none.
    AboutLicenseEntry GetLicenseEntry(std::string name) const;

private:
    std::string m_resourceName;
    std::vector<AboutLicenseEntry> m_licenses;
};
