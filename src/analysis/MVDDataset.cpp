/*
 * Builds datasets of typed columns and moves them between memory and the project database. Writing
 * goes from ToRecord through EncodeValue to PutRaw; reading comes back from GetRaw through
 * DecodeRecord to FromRecord, and the caller gets a dataset in either case, if need be the
 * fallback. The type codes in a record decide which of the three value lists belongs to a column,
 * so types and columns must stay parallel. Row keys are not stored: reading numbers the values
 * afresh.
 */
#include "analysis/MVDDataset.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/Log.h"

namespace MVD {

namespace {

// The cast is unchecked: ColumnClass must match the column's GetType, which the switches in
// ToRecord and FromRecord see to.
template <typename ColumnClass, typename T>
void CopyValuesOut(const Column& column, std::vector<T>& values)
{
    const auto& typed = static_cast<const ColumnClass&>(column);
    values.reserve(typed.GetValues().size());
    for (const auto& [key, value] : typed.GetValues())
        values.push_back(value);
}

// Position k gets the same key in every column, so row k of one column still meets row k of the
// others. The keys are text: with twelve values, ascending order runs "0", "1", "10", "11", "2".
template <typename ColumnClass, typename T>
void CopyValuesIn(Column& column, const std::vector<T>& values)
{
    auto& typed = static_cast<ColumnClass&>(column);
    for (size_t k = 0; k < values.size(); ++k)
        typed.SetValue(std::to_string(k), values[k]);
}

} // namespace

Dataset::Dataset(const std::string& name, const std::vector<std::shared_ptr<Column>>& columns)
    : m_columns(columns), m_name(name)
{
    m_types.reserve(columns.size());
    // m_types[i] is the code of m_columns[i]. Each pointer is dereferenced here, so none may be
    // null.
    for (const auto& column : columns)
        m_types.push_back(static_cast<int32_t>(column->GetType()));
}

void Dataset::AddRow(const std::string& key, const std::vector<std::string>& values)
{
    // With three columns and five values the last two values are dropped; with two values the
    // third column gets no entry for the key.
    size_t count = std::min(values.size(), m_columns.size());
    for (size_t i = 0; i < count; ++i)
        m_columns[i]->AddValue(key, values[i]);
    m_changed = true;
}

ProjectIO::MultivariateDataRecord ToRecord(const Dataset& dataset)
{
    ProjectIO::MultivariateDataRecord record;
    record.name = dataset.GetName();
    record.types = dataset.GetTypes();
    for (const auto& column : dataset.GetColumns()) {
        ProjectIO::MultivariateColumnRecord stored;
        stored.name = column->GetName();
        switch (column->GetType()) {
        case ColumnType::Float: CopyValuesOut<FloatColumn>(*column, stored.floatValues); break;
        case ColumnType::Int: CopyValuesOut<IntColumn>(*column, stored.intValues); break;
        case ColumnType::String: CopyValuesOut<StringColumn>(*column, stored.stringValues); break;
        }
        stored.max = column->GetStoredMax();
        stored.min = column->GetStoredMin();
        stored.categories = column->GetCategories();
        record.columns.push_back(std::move(stored));
    }
    return record;
}

Dataset FromRecord(const ProjectIO::MultivariateDataRecord& record)
{
    std::vector<std::shared_ptr<Column>> columns;
    size_t count = std::min(record.types.size(), record.columns.size());
    columns.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const ProjectIO::MultivariateColumnRecord& stored = record.columns[i];
        std::shared_ptr<Column> column = MakeColumn(record.types[i], stored.name);
        switch (column->GetType()) {
        case ColumnType::Float: CopyValuesIn<FloatColumn>(*column, stored.floatValues); break;
        case ColumnType::Int: CopyValuesIn<IntColumn>(*column, stored.intValues); break;
        case ColumnType::String: CopyValuesIn<StringColumn>(*column, stored.stringValues); break;
        }
        // Comes after the values, so that the record's own range and categories have the last
        // word.
        column->SetStoredRange(stored.max, stored.min);
        column->GetCategories() = stored.categories;
        columns.push_back(std::move(column));
    }
    return Dataset(record.name, columns);
}

bool PutMultivariateData(ProjectIO::DBAccessor& db, const std::string& key, const Dataset& dataset)
{
    if (!db.PutRaw(key, ProjectIO::DBAccessor::EncodeValue(ToRecord(dataset)))) {
        Print(LOG_ERROR, "Could not store the multivariate data set \"%s\" under the key \"%s\".",
              dataset.GetName().c_str(), key.c_str());
        return false;
    }
    return true;
}

Dataset GetMultivariateData(const ProjectIO::DBAccessor& db, const std::string& key, const Dataset& fallback)
{
    std::string bytes;
    if (!db.GetRaw(key, bytes))
        return fallback;
    ProjectIO::MultivariateDataRecord record;
    // FromRecord would cut unequal lists to the shorter one, so a mismatch is caught here and
    // counts as damage.
    if (!ProjectIO::DecodeRecord(bytes, record) || record.types.size() != record.columns.size()) {
        Print(LOG_ERROR, "The multivariate data set stored under \"%s\" is damaged; it is not loaded.", key.c_str());
        return fallback;
    }
    return FromRecord(record);
}

Dataset LoadMultivariateData(const ProjectIO::DBAccessor& db, const std::string& name)
{
    std::string key;
    if (!db.ExperimentKey(ProjectIO::MultivariateDataKey(name), key))
        return Dataset();
    return GetMultivariateData(db, key, Dataset());
}

} // namespace MVD
