// The typed columns of a multivariate data set: named columns of float, int32
// or text values keyed by a row key, with the range of the values seen and,
// for text columns, the distinct texts (categories) with their repeat counts.
//
// Ownership: columns are made as shared objects of their concrete class and
// held through std::shared_ptr<Column> by data sets and scatter plots, which
// share them when copied.
//
// Thread safety: none; a column is used by one thread at a time.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>

namespace MVD {

// The stored type codes of the columns.
enum class ColumnType : int32_t { Float = 0, Int = 1, String = 2 };

// Values that stand for a cell that is empty or does not parse.
constexpr float kMissingFloat = -std::numeric_limits<float>::max();
constexpr int32_t kMissingInt = std::numeric_limits<int32_t>::min();

class Column {
public:
    virtual ~Column() = default;

    virtual std::string GetName() const { return m_name; }
    virtual void SetName(const std::string& name) { m_name = name; }
    virtual ColumnType GetType() const = 0;
    // Parses `text` by the column's type and stores it under `key`,
    // replacing an earlier value of that key.
    virtual void AddValue(const std::string& key, const std::string& text) = 0;
    // The range of the values seen; 0 while the column holds no value.
    virtual float GetMax() const { return GetSize() == 0 ? 0.0f : m_max; }
    virtual float GetMin() const { return GetSize() == 0 ? 0.0f : m_min; }
    // Distinct texts and their repeat counts after the first (text columns).
    virtual std::map<std::string, int32_t>& GetCategories() { return m_categories; }
    // Drops every value and category; name and type stay.
    virtual void Clear();

    // Number of stored values.
    virtual size_t GetSize() const = 0;

    // The range exactly as stored (no empty-column rule); for the stored form.
    float GetStoredMax() const { return m_max; }
    float GetStoredMin() const { return m_min; }
    void SetStoredRange(float max, float min)
    {
        m_max = max;
        m_min = min;
    }

protected:
    explicit Column(std::string name) : m_name(std::move(name)) {}

    // Widens the range by one value.
    void Extend(float value);

    std::string m_name;
    float m_max = -std::numeric_limits<float>::max();
    float m_min = std::numeric_limits<float>::max();
    std::map<std::string, int32_t> m_categories;
};

// Values of one type by row key. Row keys order byte-wise ("10" before "2").
template <typename T>
class TypedColumn : public Column {
public:
    using ValueType = T;

    const std::map<std::string, T>& GetValues() const { return m_values; }
    // Stores a value as it is, without parsing or touching the range (for
    // readers of the stored form).
    void SetValue(const std::string& key, T value) { m_values.insert_or_assign(key, std::move(value)); }

    size_t GetSize() const override { return m_values.size(); }
    void Clear() override
    {
        m_values.clear();
        Column::Clear();
    }

protected:
    using Column::Column;

    std::map<std::string, T> m_values;
};

// Numbers matching "^[-+]?[0-9]*\.?[0-9]+$"; anything else is kMissingFloat.
class FloatColumn final : public TypedColumn<float> {
public:
    explicit FloatColumn(std::string name = std::string()) : TypedColumn(std::move(name)) {}
    ColumnType GetType() const override { return ColumnType::Float; }
    void AddValue(const std::string& key, const std::string& text) override;
};

// Numbers matching "^[-+]?[0-9]+$" that fit int32; anything else is
// kMissingInt.
class IntColumn final : public TypedColumn<int32_t> {
public:
    explicit IntColumn(std::string name = std::string()) : TypedColumn(std::move(name)) {}
    ColumnType GetType() const override { return ColumnType::Int; }
    void AddValue(const std::string& key, const std::string& text) override;
};

// Any text; the range is 0 to the number of distinct texts minus 1.
class StringColumn final : public TypedColumn<std::string> {
public:
    explicit StringColumn(std::string name = std::string()) : TypedColumn(std::move(name)) {}
    ColumnType GetType() const override { return ColumnType::String; }
    void AddValue(const std::string& key, const std::string& text) override;
};

// Whole-text tests of the two number patterns.
bool MatchesIntPattern(const std::string& text);
bool MatchesFloatPattern(const std::string& text);

// A column of the given type code: 0 float, 1 int, any other text.
std::shared_ptr<Column> MakeColumn(int32_t typeCode, const std::string& name = std::string());

} // namespace MVD
