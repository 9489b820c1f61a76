// MVD::Loader: imports a comma-separated table into a project's database as
// a multivariate data set ("multivariateData::" + the file's stem) and
// records its row count ("mvdCount"), both in the current experiment.
//
// Ownership: holds a copy of the project's database accessor; made for one
// import and then dropped.
//
// Thread safety: one thread at a time per loader; the database itself may be
// used by other threads meanwhile.
#pragma once

#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"

#include <string>
#include <vector>

namespace MVD {

class Dataset;

class Loader : public ProjectIO::IMultivariateLoader {
public:
    explicit Loader(const ProjectIO::DBAccessor& db) : m_db(db) {}

    // Reads the table at the absolute `path`. The first data line decides
    // each column's type (integer, decimal number, else text) and must have
    // at least three fields; with `firstLineIsHeader` the first line names
    // the columns. Lines with more fields than columns are skipped; a line
    // with fewer stores the missing value of each column it lacks. False,
    // with nothing stored, when the file cannot be read, has too few columns
    // or cannot be stored.
    bool IngestFromCSV(const SB::Path& path, bool firstLineIsHeader) override;

    // The dataset of a CSV text, without storing it. False (with the
    // message in `error`) when the first data line has too few fields.
    static bool ParseCSV(const std::string& text, bool firstLineIsHeader, const std::string& name,
                         Dataset& dataset, int32_t& rowCount, std::string& error);

private:
    ProjectIO::DBAccessor m_db;
};

} // namespace MVD
