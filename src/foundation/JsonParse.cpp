#include "foundation/JsonParse.h"

#include <memory>

#include <json/reader.h>

namespace SB {

bool ParseJson(std::string_view text, Json::Value& root, std::string* errors)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string explanation;
    root = Json::Value();
    const bool parsed = reader->parse(text.data(), text.data() + text.size(), &root, &explanation);
    if (errors)
        *errors = std::move(explanation);
    return parsed;
}

} // namespace SB
