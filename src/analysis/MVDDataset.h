// MVD::Dataset: a table of named, typed columns whose rows are the values the
// columns hold under one row key; the data behind the multivariate scatter
// plots. Also the dataset's stored form in the project database (the
// "multivariateData::" family) and its reading back.
//
// Ownership: a dataset shares its column objects; copying it shares them too.
//
// Thread safety: none; datasets and columns are used by one thread at a time.
// The database functions only need an accessor the caller may use.
#pragma once

#include "analysis/MVDColumn.h"

#include <memory>
#include <string>
#include <vector>

namespace ProjectIO {
class DBAccessor;
struct MultivariateDataRecord;
}

namespace MVD {

class Dataset {
public:
    Dataset() = default;
    // Shares the columns and records their type codes.
    Dataset(const std::string& name, const std::vector<std::shared_ptr<Column>>& columns);

    // Value i goes to column i under `key`; at most as many values as there
    // are columns are taken. Marks the dataset changed, also for no values.
    void AddRow(const std::string& key, const std::vector<std::string>& values);

    const std::vector<std::shared_ptr<Column>>& GetColumns() const { return m_columns; }
    const std::vector<int32_t>& GetTypes() const { return m_types; }
    const std::string& GetName() const { return m_name; }
    bool IsChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }

private:
    std::vector<std::shared_ptr<Column>> m_columns;
    std::vector<int32_t> m_types;
    std::string m_name;
    bool m_changed = false;
};

// The stored form: values of each column in ascending key order; the keys
// themselves are not kept.
ProjectIO::MultivariateDataRecord ToRecord(const Dataset& dataset);
// The dataset of a stored form; the values of every column are keyed "0",
// "1", ... in stored order.
Dataset FromRecord(const ProjectIO::MultivariateDataRecord& record);

// Stores the dataset under `key` (a whole key). False, logged, when the
// database refused the write.
bool PutMultivariateData(ProjectIO::DBAccessor& db, const std::string& key, const Dataset& dataset);
// The dataset under `key` (a whole key), or `fallback` when the key is
// missing or its value is damaged (logged, naming the key).
Dataset GetMultivariateData(const ProjectIO::DBAccessor& db, const std::string& key, const Dataset& fallback);
// The dataset "multivariateData::" + name of the current experiment; an
// empty dataset (no name, no columns) when there is none.
Dataset LoadMultivariateData(const ProjectIO::DBAccessor& db, const std::string& name);

} // namespace MVD
